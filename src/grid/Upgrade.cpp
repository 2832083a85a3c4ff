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

#include "grid/Checksum.hpp"
#include "grid/Layout.hpp"
#include "grid/Progress.hpp"
#include "grid/Signature.hpp"
#include "grid/WindowCopy.hpp"
#include "grid/rArea.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/DataSync.hpp"
#include "platform/FileLock.hpp"
#include "platform/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {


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

}  // namespace

struct GridSession::State {
    Host& host;
    GridRecord& record;
    UpgradeSeams seams;
    std::string path;
    // Our own descriptor: it holds the lock from before the inspection to the
    // close, every open of the library is of it, and through it the data is synced.
    platform::UserFile file;
    platform::FileIdentity checked{};
    std::unique_ptr<tCDF> grid{};
    bool gridWritable = false;          // the library's handle of the grid
    platform::FileDescriptor writer{};  // the direct copy's, when file is read-only
    bool openedForWriting = false;
    bool unsynced = false;  // written since the last sync
    UpgradeOptions options{};

    void stage(UpgradeStage s) const {
        if (seams.atStage) seams.atStage(s);
    }
    int fd() const { return file.fd.get(); }
};

namespace {

using State = GridSession::State;

void openedForWriting(State& s) {
    s.unsynced = true;
    if (s.openedForWriting) return;
    s.openedForWriting = true;
    s.stage(UpgradeStage::OpenedForWriting);
}

// The library's handle of the grid, reopened for writing the first time a
// step needs it: a direct copy leaves it read-only until the version is stored.
void openGridForWriting(State& s) {
    if (s.gridWritable) return;
    s.grid->reopenForWriting();
    s.gridWritable = true;
    openedForWriting(s);
}

// The direct copy's descriptor for writing: our own when it is open for
// writing, else the same file opened again (which fails as the library's
// own open for writing would).
int gridWriter(State& s) {
    if (s.file.writable) {
        openedForWriting(s);
        return s.fd();
    }
    if (!s.writer) {
        try {
            s.writer = platform::reopenForWriting(s.fd());
        } catch (const std::system_error& e) {
            raiseNcStatus(e.code().value());  // as the library's own open for writing says it
        }
    }
    openedForWriting(s);
    return s.writer.get();
}

// Before anything that vouches for the window is written: the path still
// names the file that was checked, at the length it was checked with.
void requireSameFile(const State& s) {
    if (!platform::stillSameFile(s.path, s.fd(), s.checked))
        throw std::runtime_error("Cannot update " + s.path +
                                 " : another program replaced, moved or resized it during the upgrade;"
                                 " its version is left as it was");
}

// Copies the update's window into the grid through the library, the grid
// open for writing.
void copyWindow(State& s, PlannedStep& step) {
    openGridForWriting(s);
    if (s.seams.copyChosen) s.seams.copyChosen(false);
    GridRecord& record = s.record;
    const int uid = step.update->DatasetId;
    const CellWindow& window = step.window;
    const std::int32_t rowLength = step.rowLength, columns = step.columns, rows = step.rows;
    const std::uint8_t n = window.CellsPerDegree;
    Progress progress(s.host, "Updating ");

    // One library call per block of update rows and one per grid row, in a
    // buffer of fixed size.
    const auto width = static_cast<std::size_t>(columns);
    const std::int32_t blockRows =
        static_cast<std::int32_t>(std::min<std::size_t>(std::max<std::size_t>(1, kBufferValues / width), rows));
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(blockRows) * width);
    const int gid = s.grid->DatasetId;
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
            if (s.seams.afterRow) s.seams.afterRow(static_cast<std::uint16_t>(r));
        }
    }
    progress.done();
}

