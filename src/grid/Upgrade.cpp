#include "grid/Upgrade.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "grid/Layout.hpp"
#include "grid/rArea.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"

namespace grid {

using namespace netcdf;

namespace {

bool g_running = false;

class RunningScope {
public:
    RunningScope() { g_running = true; }
    ~RunningScope() { g_running = false; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
};

// Update values read per library call. A global row at 255 nodes per degree
// (91801 values) still fits, so memory stays fixed whatever the window.
constexpr std::size_t kBufferValues = 128 * 1024;

constexpr const char* kNotApplied = "Update not applied: ";

// The values a variable holds by the catalogue; nothing when there is no such variable.
std::optional<std::size_t> valueCount(const tCDF& cdf, int varid) {
    if (varid < 0 || varid >= cdf.VarCount) return std::nullopt;
    const std::int32_t dim = cdf.Variables[static_cast<std::size_t>(varid)].FirstDimId;
    if (dim < 0 || dim >= cdf.DimCount) return 1;  // a scalar
    return cdf.Dimensions[static_cast<std::size_t>(dim)].Length;
}

// Nodes per degree of the grid, from its node count; nothing when it gives none.
std::optional<int> gridCellsPerDegree(const tCDF& grid, double spacing) {
    return gridNodesPerDegree(valueCount(grid, kZ), spacing);
}

std::string rowsAndColumns(int firstRow, int lastRow, int firstCol, int lastCol) {
    return "rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " and columns " +
           std::to_string(firstCol) + " to " + std::to_string(lastCol);
}

struct Run {
    Host& host;
    GridRecord& record;
    tCDF& grid;
    const RowWritten* afterRow;
    float NewVersion = 0;
};

// A refusal found after the version check: a plain box, nothing written.
bool refuse(Host& host, const std::string& why) {
    host.message(kNotApplied + why);
    return false;
}

// Checks the open update against the grid and copies its window. True only
// when every node has been copied.
bool copyWindow(Run& run, const tCDF& update) {
    Host& host = run.host;
    GridRecord& record = run.record;
    if (const auto why = layoutMismatch(update, kIncompatibleFile)) {
        host.appendLine(*why);
        return false;
    }
    const int uid = update.DatasetId;
    NcName updateVersion{};
    ncGetAttText(uid, kNcGlobal, ncName(kSourceName), updateVersion);
    run.NewVersion = nextVersion(toString(record.GridVersion));
    switch (fitUpdate(toString(record.GridVersion), parseVersion(toString(updateVersion)))) {
        case VersionFit::Fits:
            break;
        case VersionFit::AlreadyApplied:
            host.appendLine("This update has already been applied");
            return false;
        case VersionFit::TooNew:
            host.message("Please update with version " + formatVersion(run.NewVersion));
            return false;
        case VersionFit::PastLimit:
            host.message(versionLimitMessage(toString(record.GridVersion)));
            return false;
    }

    std::string progress = "Updating ";
    host.appendLine(progress);

    // Edges read along anything but side would be arbitrary values.
    if (!update.runsAlongFirstDimension(kXRange))
        return refuse(host, "its x_range does not run along the first dimension");
    if (!update.runsAlongFirstDimension(kYRange))
        return refuse(host, "its y_range does not run along the first dimension");
    std::int16_t west = 0, east = 0, south = 0, north = 0;
    ncGetVar1Short(uid, kXRange, 0, west);
    ncGetVar1Short(uid, kXRange, 1, east);
    ncGetVar1Short(uid, kYRange, 0, south);
    ncGetVar1Short(uid, kYRange, 1, north);
    double spacing = 0;
    ncGetVar1Double(uid, kSpacing, 0, spacing);
    const std::uint8_t n = CellsPerDegree(spacing);
    (void)narrow<std::uint16_t>(std::int32_t{east} - west);    // the width
    (void)narrow<std::uint16_t>(std::int32_t{north} - south);  // the height: checked, not used
    const tAreaDefObj area(0, west, south, east, north);
    const CellWindow window = cellWindow(area, spacing);

    // The copy places nodes by the update's n alone: everything it relies on is
    // checked before the first node is written.
    const auto gridN = gridCellsPerDegree(run.grid, record.GridSpacing);
    if (gridN != n)
        return refuse(host, "it has " + std::to_string(n) + " nodes per degree, the grid " +
                                (gridN ? std::to_string(*gridN) : std::string("none")));
    const int lastGridRow = 180 * n, lastGridCol = 360 * n;
    if (window.LastRow > lastGridRow || window.LastCol > lastGridCol)
        return refuse(host, "its window, " +
                                rowsAndColumns(window.FirstRow, window.LastRow, window.FirstCol, window.LastCol) +
                                ", does not lie inside the grid, " + rowsAndColumns(0, lastGridRow, 0, lastGridCol));
    const std::int32_t rowLength = RowLength(west, east, n);
    const std::int32_t columns = window.LastCol - window.FirstCol + 1;
    const std::int32_t rows = window.LastRow - window.FirstRow + 1;
    const auto updateCount = valueCount(update, kZ);
    if (updateCount && (rowLength != columns || *updateCount != static_cast<std::size_t>(rows) * columns))
        return refuse(host, "its z holds " + std::to_string(*updateCount) + " values, its window " +
                                std::to_string(rows) + " rows of " + std::to_string(columns) + " columns");
    const std::int32_t lastNode = globalIndex(window.LastRow, window.LastCol, n);
    const auto gridCount = valueCount(run.grid, kZ);
    if (gridCount && *gridCount <= static_cast<std::size_t>(lastNode))
        return refuse(host, "the grid's z holds " + std::to_string(*gridCount) +
                                " values, too few for its window, which ends at node " + std::to_string(lastNode));

    // One library call per block of update rows and one per grid row, in a
    // buffer of fixed size.
    const auto width = static_cast<std::size_t>(columns);
    const std::int32_t blockRows =
        static_cast<std::int32_t>(std::min<std::size_t>(std::max<std::size_t>(1, kBufferValues / width), rows));
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(blockRows) * width);
    const int gid = run.grid.DatasetId;
    for (std::int32_t first = window.FirstRow; first <= window.LastRow; first += blockRows) {
        const std::int32_t count = std::min(blockRows, window.LastRow - first + 1);
        const std::span<std::int16_t> block(buffer.data(), static_cast<std::size_t>(count) * width);
        ncGetVaraShort(uid, kZ, windowIndex(first, window.FirstCol, window, rowLength), block);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t r = first + i;
            if (r % 33 == 0) {
                progress += '.';
                host.replaceLastLine(progress);
            }
            const auto row = block.subspan(static_cast<std::size_t>(i) * width, width);
            for (const std::int16_t value : row) widenRange(value, record.ZMin, record.ZMax);
            ncPutVaraShort(gid, kZ, globalIndex(r, window.FirstCol, n), row);
            if (run.afterRow && *run.afterRow) (*run.afterRow)(static_cast<std::uint16_t>(r));
        }
    }
    host.replaceLastLine(progress + " done");
    return true;
}

// Checks the update and copies it into the grid; true only when every node
// of its window has been copied.
bool ApplyUpdate(Run& run, const std::string& updatePath) {
    run.host.appendLine(updatePath);
    bool copied = false;
    try {
        tCDF update(updatePath, false);
        copied = copyWindow(run, update);
        update.release();
    } catch (...) {
        run.host.processEvents();  // the update is closed by now
        throw;
    }
    run.host.processEvents();
    return copied;
}

// The value range where it changed, and the new version. The version goes
// last: a failure before it leaves the grid asking for the same update again.
void StoreNewVersion(const Run& run, std::int16_t oldZMin, std::int16_t oldZMax) {
    GridRecord& record = run.record;
    if (record.ZMin != oldZMin || record.ZMax != oldZMax) {
        ncPutVar1Short(run.grid.DatasetId, kZRange, 0, record.ZMin);
        ncPutVar1Short(run.grid.DatasetId, kZRange, 1, record.ZMax);
    }
    const std::string text = versionText(run.NewVersion);
    std::copy_n(text.begin(), 4, record.GridVersion.begin());  // the rest stays until the next inspection
    // The grid stays in data mode: "source" keeps its four bytes of storage.
    ncPutAttText(run.grid.DatasetId, kNcGlobal, ncName(kSourceName), 4, record.GridVersion);
}

Outcome upgradeOpenGrid(Host& host, GridRecord& record, const std::string& gridPath,
                        const std::string& updatePath, const RowWritten* afterRow) {
    tCDF grid(gridPath, false);
    if (!InspectGrid(host, grid, record)) {
        grid.release();
        return Outcome::Refused;
    }
    const std::int16_t oldZMin = record.ZMin, oldZMax = record.ZMax;
    // A failed reopen leaves no id behind: the closed one is not closed twice.
    grid.reopenForWriting();
    Run run{host, record, grid, afterRow};
    const bool copied = ApplyUpdate(run, updatePath);
    if (copied) StoreNewVersion(run, oldZMin, oldZMax);
    // The close writes what the library still holds: report success only after it.
    grid.release();
    if (!copied) return Outcome::Refused;
    host.appendLine(gridPath + " has been updated to version " + formatVersion(run.NewVersion));
    return Outcome::Done;
}

Outcome upgrade(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                const RowWritten* afterRow) {
    if (g_running) return Outcome::Cancelled;
    const RunningScope running;
    if (!updateNumberFromPath(updatePath)) {
        host.message("Invalid update grid file");
        return Outcome::Refused;
    }
    const BusyScope busy(host);
    Outcome outcome = Outcome::Refused;
    try {
        outcome = upgradeOpenGrid(host, record, gridPath, updatePath, afterRow);
    } catch (const Refusal& refusal) {
        // Data the program will not handle: nothing has been written.
        host.processEvents();
        host.message(refusal.what());
        return Outcome::Refused;
    } catch (...) {
        host.processEvents();
        throw;
    }
    host.processEvents();
    return outcome;
}

}  // namespace

bool upgradeRunning() { return g_running; }

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath) {
    return upgrade(host, record, gridPath, updatePath, nullptr);
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow) {
    return upgrade(host, record, gridPath, updatePath, &afterRow);
}

}  // namespace grid
