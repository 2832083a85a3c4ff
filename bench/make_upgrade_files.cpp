// Writes the benchmark's files with the program's own call layer: a global
// grid at n nodes per degree (version 1.00), or an update window (version 1.01).
//
// usage: bench_make_upgrade_files grid PATH N
//        bench_make_upgrade_files update PATH N WEST SOUTH EAST NORTH

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "grid/Layout.hpp"
#include "netcdf/pasNetCDF.hpp"

using namespace netcdf;

namespace {

// Both signs, so that an update widens the grid's range at each end.
std::int16_t gridValue(int row, int col) { return static_cast<std::int16_t>((row * 7 + col * 13) % 12001 - 6000); }
// Reaches from -8000 to 8000 where gridValue stays within -6000 to 6000; row 0, column 0 gives
// -8000.
std::int16_t updateValue(int row, int col) { return static_cast<std::int16_t>((row * 11 + col * 5) % 16001 - 8000); }

// Defines the whole layout first, then reopens the file and fills it row by row from the value
// function, tracking the range on the way. The function gets row and column numbers of the global
// grid, not of the window, so a node has the same value whichever window contains it.
void write(const std::string& path, int n, int west, int south, int east, int north, const char* version,
           std::int16_t (*value)(int, int)) {
    // Rows count from the north pole and columns from 180 west. With n = 60, north 10 and south 0
    // give rows 4800 to 5400, which is 601 rows as both edges belong to the window.
    const int firstRow = (90 - north) * n, lastRow = (90 - south) * n;
    const int firstCol = (west + 180) * n, lastCol = (east + 180) * n;
    const int columns = lastCol - firstCol + 1, rows = lastRow - firstRow + 1;

    int id = ncCreate(path, kNcClobber);
    std::int32_t side = 0, xysize = 0, varid = 0;
    ncDefDim(id, ncName(grid::kSideName), 2, side);
    ncDefDim(id, ncName(grid::kXYSizeName), static_cast<std::size_t>(columns) * rows, xysize);
    const std::string title(grid::GridName);
    ncPutAttText(id, kNcGlobal, ncName(grid::kTitleName), title.size(), ncName(title));
    // The length is fixed at 4, so a version must have four characters, as "1.00" and "1.01" do.
    ncPutAttText(id, kNcGlobal, ncName(grid::kSourceName), 4, ncName(version));
    const TypeCode types[] = {kNcDouble, kNcDouble, kNcShort, kNcDouble, kNcShort, kNcShort};
    for (int v = 0; v < 6; ++v) {
        // The writes below name variables by the grid:: index constants, not by the id returned
        // here, so the order of definition has to match those constants.
        ncDefVar(id, ncName(grid::kVariableNames[v]), types[v], 1, v == grid::kZ ? &xysize : &side, varid);
        if (v <= grid::kZRange)
            ncPutAttText(id, varid, ncName("units"), grid::kUnits[v].size(), ncName(grid::kUnits[v]));
    }
    // The exchange sets id to -1 before the close runs, so no stale handle is kept if it raises.
    // Values are written only after the reopening, when the definitions are complete.
    ncClose(std::exchange(id, -1));
    id = ncOpen(path, kNcWrite);
    const double x[] = {double(west), double(east)}, y[] = {double(south), double(north)};
    for (int e = 0; e < 2; ++e) {
        ncPutVar1Double(id, grid::kXRange, e, x[e]);
        ncPutVar1Double(id, grid::kYRange, e, y[e]);
        ncPutVar1Double(id, grid::kSpacing, e, 1.0 / n);
    }
    // The counts are stored as 16-bit values, which limits a global grid to n = 91, or 32761
    // columns.
    ncPutVar1Short(id, grid::kDimension, 0, static_cast<std::int16_t>(columns));
    ncPutVar1Short(id, grid::kDimension, 1, static_cast<std::int16_t>(rows));
    // Start values for the running range; widenRange updates both in place for each node.
    std::int16_t zmin = grid::kZMinStart, zmax = grid::kZMaxStart;
    std::vector<std::int16_t> row(static_cast<std::size_t>(columns));
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstCol; c <= lastCol; ++c) {
            row[static_cast<std::size_t>(c - firstCol)] = value(r, c);
            grid::widenRange(value(r, c), zmin, zmax);
        }
        // The offset counts from the window's own first row, because z holds only the window, as
        // one flat array.
        ncPutVaraShort(id, grid::kZ, static_cast<std::size_t>(r - firstRow) * columns, row);
    }
    // The range is complete only once the last row has been generated, so it is written after z.
    ncPutVar1Short(id, grid::kZRange, 0, zmin);
    ncPutVar1Short(id, grid::kZRange, 1, zmax);
    ncClose(id);
}

}  // namespace

// Picks the mode by both the word and the exact argument count; anything else falls through to the
// usage text and status 64. An exception from the call layer gives status 2.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "grid") {
            write(args[1], std::atoi(args[2].c_str()), -180, -90, 180, 90, "1.00", gridValue);
            return 0;
        }
        if (args.size() == 7 && args[0] == "update") {
            // Indexes count from the mode word at 0, so N is at 2 and the window's edges are at 3
            // to 6. Text that is not a number reads as 0.
            const auto at = [&](std::size_t i) { return std::atoi(args[i].c_str()); };
            write(args[1], at(2), at(3), at(4), at(5), at(6), "1.01", updateValue);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::fputs("usage: bench_make_upgrade_files grid PATH N\n"
               "       bench_make_upgrade_files update PATH N WEST SOUTH EAST NORTH\n",
               stderr);
    return 64;
}