// Copies the window's bytes from the update straight into the grid's, both
// storing z as big-endian 16-bit values, when both files' headers and the
// library agree on where those values lie. False, with nothing written, when
// they do not: the library then copies.
bool copyDirect(State& s, PlannedStep& step) {
    if (s.seams.libraryCopy) return false;
    const tCDF& update = *step.update;
    const auto updateZ = directZOffset(update, update.header(), update.fd());
    const auto gridZ = directZOffset(*s.grid, s.grid->header(), s.fd());
    if (!updateZ || !gridZ) return false;
    const int gridOut = gridWriter(s);
    if (s.seams.copyChosen) s.seams.copyChosen(true);

    const CellWindow& window = step.window;
    const WindowBytes bytes{*updateZ,
                            *gridZ,
                            window.FirstRow,
                            step.rows,
                            window.FirstCol,
                            step.columns,
                            std::int64_t{360} * window.CellsPerDegree + 1};
    prefetchWindow(update.fd(), gridOut, bytes);
    Progress progress(s.host, "Updating ");
    copyWindowBytes(update.fd(), step.updatePath, gridOut, s.path, bytes, s.record.ZMin, s.record.ZMax,
                    [&](std::int64_t row) {
                        const auto r = static_cast<std::int32_t>(window.FirstRow + row);
                        progress.row(r);
                        if (s.seams.afterRow) s.seams.afterRow(static_cast<std::uint16_t>(r));
                    });
    progress.done();
    return true;
}

// The value range where it changed, and the new version.
void StoreNewVersion(State& s, const PlannedStep& step) {
    openGridForWriting(s);
    GridRecord& record = s.record;
    if (record.ZMin != step.zminBefore || record.ZMax != step.zmaxBefore) {
        ncPutVar1Short(s.grid->DatasetId, kZRange, 0, record.ZMin);
        ncPutVar1Short(s.grid->DatasetId, kZRange, 1, record.ZMax);
    }
    std::copy_n(step.newVersionText.begin(), 4, record.GridVersion.begin());  // the rest stays until the next inspection
    // The grid stays in data mode: "source" keeps its four bytes of storage.
    ncPutAttText(s.grid->DatasetId, kNcGlobal, ncName(kSourceName), 4, record.GridVersion);
}

// What was written reaches the disk, or the command fails.
void syncGrid(const State& s) {
    try {
        if (s.seams.syncData)
            s.seams.syncData(s.fd());
        else
            platform::syncData(s.fd());
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot write " + s.path + " : " + e.code().message());
    }
}

}  // namespace

GridSession::GridSession(std::unique_ptr<State> state) : m_state(std::move(state)) {}

GridSession::~GridSession() = default;

const std::string& GridSession::path() const { return m_state->path; }

std::string GridSession::version() const { return toString(m_state->record.GridVersion); }

std::unique_ptr<GridSession> GridSession::open(Host& host, GridRecord& record, const std::string& path,
                                               const UpgradeSeams& seams, const UpgradeOptions& options) {
    platform::UserFile file;
    try {
        file = options.dryRun ? platform::openUserFile(path) : platform::openUserFileForUpdate(path);
    } catch (const platform::NotRegularFile& e) {
        throw EnetCDFError(std::string("NetCDF error: ") + e.what());
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code().value());
    }
    bool locked = false;
    try {
        locked = platform::tryLockFile(file.fd.get());
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot lock " + path + " : " + e.code().message());
    }
    if (!locked) {
        host.message(path + " is being updated by another program");
        return nullptr;
    }
    auto state = std::unique_ptr<State>(new State{host, record, seams, path, std::move(file)});
    state->options = options;
    state->stage(UpgradeStage::Locked);
    // Taken before the header check: a change after it is seen before any version is written.
    state->checked = platform::fileIdentity(state->fd());
    state->grid = std::make_unique<tCDF>(path, state->fd());
    if (!InspectGrid(host, *state->grid, record)) {
        state->grid->release();
        return nullptr;
    }
    state->stage(UpgradeStage::Inspected);
    return std::unique_ptr<GridSession>(new GridSession(std::move(state)));
}

