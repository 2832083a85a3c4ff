#pragma once
// The Upgrade command: update files written into the user's grid, in place.
//
// Every upgrade runs in two phases on one GridSession, which opens the grid
// once (read-write when the user may write it), locks that open file and
// holds it, and the lock, until the last write is on the disk:
//   CHECK  GridSession::check plans one update against the grid as it will be
//          when the update's turn comes (layout, version along the chain, edges,
//          spacing, window fit, node counts, types), on read-only handles. It
//          writes nothing and gives a PlannedStep, or refuses.
//   APPLY  GridSession::apply writes one planned step: the window, the widened
//          range, the new version.
// planUpgrade runs the CHECK phase for a whole command and applyPlan the APPLY
// phase; upgradeGrid, upgradeSeries and upgradePending (UpgradeSeries.hpp) are
// the commands built on them.
//
// Every open the netCDF library makes of the grid or of an update is of the
// descriptor that was checked (platform::libraryName), never of the path
// again; before a version is written the path must still name that file, with
// the length it had when it was checked.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grid/Host.hpp"
#include "grid/Backup.hpp"
#include "grid/Inspect.hpp"
#include "grid/rArea.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

// Called with the global row after each row of the window has been written.
// What it raises ends the copy like any failure there: what was written stays,
// the grid keeps its old version.
using RowWritten = std::function<void(std::uint16_t row)>;

// Where the upgrade makes what it wrote durable, once after the window and
// once after the version: given our own descriptor of the grid, with the
// library's buffers already written to the file. Raises std::system_error
// when the data cannot reach the disk.
using SyncData = std::function<void(int fd)>;

// The points of an upgrade, in the order they come.
enum class UpgradeStage {
    Locked,            // the grid is open and locked, nothing read yet
    Inspected,         // the grid is catalogued and inspected
    Checked,           // one update is checked and planned (its file open)
    OpenedForWriting,  // the grid is open for writing, nothing written yet
    WindowWritten,     // one step's window is written and synced
    VersionWritten,    // its range and version are written and synced
    Closed,            // the grid is closed; the lock goes with the session
};

// Points where tests watch or stop an upgrade; empty ones do the real thing.
struct UpgradeSeams {
    RowWritten afterRow;
    SyncData syncData;  // platform::syncData when empty
    // The library's copy even where the direct one of the files' bytes applies.
    bool libraryCopy = false;
    // Told which copy runs (true: the direct one), before its first write.
    std::function<void(bool direct)> copyChosen;
    // Told each stage as it is reached; what it raises ends the upgrade there.
    std::function<void(UpgradeStage)> atStage;
};

// What the user asks of an upgrade besides its files.
struct UpgradeOptions {
    // An update without its checksum file UPDATE.sha256 is refused too (one
    // whose bytes do not match it always is).
    bool verify = false;
    // Every check, nothing written: the grid is opened read-only (and still
    // locked), so it keeps its bytes and its modification time.
    bool dryRun = false;
    // Each update's window is backed up before it is written (UpgradeSeries.hpp).
    bool backup = false;
    // Public key files trusted besides those in the folder beside the program
    // (Signature.hpp); an update whose signature is not of a trusted key is refused.
    std::vector<std::string> trustedKeys = {};
    // An update without its signature UPDATE.minisig is refused too.
    bool requireSignature = false;
};

// One update of a plan, checked against the grid as it will be when its turn
// comes. The update's file stays open, through its checked descriptor, from
// the check to the write.
struct PlannedStep {
    std::string updatePath;
    std::string fromVersion;  // the grid's "source" text before this step
    float newVersion = 0;     // stored as its first four characters
    std::string newVersionText;
    CellWindow window;        // global rows and columns, and the nodes per degree
    std::int32_t rowLength = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::uint64_t nodes = 0;  // rows x columns
    // The grid's value range before and after this step: after is filled as
    // the step is applied (the update's values are read only then).
    std::int16_t zminBefore = 0, zmaxBefore = 0;
    std::int16_t zminAfter = 0, zmaxAfter = 0;
    bool applied = false;
    // The update's file, opened once: its bytes are checked against its
    // checksum file, its header checked and its values copied through it.
    platform::FileDescriptor updateFile;
    std::unique_ptr<netcdf::tCDF> update;
    // The window as the file gives it (edges and spacing): a backup keeps it.
    WindowEdges edges;
    // Where the step's backup goes when the command keeps backups; kept: the
    // backup of this step's own interrupted run, which stays as it is.
    std::string backupPath;
    bool backupKept = false;
};

// The user's grid for the length of one command: opened once, locked, checked
// and written through the same open file.
class GridSession {
public:
    // Opens path (read-write when permitted, else read-only: its checks still
    // run, the first write then fails), locks it and inspects it into record.
    // Nothing, with the reason shown, when another program holds the lock or
    // the grid is rejected. Raises for errors.
    // With options.dryRun it is opened read-only whatever the user may do.
    static std::unique_ptr<GridSession> open(Host& host, GridRecord& record, const std::string& path,
                                             const UpgradeSeams& seams = {}, const UpgradeOptions& options = {});
    ~GridSession();
    GridSession(const GridSession&) = delete;
    GridSession& operator=(const GridSession&) = delete;

