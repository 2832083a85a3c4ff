#include "grid/Upgrade.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <netcdf.h>

#include "grid/Backup.hpp"
#include "grid/Layout.hpp"
#include "grid/WindowCopy.hpp"
#include "grid/rArea.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/posix/DataSync.hpp"
#include "platform/posix/FileLock.hpp"
#include "platform/posix/UserFile.hpp"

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
    const UpgradeSeams& seams;
    int gridFd;  // our own, read-only: it holds the lock
    float NewVersion = 0;
    bool gridWritable = false;  // the library's handle of the grid
};

// What the copy needs once every check has passed.
struct Plan {
    WindowEdges edges;
    CellWindow window;
    std::int32_t rowLength = 0;
    std::int32_t columns = 0;
    std::uint8_t n = 0;
};

// A refusal found after the version check: a plain box, nothing written.
bool refuse(Host& host, const std::string& why) {
    host.message(kNotApplied + why);
    return false;
}

const char* typeName(TypeCode type) {
    static constexpr const char* kNames[] = {"no type", "byte", "char", "short", "int", "float", "double",
                                             "ubyte", "ushort", "uint", "int64", "uint64"};
    return type < std::size(kNames) ? kNames[type] : "no type";
}

// A variable the copy or the version store will use: missing, it is reported
// now, with the library's status, rather than once the grid is open for writing.
TypeCode requireVariable(const tCDF& cdf, int varid) {
    if (varid >= cdf.VarCount) raiseNcStatus(NC_ENOTVAR);
    return cdf.Variables[static_cast<std::size_t>(varid)].VarType;
}

// Types the library converts every 16-bit value into, and back, unchanged.
bool holdsEveryShort(TypeCode type) {
    return type == kNcShort || type == kNcInt || type == kNcFloat || type == kNcDouble;
}

// Every check of the update against the grid, on read-only handles. False
// when the update is refused (the reason has been shown); true with the plan filled.
bool checkUpdate(Run& run, const tCDF& update, Plan& plan) {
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

    const TypeCode updateZ = requireVariable(update, kZ);
    const TypeCode gridZ = requireVariable(run.grid, kZ);
    const TypeCode gridZRange = requireVariable(run.grid, kZRange);
    if (updateZ != kNcShort) return refuse(host, std::string("its z is ") + typeName(updateZ) + ", not short");
    if (!holdsEveryShort(gridZ))
        return refuse(host, std::string("the grid's z is ") + typeName(gridZ) + ", which does not hold every 16-bit value");
    if (!holdsEveryShort(gridZRange))
        return refuse(host, std::string("the grid's z_range is ") + typeName(gridZRange) +
                                ", which does not hold every 16-bit value");
    if (run.seams.backup)
        if (const auto why = backupUnfit(run.grid, run.gridFd)) return refuse(host, *why);
    plan = Plan{WindowEdges{west, south, east, north, spacing, window, n}, window, rowLength, columns, n};
    return true;
}

// The library's handle of the grid, reopened for writing the first time a
// step needs it: a direct copy leaves it read-only until the version is stored.
void openGridForWriting(Run& run) {
    if (run.gridWritable) return;
    run.grid.reopenForWriting();
    run.gridWritable = true;
}

// The progress line: a dot for each global row that is a multiple of 33.
class Progress {
public:
    explicit Progress(Host& host) : m_host(host) { m_host.appendLine(m_text); }
    void row(std::int32_t r) {
        if (r % 33 != 0) return;
        m_text += '.';
        m_host.replaceLastLine(m_text);
    }
    void done() { m_host.replaceLastLine(m_text + " done"); }

private:
    Host& m_host;
    std::string m_text = "Updating ";
};

// Copies the update's window into the grid through the library, the grid
// open for writing.
void copyWindow(Run& run, const tCDF& update, const Plan& plan) {
    openGridForWriting(run);
    if (run.seams.copyChosen) run.seams.copyChosen(false);
    GridRecord& record = run.record;
    const int uid = update.DatasetId;
    const CellWindow& window = plan.window;
    const std::int32_t rowLength = plan.rowLength, columns = plan.columns;
    const std::int32_t rows = window.LastRow - window.FirstRow + 1;
    const std::uint8_t n = plan.n;
    Progress progress(run.host);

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
            progress.row(r);
            const auto row = block.subspan(static_cast<std::size_t>(i) * width, width);
            for (const std::int16_t value : row) widenRange(value, record.ZMin, record.ZMax);
            ncPutVaraShort(gid, kZ, globalIndex(r, window.FirstCol, n), row);
            if (run.seams.afterRow) run.seams.afterRow(static_cast<std::uint16_t>(r));
        }
    }
    progress.done();
}

// Copies the window's bytes from the update straight into the grid's, both
// storing z as big-endian 16-bit values, when both files' headers and the
// library agree on where those values lie. False, with nothing written, when
// they do not: the library then copies.
bool copyDirect(Run& run, const tCDF& update, const std::string& updatePath, const Plan& plan) {
    if (run.seams.libraryCopy) return false;
    const platform::UserFile updateFile = openNamedFile(updatePath);
    const auto updateZ = directZOffset(update, update.header(), updateFile.fd.get());
    const auto gridZ = directZOffset(run.grid, run.grid.header(), run.gridFd);
    if (!updateZ || !gridZ) return false;
    platform::FileDescriptor gridOut;
    try {
        gridOut = platform::reopenForWriting(run.grid.path(), run.gridFd);
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code().value());  // as the library's own open for writing says it
    }
    if (!gridOut) return false;  // the path names another file by now
    if (run.seams.copyChosen) run.seams.copyChosen(true);

    const CellWindow& window = plan.window;
    const WindowBytes bytes{*updateZ,
                            *gridZ,
                            window.FirstRow,
                            window.LastRow - window.FirstRow + 1,
                            window.FirstCol,
                            plan.columns,
                            std::int64_t{360} * plan.n + 1};
    prefetchWindow(updateFile.fd.get(), gridOut.get(), bytes);
    Progress progress(run.host);
    copyWindowBytes(updateFile.fd.get(), updatePath, gridOut.get(), run.grid.path(), bytes, run.record.ZMin,
                    run.record.ZMax, [&](std::int64_t row) {
                        const auto r = static_cast<std::int32_t>(window.FirstRow + row);
                        progress.row(r);
                        if (run.seams.afterRow) run.seams.afterRow(static_cast<std::uint16_t>(r));
                    });
    progress.done();
    return true;
}