std::optional<std::string> GridSession::planWindow(const tCDF& update, PlannedStep& step) const {
    const State& s = *m_state;
    const GridRecord& record = s.record;
    const int uid = update.DatasetId;
    // Edges read along anything but side would be arbitrary values.
    if (!update.runsAlongFirstDimension(kXRange))
        return "its x_range does not run along the first dimension";
    if (!update.runsAlongFirstDimension(kYRange))
        return "its y_range does not run along the first dimension";
    std::int16_t west = 0, east = 0, south = 0, north = 0;
    ncGetVar1Short(uid, kXRange, 0, west);
    ncGetVar1Short(uid, kXRange, 1, east);
    ncGetVar1Short(uid, kYRange, 0, south);
    ncGetVar1Short(uid, kYRange, 1, north);
    double spacing = 0;
    ncGetVar1Double(uid, kSpacing, 0, spacing);
    const std::uint8_t n = windowNodesPerDegree(spacing);
    (void)narrow<std::uint16_t>(std::int32_t{east} - west);    // the width
    (void)narrow<std::uint16_t>(std::int32_t{north} - south);  // the height: checked, not used
    const tAreaDefObj area(0, west, south, east, north);
    const CellWindow window = cellWindow(area, n);

    // The copy places nodes by the update's n alone: everything it relies on is
    // checked before the first node is written.
    const auto gridN = gridCellsPerDegree(*s.grid, record.GridSpacing);
    if (gridN != n)
        return "it has " + std::to_string(n) + " nodes per degree, the grid " +
           (gridN ? std::to_string(*gridN) : std::string("none"));
    const int lastGridRow = 180 * n, lastGridCol = 360 * n;
    if (window.LastRow > lastGridRow || window.LastCol > lastGridCol)
        return "its window, " +
           rowsAndColumns(window.FirstRow, window.LastRow, window.FirstCol, window.LastCol) +
           ", does not lie inside the grid, " + rowsAndColumns(0, lastGridRow, 0, lastGridCol);
    const std::int32_t rowLength = RowLength(west, east, n);
    const std::int32_t columns = window.LastCol - window.FirstCol + 1;
    const std::int32_t rows = window.LastRow - window.FirstRow + 1;
    const auto updateCount = valueCount(update, kZ);
    if (updateCount && (rowLength != columns || *updateCount != static_cast<std::size_t>(rows) * columns))
        return "its z holds " + std::to_string(*updateCount) + " values, its window " +
           std::to_string(rows) + " rows of " + std::to_string(columns) + " columns";
    const std::int32_t lastNode = globalIndex(window.LastRow, window.LastCol, n);
    const auto gridCount = valueCount(*s.grid, kZ);
    if (gridCount && *gridCount <= static_cast<std::size_t>(lastNode))
        return "the grid's z holds " + std::to_string(*gridCount) +
           " values, too few for its window, which ends at node " + std::to_string(lastNode);

    const TypeCode updateZ = requireVariable(update, kZ);
    const TypeCode gridZ = requireVariable(*s.grid, kZ);
    const TypeCode gridZRange = requireVariable(*s.grid, kZRange);
    if (updateZ != kNcShort) return std::string("its z is ") + typeName(updateZ) + ", not short";
    if (!holdsEveryShort(gridZ))
        return std::string("the grid's z is ") + typeName(gridZ) +
           ", which does not hold every 16-bit value";
    if (!holdsEveryShort(gridZRange))
        return std::string("the grid's z_range is ") + typeName(gridZRange) +
           ", which does not hold every 16-bit value";
    step.window = window;
    step.rowLength = rowLength;
    step.columns = columns;
    step.rows = rows;
    step.nodes = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns);
    step.edges = WindowEdges{west, south, east, north, spacing, window, n};
    return std::nullopt;
}