    // CHECK one update against the grid at version fromVersion (the grid's own
    // for the first step, the previous step's new version after it). Nothing
    // when it is refused: its path and the reason have been shown. Writes nothing.
    // Its bytes are checked first against UPDATE.sha256, before its header is read.
    std::unique_ptr<PlannedStep> check(const std::string& updatePath, const std::string& fromVersion);

    // APPLY one checked step: the window, synced; then, once the path still
    // names the checked file at its checked length, the widened range and the
    // new version, synced; then the result line. Raises on failure, leaving
    // the version as it was.
    void apply(PlannedStep& step);

    // Closes the grid and syncs it; failures are reported. The lock goes with the session.
    void close();

    // The window of a file of the layout (an update or a backup) against the
    // grid: edges along side, spacing, fit, node counts and types, by the
    // rules the copy relies on. The reason it does not fit (for a line after
    // "Update not applied: " or the like), or nothing with step's window,
    // counts and edges filled. Raises the window arithmetic's errors.
    std::optional<std::string> planWindow(const netcdf::tCDF& file, PlannedStep& step) const;

    // --backup, before anything is written: names each step's backup, keeps
    // the first step's when it is the backup of that step's interrupted run,
    // and checks that the grid's values can be kept exactly and that no file
    // of a new backup's name exists and there is room for all of them. False,
    // with the reason shown, when the command is refused.
    bool planBackups(std::span<const std::unique_ptr<PlannedStep>> steps);
    // Writes the step's backup (unless kept), synced and in place, before the
    // step's first write.
    void backUp(const PlannedStep& step);

    // For commands that write the grid themselves (undo), through the same
    // lock, file identity and syncs as an upgrade:
    int fd() const;                         // our checked descriptor (reads)
    const netcdf::tCDF& catalogue() const;  // the grid as the library reads it
    int writer();                           // the descriptor to write through
    void requireCheckedFile() const;        // before what vouches for the values
    void sync();                            // what was written reaches the disk

    const std::string& path() const;
    // The grid's version text as it is now (after the steps applied so far).
    std::string version() const;

    struct State;  // the session's own; public only for its helpers

private:
    explicit GridSession(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A whole command's plan: the session that holds the grid and its lock, and
// the steps in the order they will be written.
struct UpgradePlan {
    std::unique_ptr<GridSession> grid;
    std::vector<std::unique_ptr<PlannedStep>> steps;
    bool backups = false;  // each step's backup is written just before it
};

enum class PlanMode {
    InOrder,  // every update, in the order given, each following the previous
    Pending,  // those above the grid's version, in version order; the rest skipped
};

// The CHECK phase of a command: opens and locks the grid and checks every
// update it will write, before anything is written. Done with plan filled
// (the lock held in plan.grid); Refused, with the reason shown, otherwise.
// Pending: skip lines for updates not above the grid's version, and a refusal
// of the whole command for a gap in the chain, a second file of another number
// with a planned version, or an update past the version limit.
Outcome planUpgrade(Host& host, GridRecord& record, const std::string& gridPath,
                    std::span<const std::string> updates, PlanMode mode, UpgradePlan& plan,
                    const UpgradeSeams& seams = {}, const UpgradeOptions& options = {});

// The APPLY phase: writes every planned step in order, then closes the grid.
// Done when all were written; raises on failure (the steps before stay applied).
Outcome applyPlan(UpgradePlan& plan);

// Applies the update at updatePath to the grid at gridPath when it is the
// next version. Done only when the whole window was copied and the new version
// stored; Refused when a box or a text-pane line said why not (an update that
// does not fit the grid is refused before any node is written). Raises for
// every other failure; the host's busy state and all files are released on
// every way out. Cancelled, doing nothing, when called while an upgrade runs
// (from events processed during it).
// The grid is opened for writing only once every check has passed; an
// exclusive advisory lock on it, held from the inspection to the close,
// refuses a second writer at once. The window reaches the disk before the new
// range and version, and those before the result line.
Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath);

// The same, reporting each row written to afterRow.
Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow);

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const UpgradeSeams& seams);

// Runs a command body (which may open a GridSession) as an upgrade: Cancelled
// while another runs; the hourglass, and pending events processed once on the
// way out; data the program will not handle (Refusal) shown as a refusal.
Outcome runUpgradeCommand(Host& host, const std::function<Outcome()>& body);

// True while an upgrade runs. The command processes pending events while the
// grid is open for writing; a click handled then must not start a second one.
bool upgradeRunning();

// The whole command, with the host's open-file dialog for the update.
inline Outcome btnUpgradeClick(Host& host, GridRecord& record, const std::string& gridPath) {
    if (upgradeRunning()) return Outcome::Cancelled;
    const auto update = host.openFile();
    if (!update) return Outcome::Cancelled;
    return upgradeGrid(host, record, gridPath, *update);
}

}  // namespace grid
