/* The floor of an upgrade: the window's bytes read from the update and written
 * at the same offsets of the grid with pread/pwrite, one row per call, nothing
 * else. Plain C without netCDF, so its start-up is that of any small program.
 *
 * usage: upgrade_floor GRID GRID_Z_OFFSET UPDATE UPDATE_Z_OFFSET FIRST_ROW ROWS FIRST_COL COLUMNS GRID_COLUMNS
 * Prints the seconds spent between opening the files and closing them. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static long long arg(char** argv, int i) { return strtoll(argv[i], NULL, 10); }

int main(int argc, char** argv) {
    if (argc != 10) {
        fprintf(stderr, "usage: %s GRID GRID_Z_OFFSET UPDATE UPDATE_Z_OFFSET FIRST_ROW ROWS FIRST_COL COLUMNS GRID_COLUMNS\n",
                argv[0]);
        return 64;
    }
    const long long gridZ = arg(argv, 2), updateZ = arg(argv, 4), firstRow = arg(argv, 5), rows = arg(argv, 6),
                    firstCol = arg(argv, 7), columns = arg(argv, 8), gridColumns = arg(argv, 9);
    const double start = now();
    const int grid = open(argv[1], O_RDWR), update = open(argv[3], O_RDONLY);
    if (grid < 0 || update < 0) {
        perror("open");
        return 2;
    }
    const size_t bytes = (size_t)columns * 2;
    char* row = malloc(bytes);
    for (long long i = 0; i < rows; ++i) {
        const off_t from = updateZ + (off_t)(i * columns) * 2;
        const off_t to = gridZ + (off_t)((firstRow + i) * gridColumns + firstCol) * 2;
        if (pread(update, row, bytes, from) != (ssize_t)bytes || pwrite(grid, row, bytes, to) != (ssize_t)bytes) {
            perror("copy");
            return 2;
        }
    }
    free(row);
    if (close(update) != 0 || close(grid) != 0) {
        perror("close");
        return 2;
    }
    printf("%.6f\n", now() - start);
    return 0;
}
