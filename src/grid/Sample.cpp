/*
 * Writes a small made-up data set: a global grid of shorts and two regional windows of floats. One
 * writer serves all three, taking a window in whole degrees and a function of the global row and
 * column. The corrections are therefore computed on exactly the nodes of the grid, and the first
 * adds its change to the same relief the grid holds.
 */
#include "grid/Sample.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "grid/Layout.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {

// A whole number, so edges in whole degrees always fall on nodes; the spacing of 0.25 is exact in
// binary.
constexpr int kSampleCellsPerDegree = 4;

struct Window {
    int west, south, east, north;  // whole degrees
};

// A smooth made-up relief: oceans and continents of a few thousand metres.
double relief(double lat, double lon) {
    constexpr double deg = std::numbers::pi / 180.0;
    return 4200.0 * std::sin(2.0 * lon * deg) * std::cos(3.0 * lat * deg) +
           1800.0 * std::cos(5.0 * lon * deg + lat * deg) - 900.0;
}

// Writes one file of the layout; value(row, col) gives the node at global (row, col).
void writeWindowFile(const std::string& path, const Window& w, bool floats, const std::string& title,
                     const std::string& source, const std::function<double(int, int)>& value) {
    // Rows count from 90 north and columns from 180 west, with both edges included. The window 10
    // to 13 east, 40 to 42 north has rows 192 to 200 and columns 760 to 772, so 9 rows of 13
    // nodes.
    const int n = kSampleCellsPerDegree;
    const int firstRow = (90 - w.north) * n, lastRow = (90 - w.south) * n;
    const int firstCol = (w.west + 180) * n, lastCol = (w.east + 180) * n;
    const int columns = lastCol - firstCol + 1, rows = lastRow - firstRow + 1;

    int id = ncCreate(path, kNcClobber);
    try {
        std::int32_t side = 0, xysize = 0;
        ncDefDim(id, ncName(kSideName), 2, side);
        ncDefDim(id, ncName(kXYSizeName), static_cast<std::size_t>(columns) * rows, xysize);
        ncPutAttText(id, kNcGlobal, ncName(kTitleName), title.size(), ncName(title));
        ncPutAttText(id, kNcGlobal, ncName(kSourceName), source.size(), ncName(source));
        defineLayoutVariables(id, side, xysize, floats ? kNcFloat : kNcShort);
        // The exchange sets id to -1 before the close runs, so if the close raises, the handler
        // below does not close the same id again. Reopening for writing leaves define mode, and
        // the values follow.
        ncClose(std::exchange(id, -1));
        id = ncOpen(path, kNcWrite);

        const double edges[2][2] = {{double(w.west), double(w.east)}, {double(w.south), double(w.north)}};
        for (int e = 0; e < 2; ++e) {
            ncPutVar1Double(id, kXRange, e, edges[0][e]);
            ncPutVar1Double(id, kYRange, e, edges[1][e]);
            ncPutVar1Double(id, kSpacing, e, 1.0 / n);
        }
        // The counts are stored as 16-bit values; the widest window, the whole globe, has 1441
        // columns and 721 rows.
        ncPutVar1Short(id, kDimension, 0, narrow<std::int16_t>(columns));
        ncPutVar1Short(id, kDimension, 1, narrow<std::int16_t>(rows));

        std::int16_t zmin = kZMinStart, zmax = kZMaxStart;
        std::vector<std::int16_t> row(static_cast<std::size_t>(columns));
        for (int r = firstRow; r <= lastRow; ++r) {
            // Positions in the file count from the window's own corner: with 13 columns, the
            // second node of the second row has index 14.
            const std::size_t start = static_cast<std::size_t>(r - firstRow) * columns;
            for (int c = firstCol; c <= lastCol; ++c) {
                const double z = value(r, c);
                const auto index = start + static_cast<std::size_t>(c - firstCol);
                // The range is kept from rounded values for float files as well, so -5199.6 counts
                // as -5200 although z itself is written unrounded.
                const auto stored = static_cast<std::int16_t>(std::lround(z));
                widenRange(stored, zmin, zmax);
                if (floats)
                    ncPutVar1Double(id, kZ, index, z);
                else
                    row[static_cast<std::size_t>(c - firstCol)] = stored;
            }
            if (!floats) ncPutVaraShort(id, kZ, start, row);
        }
        // Known only once every row has been visited, hence written last.
        ncPutVar1Short(id, kZRange, 0, zmin);
        ncPutVar1Short(id, kZRange, 1, zmax);
        ncClose(std::exchange(id, -1));
    } catch (...) {
        if (id >= 0) {
            try {
                ncClose(id);
            } catch (...) {
                // the first failure is the one to report
            }
        }
        throw;
    }
}

}  // namespace

std::vector<std::string> writeSample(const std::string& dir) {
    std::filesystem::create_directories(platform::fsPath(dir));
#ifdef _WIN32
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
#else
    const bool separated = !dir.empty() && dir.back() == '/';
#endif
    // An empty dir gets no slash, which would turn the names into paths at the root.
    const std::string base = dir.empty() || separated ? dir : dir + "/";
    // A double, so that the divisions below keep the fraction: row 193 gives 90 - 48.25 = 41.75,
    // where whole-number division would give 42. Both functions invert the row and column
    // arithmetic of writeWindowFile.
    const double n = kSampleCellsPerDegree;
    auto lat = [n](int r) { return 90.0 - r / n; };
    auto lon = [n](int c) { return c / n - 180.0; };

    const std::vector<std::string> paths = {base + "grid.nc", base + "src-a.nc", base + "src-b.nc"};
    writeWindowFile(paths[0], {-180, -90, 180, 90}, false, "TALVO sample grid", "1.00",
                    [&](int r, int c) { return relief(lat(r), lon(c)); });
    // A coastal correction: the relief raised by up to 350 m with a fractional part.
    writeWindowFile(paths[1], {10, 40, 13, 42}, true, "TALVO sample correction A", "1.00",
                    [&](int r, int c) { return relief(lat(r), lon(c)) + 350.25 * std::sin(r + 0.5 * c); });
    // A deep basin with a seamount that breaks the surface.
    writeWindowFile(paths[2], {-30, -5, -25, 0}, true, "TALVO sample correction B", "1.00", [&](int r, int c) {
        // Offsets from the peak at 27.5 west, 2.5 south, which is itself a node. There the
        // exponential is 1 and the height 400.4; far from it the floor nears -5199.6.
        const double dx = lon(c) + 27.5, dy = lat(r) + 2.5;
        return -5200.0 + 5600.0 * std::exp(-(dx * dx + dy * dy) / 1.5) + 0.4;
    });
    return paths;
}

}  // namespace grid