std::unique_ptr<PlannedStep> GridSession::check(const std::string& updatePath, const std::string& fromVersion) {
    State& s = *m_state;
    Host& host = s.host;
        auto step = std::make_unique<PlannedStep>();
    step->updatePath = updatePath;
    step->fromVersion = fromVersion;
    // The path line comes first, whatever follows it.
    bool shown = false;
    auto showPath = [&] {
        if (!shown) host.appendLine(updatePath);
        shown = true;
    };
    auto refused = [&](const std::string& why) {
        showPath();
        refuse(host, why);
        step->update->release();
        host.processEvents();
        return nullptr;
    };
    UpdateVerdict bytes;  // who signed it, said once every check has passed
    try {
        // One open of the update: the bytes checked against its checksum file
        // are the bytes whose header is checked and whose values are copied.
        platform::UserFile updateFile = openNamedFile(updatePath);
        step->updateFile = std::move(updateFile.fd);
        // Damaged on its way here, or not signed as the user requires: refused
        // before its header is even read. One read of the bytes feeds both checks.
        bytes = checkUpdateBytes(updatePath, step->updateFile.get(),
                                 SignaturePolicy{s.options.trustedKeys, s.options.requireSignature, s.options.verify});
        if (bytes.refusal) {
            showPath();
            host.message(*bytes.refusal);
            host.processEvents();
            return nullptr;
        }
        step->update = std::make_unique<tCDF>(updatePath, step->updateFile.get());
    } catch (...) {
        showPath();
        throw;
    }
    tCDF& update = *step->update;
    const int uid = update.DatasetId;
    try {
        if (const auto why = layoutMismatch(update, kIncompatibleFile)) {
            showPath();
            host.appendLine(*why);
            update.release();
            host.processEvents();
            return nullptr;
        }
        NcName updateVersion{};
        ncGetAttText(uid, kNcGlobal, ncName(kSourceName), updateVersion);
        step->newVersion = nextVersion(fromVersion);
        step->newVersionText = versionText(step->newVersion);
        std::string box;
        switch (fitUpdate(fromVersion, parseVersion(toString(updateVersion)))) {
            case VersionFit::Fits:
                break;
            case VersionFit::AlreadyApplied:
                showPath();
                host.appendLine("This update has already been applied");
                break;
            case VersionFit::TooNew:
                box = "Please update with version " + formatVersion(step->newVersion);
                break;
            case VersionFit::PastLimit:
                box = versionLimitMessage(fromVersion);
                break;
        }
        if (shown || !box.empty()) {
            showPath();
            if (!box.empty()) host.message(box);
            update.release();
            host.processEvents();
            return nullptr;
        }

        if (const auto why = planWindow(update, *step)) return refused(*why);
    } catch (...) {
        showPath();
        update.release();  // closed before the events run, as on every way out
        host.processEvents();
        throw;
    }
    host.appendLine(bytes.line);
    s.stage(UpgradeStage::Checked);
    return step;
}

void GridSession::apply(PlannedStep& step) {
    State& s = *m_state;
    GridRecord& record = s.record;
    s.host.appendLine(step.updatePath);
    step.zminBefore = record.ZMin;
    step.zmaxBefore = record.ZMax;
    try {
        // Nothing goes into a file the path no longer names.
        requireSameFile(s);
        if (!copyDirect(s, step)) copyWindow(s, step);
        step.update->release();
    } catch (...) {
        s.host.processEvents();  // the update is closed by now
        throw;
    }
    s.host.processEvents();
    step.zminAfter = record.ZMin;
    step.zmaxAfter = record.ZMax;
    // The window is on the disk before the version that vouches for it: after
    // a power loss the grid either asks for this update again or holds it whole.
    // The direct copy wrote past the library, which then holds nothing to flush.
    if (s.gridWritable) ncSync(s.grid->DatasetId);
    syncGrid(s);
    s.stage(UpgradeStage::WindowWritten);
    requireSameFile(s);
    StoreNewVersion(s, step);
    ncSync(s.grid->DatasetId);
    syncGrid(s);
    s.unsynced = false;
    step.applied = true;
    s.stage(UpgradeStage::VersionWritten);
    s.host.appendLine(s.path + " has been updated to version " + formatVersion(step.newVersion));
}

