// Writes a floating-point source window at 60 nodes per degree for the
// convert benchmark: bench_convert_source PATH WEST SOUTH EAST NORTH
// (whole degrees). The values are a made-up relief with fractions, both signs.

#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Spacing, sample positions and row and column counts all derive from this value, so changing it
// resizes the file consistently.
constexpr int kN = 60;

// Gets every netCDF status in this program; on an error it ends the process with status 2, so the
// calls after it can rely on the ones before.
void ok(int status, const char* what) {
    if (status == NC_NOERR) return;
    std::fprintf(stderr, "bench_convert_source: %s: %s\n", what, nc_strerror(status));
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: bench_convert_source PATH WEST SOUTH EAST NORTH\n", stderr);
        return 64;
    }
    const int west = std::atoi(argv[2]), south = std::atoi(argv[3]);
    const int east = std::atoi(argv[4]), north = std::atoi(argv[5]);
    // Both edges carry nodes, hence the + 1: a window one degree wide has 61 columns, and one with
    // west equal to east still has 1.
    const int columns = (east - west) * kN + 1, rows = (north - south) * kN + 1;
    if (columns < 1 || rows < 1) {
        std::fputs("bench_convert_source: empty window\n", stderr);
        return 64;
    }

    int id = -1, side = 0, xysize = 0, var = 0;
    ok(nc_create(argv[1], NC_CLOBBER, &id), "nc_create");
    ok(nc_def_dim(id, "side", 2, &side), "side");
    // The cast comes before the product, so the node count is multiplied as size_t and not as int.
    ok(nc_def_dim(id, "xysize", static_cast<std::size_t>(columns) * rows, &xysize), "xysize");
    const std::string title = "Benchmark source window";
    ok(nc_put_att_text(id, NC_GLOBAL, "title", title.size(), title.data()), "title");
    ok(nc_put_att_text(id, NC_GLOBAL, "source", 4, "1.00"), "source");
    const char* names[] = {"x_range", "y_range", "z_range", "spacing", "dimension", "z"};
    const nc_type types[] = {NC_DOUBLE, NC_DOUBLE, NC_SHORT, NC_DOUBLE, NC_SHORT, NC_FLOAT};
    // A new file numbers its variables from 0 in the order of definition, and the writes below
    // rely on that with literal ids. Only z, number 5, runs over xysize; the others hold a pair.
    // Defining z last also puts its values at the end of the file, where bench_convert_floor looks
    // for them.
    for (int v = 0; v < 6; ++v) ok(nc_def_var(id, names[v], types[v], 1, v == 5 ? &xysize : &side, &var), names[v]);
    ok(nc_enddef(id), "nc_enddef");

    const double xRange[] = {double(west), double(east)}, yRange[] = {double(south), double(north)};
    const double spacing[] = {1.0 / kN, 1.0 / kN};
    // The range is fixed, not measured: the formula below stays between -4440.25 and 3239.75. Both
    // counts must fit a short; a full 360 degrees gives 21601.
    const short zRange[] = {-9999, 9999}, dimension[] = {short(columns), short(rows)};
    ok(nc_put_var_double(id, 0, xRange), "x_range");
    ok(nc_put_var_double(id, 1, yRange), "y_range");
    ok(nc_put_var_short(id, 2, zRange), "z_range");
    ok(nc_put_var_double(id, 3, spacing), "spacing");
    ok(nc_put_var_short(id, 4, dimension), "dimension");

    std::vector<float> row(static_cast<std::size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        // Row 0 lies on the north edge and rows run southwards, so row 60 is one degree further
        // south.
        const double lat = north - double(r) / kN;
        for (int c = 0; c < columns; ++c) {
            const double lon = west + double(c) / kN;
            row[static_cast<std::size_t>(c)] =
                static_cast<float>(3800.0 * std::sin(0.11 * lon) * std::cos(0.07 * lat) + 40.0 * std::sin(lon * lat) - 600.25);
        }
        // z is one flat dimension, so a row starts at its number times the row length: with 61
        // columns, row 2 starts at 122.
        const std::size_t start = static_cast<std::size_t>(r) * columns, count = row.size();
        ok(nc_put_vara_float(id, 5, &start, &count, row.data()), "z");
    }
    ok(nc_close(id), "nc_close");
    return 0;
}
