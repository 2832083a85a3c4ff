/* The floor of an upgrade: the window's bytes read from the update in blocks
 * of whole rows (about 1 MiB, one pread each) and written at their offsets of
 * the grid with one pwrite per row (one per block when the window spans whole
 * grid rows), the value range tracked on the swapped values, then one
 * fdatasync of the grid: the same work as the program's copy, without netCDF.
 * "prefetch" first asks for every target row of the grid and the update's
 * values at once (posix_fadvise WILLNEED), so the disk works on them together.
 *
 * usage: upgrade_floor blocked|prefetch GRID GRID_Z_OFFSET UPDATE UPDATE_Z_OFFSET FIRST_ROW ROWS FIRST_COL COLUMNS
 *        GRID_COLUMNS
 * Prints the seconds spent between opening the files and closing them, then
 * the seconds of the copy alone (before the sync). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static long long arg(char** argv, int i) { return strtoll(argv[i], NULL, 10); }

static int16_t zmin = 9999, zmax = -9999;

/* The range rule on the stored (big-endian) values, with masks instead of
 * branches so that the compiler takes many values at a time, as the program does. */
static void track(const uint16_t* words, size_t count) {
    int16_t lo = INT16_MAX, hi = INT16_MIN;
    for (size_t k = 0; k < count; ++k) {
        const uint16_t raw = words[k];
        const int16_t v = (int16_t)(uint16_t)((raw >> 8) | (raw << 8));
        const int16_t sign = (int16_t)(v >> 15);
        const int16_t depth = (int16_t)(v | (~sign & 0x7fff));
        const int16_t height = (int16_t)((v & ~sign) | (sign & -0x8000));
        lo = depth < lo ? depth : lo;
        hi = height > hi ? height : hi;
    }
    if (lo < 0 && lo < zmin) zmin = lo;
    if (hi >= 0 && hi > zmax) zmax = hi;
}

int main(int argc, char** argv) {
    if (argc != 11 || (strcmp(argv[1], "blocked") != 0 && strcmp(argv[1], "prefetch") != 0)) {
        fprintf(stderr, "usage: %s blocked|prefetch GRID GRID_Z_OFFSET UPDATE UPDATE_Z_OFFSET FIRST_ROW ROWS FIRST_COL "
                        "COLUMNS GRID_COLUMNS\n", argv[0]);
        return 64;
    }
    const int prefetch = strcmp(argv[1], "prefetch") == 0;
    const long long gridZ = arg(argv, 3), updateZ = arg(argv, 5), firstRow = arg(argv, 6), rows = arg(argv, 7),
                    firstCol = arg(argv, 8), columns = arg(argv, 9), gridColumns = arg(argv, 10);
    const double start = now();
    const int grid = open(argv[2], O_RDWR), update = open(argv[4], O_RDONLY);
    if (grid < 0 || update < 0) {
        perror("open");
        return 2;
    }
    const size_t rowBytes = (size_t)columns * 2;
    long long blockRows = (1 << 20) / (long long)rowBytes;
    if (blockRows < 1) blockRows = 1;
    if (blockRows > rows) blockRows = rows;
    if (prefetch) {
        posix_fadvise(update, updateZ, (off_t)(rows * columns * 2), POSIX_FADV_WILLNEED);
        for (long long i = 0; i < rows; ++i)
            posix_fadvise(grid, gridZ + (off_t)((firstRow + i) * gridColumns + firstCol) * 2, (off_t)rowBytes,
                          POSIX_FADV_WILLNEED);
    }
    uint16_t* block = malloc(rowBytes * (size_t)blockRows);
    const int whole = columns == gridColumns;
    for (long long i = 0; i < rows; i += blockRows) {
        const long long count = rows - i < blockRows ? rows - i : blockRows;
        const size_t bytes = rowBytes * (size_t)count;
        if (pread(update, block, bytes, updateZ + (off_t)(i * columns) * 2) != (ssize_t)bytes) {
            perror("read");
            return 2;
        }
        track(block, (size_t)(count * columns));
        for (long long k = 0; k < count; k += whole ? count : 1) {
            const size_t n = whole ? bytes : rowBytes;
            const off_t to = gridZ + (off_t)((firstRow + i + k) * gridColumns + firstCol) * 2;
            if (pwrite(grid, block + (size_t)k * (size_t)columns, n, to) != (ssize_t)n) {
                perror("write");
                return 2;
            }
        }
    }
    const double copied = now();
    free(block);
    if (fdatasync(grid) != 0 || close(update) != 0 || close(grid) != 0) {
        perror("close");
        return 2;
    }
    printf("%.6f %.6f %d %d\n", now() - start, copied - start, zmin, zmax);
    return 0;
}