bool GridSession::planBackups(std::span<const std::unique_ptr<PlannedStep>> steps) {
    State& s = *m_state;
    if (const auto why = backupUnfit(*s.grid, s.fd())) return refuse(s.host, *why);
    std::vector<PlannedBackup> written;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        PlannedStep& step = *steps[i];
        const auto number = updateNumberFromPath(step.updatePath);
        if (!number || *number < 0)
            return refuse(s.host, step.updatePath + ": a backup is named by the update's number, and it has none");
        step.backupPath = backupPath(s.path, static_cast<std::uint16_t>(*number));
        // Only the first step finds the grid as its own interrupted run left it.
        step.backupKept = i == 0 && keptBackup(step.backupPath, s.fd(), step.edges, step.newVersionText, *step.update);
        if (!step.backupKept)
            written.push_back({step.backupPath, backupBytes(static_cast<std::int64_t>(step.nodes), step.fromVersion.size())});
    }
    if (const auto why = backupRefusal(s.path, written)) return refuse(s.host, *why);
    return true;
}

void GridSession::backUp(const PlannedStep& step) {
    State& s = *m_state;
    if (step.backupKept) {
        s.host.appendLine(step.backupPath + " kept: it is already the backup of this update for this grid");
        return;
    }
    // Through our descriptor: the grid as the steps before left it, synced.
    writeBackup(step.backupPath, s.fd(), step.edges, step.newVersionText);
}

int GridSession::fd() const { return m_state->fd(); }

const tCDF& GridSession::catalogue() const { return *m_state->grid; }

int GridSession::writer() { return gridWriter(*m_state); }

void GridSession::requireCheckedFile() const { requireSameFile(*m_state); }

void GridSession::sync() {
    syncGrid(*m_state);
    m_state->unsynced = false;
}

void GridSession::close() {
    State& s = *m_state;
    if (!s.grid) return;
    // The close writes what the library still holds: it is on the disk before the command ends.
    s.grid->release();
    // After a whole step the library holds nothing more: its sync came first.
    if (s.openedForWriting && s.unsynced) syncGrid(s);
    s.stage(UpgradeStage::Closed);
}

namespace {

// Each update's "source" text, read without the full check: the plan's own
// check comes later, on the same open file.
struct Candidate {
    std::string path;
    std::string text;
    long double version;
};

// At the version limit the four characters of "source" no longer tell
// versions apart: there the file's number tells the update's version, and an
// update whose text and number both lie at or below the grid's version has
// been applied. One above it (update 901 on a grid at 10.0) is not skipped:
// the command is refused instead.
bool reachedAtLimit(long double gridNumber, const Candidate& update) {
    if (!atVersionLimit(gridNumber)) return false;
    const auto number = updateNumberFromPath(update.path);
    return number && *number >= 0 && update.version <= gridNumber + 0.0001L &&
           updateVersion(static_cast<std::uint16_t>(*number)) <= gridNumber + 0.0001L;
}

std::string readSource(const std::string& path) {
    tCDF update(path, false);
    NcName text{};
    ncGetAttText(update.DatasetId, kNcGlobal, ncName(kSourceName), text);
    update.release();
    return toString(text);
}

// The updates --pending will write, in version order, with a line for each
// one skipped. False, with the reason shown, when the whole command is refused.
bool pendingOrder(Host& host, const std::string& gridVersion, std::span<const std::string> updates,
                  std::vector<std::string>& order) {
    std::vector<Candidate> pending;
    for (const auto& update : updates) {
        std::string text = readSource(update);
        const long double version = parseVersion(text);
        pending.push_back({update, std::move(text), version});
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Candidate& a, const Candidate& b) { return a.version < b.version; });