// The backup of the window the update is about to write: refused, with
// nothing written, when a file of its name exists (unless it is the backup of
// this update's interrupted run, which is kept) or there is no room for it.
bool backUpWindow(Run& run, const tCDF& update, const std::string& updatePath, const Plan& plan) {
    const auto number = updateNumberFromPath(updatePath);
    if (!number || *number < 0) return refuse(run.host, "a backup is named by the update's number, and it has none");
    const std::string path = backupPath(run.grid.path(), static_cast<std::uint16_t>(*number));
    const std::string brought = versionText(run.NewVersion);
    if (keptBackup(path, run.gridFd, plan.edges, brought, update, updatePath)) {
        run.host.appendLine(path + " kept: the backup of this update's interrupted run");
        return true;
    }
    const PlannedBackup planned{path, backupBytes(plan.edges.nodes(), toString(run.record.GridVersion).size())};
    if (const auto why = backupRefusal(run.grid.path(), std::span(&planned, 1))) return refuse(run.host, *why);
    writeBackup(path, run.gridFd, plan.edges, brought);
    return true;
}

// Checks the update and copies it into the grid; true only when every node
// of its window has been copied.
bool ApplyUpdate(Run& run, const std::string& updatePath) {
    run.host.appendLine(updatePath);
    bool copied = false;
    try {
        tCDF update(updatePath, false);
        if (Plan plan; checkUpdate(run, update, plan) && (!run.seams.backup || backUpWindow(run, update, updatePath, plan))) {
            // Every check has passed on read-only handles: only now may the grid change.
            if (!copyDirect(run, update, updatePath, plan)) copyWindow(run, update, plan);
            copied = true;
        }
        update.release();
    } catch (...) {
        run.host.processEvents();  // the update is closed by now
        throw;
    }
    run.host.processEvents();
    return copied;
}

// The value range where it changed, and the new version.
void StoreNewVersion(Run& run, std::int16_t oldZMin, std::int16_t oldZMax) {
    openGridForWriting(run);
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

// What was written reaches the disk, or the command fails.
void syncGrid(const Run& run, int fd) {
    try {
        if (run.seams.syncData)
            run.seams.syncData(fd);
        else
            platform::syncData(fd);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot write " + run.grid.path() + " : " + e.code().message());
    }
}

Outcome upgradeOpenGrid(Host& host, GridRecord& record, const std::string& gridPath,
                        const std::string& updatePath, const UpgradeSeams& seams) {
    // A descriptor of our own: it holds the lock from the inspection to the
    // close, and through it the grid's data is synced.
    const platform::UserFile gridFile = openNamedFile(gridPath);
    const int fd = gridFile.fd.get();
    bool locked = false;
    try {
        locked = platform::tryLockExclusive(fd);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot lock " + gridPath + " : " + e.code().message());
    }
    if (!locked) {
        host.message(gridPath + " is being updated by another program");
        return Outcome::Refused;
    }

    tCDF grid(gridPath, false);
    if (!InspectGrid(host, grid, record)) {
        grid.release();
        return Outcome::Refused;
    }
    const std::int16_t oldZMin = record.ZMin, oldZMax = record.ZMax;
    Run run{host, record, grid, seams, fd};
    if (!ApplyUpdate(run, updatePath)) {
        grid.release();
        return Outcome::Refused;
    }
    // The window is on the disk before the version that vouches for it: after
    // a power loss the grid either asks for this update again or holds it whole.
    // The direct copy wrote past the library, which then holds nothing to flush.
    if (run.gridWritable) ncSync(grid.DatasetId);
    syncGrid(run, fd);
    StoreNewVersion(run, oldZMin, oldZMax);
    // The close writes what the library still holds: report success only after it is on the disk.
    grid.release();
    syncGrid(run, fd);
    host.appendLine(gridPath + " has been updated to version " + formatVersion(run.NewVersion));
    return Outcome::Done;
}

Outcome upgrade(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                const UpgradeSeams& seams) {
    if (g_running) return Outcome::Cancelled;
    const RunningScope running;
    if (!updateNumberFromPath(updatePath)) {
        host.message("Invalid update grid file");
        return Outcome::Refused;
    }
    const BusyScope busy(host);
    Outcome outcome = Outcome::Refused;
    try {
        outcome = upgradeOpenGrid(host, record, gridPath, updatePath, seams);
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
    return upgrade(host, record, gridPath, updatePath, UpgradeSeams{});
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow) {
    UpgradeSeams seams;
    seams.afterRow = afterRow;
    return upgrade(host, record, gridPath, updatePath, seams);
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const UpgradeSeams& seams) {
    return upgrade(host, record, gridPath, updatePath, seams);
}

}  // namespace grid