    // Walk the chain as the upgrades will: each stored version text gives the next.
    const Candidate* planned = nullptr;
    const long double gridNumber = parseVersion(gridVersion);
    float next = nextVersion(gridVersion);
    for (const auto& update : pending) {
        if (fitUpdate(gridVersion, update.version) == VersionFit::AlreadyApplied || reachedAtLimit(gridNumber, update)) {
            host.appendLine(update.path + " skipped: version " + update.text + " has already been applied");
            continue;
        }
        const VersionFit fit = compareVersion(update.version, next);
        if (planned && fit == VersionFit::AlreadyApplied) {
            // The version of one planned: the same update only when the number is the same.
            if (updateNumberFromPath(update.path) != updateNumberFromPath(planned->path)) {
                host.message(update.path + " cannot be applied: its version " + update.text + " is also that of " +
                             planned->path);
                return false;
            }
            host.appendLine(update.path + " skipped: version " + update.text + " is applied from " + planned->path);
            continue;
        }
        const std::string reached = planned ? planned->text : gridVersion;
        if (atVersionLimit(parseVersion(reached))) {
            host.message(planned ? update.path + " cannot be applied: it would follow version " + reached +
                                       ", which cannot go further"
                                 : versionLimitMessage(gridVersion));
            return false;
        }
        if (fit != VersionFit::Fits) {
            host.message("Please update with version " + formatVersion(next));
            return false;
        }
        order.push_back(update.path);
        planned = &update;
        next = nextVersion(versionText(next));
    }
    return true;
}

bool g_running = false;

class RunningScope {
public:
    RunningScope() { g_running = true; }
    ~RunningScope() { g_running = false; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
};

bool numbered(Host& host, const std::string& update, bool showPath) {
    if (updateNumberFromPath(update)) return true;
    if (showPath) host.appendLine(update);
    host.message("Invalid update grid file");
    return false;
}

}  // namespace

Outcome planUpgrade(Host& host, GridRecord& record, const std::string& gridPath,
                    std::span<const std::string> updates, PlanMode mode, UpgradePlan& plan,
                    const UpgradeSeams& seams, const UpgradeOptions& options) {
    plan = UpgradePlan{};
    for (const auto& update : updates)
        if (!numbered(host, update, true)) return Outcome::Refused;
    plan.grid = GridSession::open(host, record, gridPath, seams, options);
    if (!plan.grid) return Outcome::Refused;
    std::vector<std::string> order(updates.begin(), updates.end());
    if (mode == PlanMode::Pending) {
        order.clear();
        if (!pendingOrder(host, plan.grid->version(), updates, order)) return Outcome::Refused;
    }
    std::string version = plan.grid->version();
    for (const auto& update : order) {
        auto step = plan.grid->check(update, version);
        if (!step) return Outcome::Refused;
        version = step->newVersionText;
        plan.steps.push_back(std::move(step));
    }
    return Outcome::Done;
}

Outcome applyPlan(UpgradePlan& plan) {
    for (auto& step : plan.steps) {
        // Just before its own window: it keeps what the steps before wrote there.
        if (plan.backups) plan.grid->backUp(*step);
        plan.grid->apply(*step);
    }
    plan.grid->close();
    return Outcome::Done;
}

Outcome runUpgradeCommand(Host& host, const std::function<Outcome()>& body) {
    if (g_running) return Outcome::Cancelled;
    const RunningScope running;
    const BusyScope busy(host);
    Outcome outcome = Outcome::Refused;
    try {
        outcome = body();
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

bool upgradeRunning() { return g_running; }

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const UpgradeSeams& seams) {
    if (g_running) return Outcome::Cancelled;
    if (!numbered(host, updatePath, false)) return Outcome::Refused;
    return runUpgradeCommand(host, [&] {
        const auto grid = GridSession::open(host, record, gridPath, seams);
        if (!grid) return Outcome::Refused;
        const auto step = grid->check(updatePath, grid->version());
        if (!step) return Outcome::Refused;
        grid->apply(*step);
        grid->close();
        return Outcome::Done;
    });
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath) {
    return upgradeGrid(host, record, gridPath, updatePath, UpgradeSeams{});
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow) {
    UpgradeSeams seams;
    seams.afterRow = afterRow;
    return upgradeGrid(host, record, gridPath, updatePath, seams);
}

}  // namespace grid
