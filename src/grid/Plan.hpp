#pragma once
// The plan of an upgrade: every update checked against the grid as it will be
// when its turn comes, before anything is written. In the order given,
// --pending, --dry-run, --backup and --verify all build this one plan, which
// is then either printed (a dry run) or carried out, so that a dry run and a
// real run refuse the same things with the same texts.
//
// A step is checked whole, in this order: its checksum and signature files
// (on the open file whose bytes are then copied, from one read of them; the
// update's path line first), its header and
// layout, its version along the chain as it will be, its window, spacing and
// types against the grid, and, with backups, its backup's name and the room
// for all of them. Then the grid must be writable.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grid/AtomicFile.hpp"
#include "grid/Backup.hpp"
#include "grid/GridFile.hpp"
#include "grid/Host.hpp"
#include "grid/Inspect.hpp"
#include "grid/rArea.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

// Called with the global row after each row of the window has been written.
// What it raises ends the copy like any failure there: what was written stays,
// the grid keeps its old version.
using RowWritten = std::function<void(std::uint16_t row)>;

// The points of an upgrade, in the order they come.
enum class UpgradeStage {
    Locked,            // the grid is open and locked, nothing read yet
    Inspected,         // the grid is catalogued and inspected
    UpdateOpened,      // one update is open, nothing of it read yet
    Checked,           // one update is checked and planned
    OpenedForWriting,  // the first write is about to be made
    WindowWritten,     // one step's window is written and synced
    VersionWritten,    // its range and version are written and synced
    Closed,            // the grid is closed; the lock goes with it
};

// Points where tests watch or stop an upgrade; empty ones do the real thing.
struct UpgradeSeams {
    RowWritten afterRow;
    SyncData syncData;  // platform::syncData when empty
    // The converting copy even where the direct one of the files' bytes applies.
    bool libraryCopy = false;
    // Told which copy runs (true: the direct one), before its first write.
    std::function<void(bool direct)> copyChosen;
    // Told each stage as it is reached; what it raises ends the upgrade there.
    std::function<void(UpgradeStage)> atStage;
    // The room in the backups' folder (platform::roomInFolder when empty).
    RoomInFolder room;
    // Where the history's records are made durable.
    AtomicFileSeams history;
};

// What the user asks of an upgrade besides its files.
struct UpgradeOptions {
    // An update without its checksum file UPDATE.sha256 is refused too (one
    // whose bytes do not match it always is).
    bool verify = false;
    // Every check, nothing written: the grid is opened read-only (and still
    // locked, shared), so it keeps its bytes and its modification time.
    bool dryRun = false;
    // Each update's window is backed up just before it is written.
    bool backup = false;
    // Public key files trusted besides those in the folder beside the program
    // (Signature.hpp); an update whose signature is not of a trusted key is refused.
    std::vector<std::string> trustedKeys = {};
    // An update without its signature UPDATE.minisig is refused too.
    bool requireSignature = false;
};

// Update files a plan holds open from their check to their copy; the files of
// further steps are opened again at their turn and must then still be the
// files checked, so a plan of any length holds few descriptors.
inline constexpr std::size_t kHeldUpdates = 32;

// One update of a plan, checked against the grid as it will be when its turn comes.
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
    // The window as the file gives it (edges and spacing): a backup keeps it.
    WindowEdges edges;
    // The update's file: open while held, and what makes it the file checked.
    platform::FileDescriptor updateFile;
    platform::FileIdentity updateIdentity{};
    bool vouched = false;  // its checksum or signature file vouched for its bytes
    // The SHA-256 of the bytes its checks read, when anything vouched for
    // them: the copy must read the same.
    std::string checkedSha256;
    std::string keyId;  // the key that signed it, when signed
    // Filled as it is applied: the event the history records it as, and the
    // digests of the update's bytes as copied and of the window as written.
    std::string eventId;
    std::string copiedDigest, windowDigest;
    std::optional<std::uint64_t> updateZ;      // where its values lie as stored, when they can be read so
    // Where the step's backup goes when the command keeps backups; kept: the
    // backup this step would write is there already, and stays as it is.
    std::string backupPath;
    bool backupKept = false;
};

enum class PlanMode {
    InOrder,  // every update, in the order given, each following the previous
    Pending,  // those above the grid's version, in version order; the rest skipped
};

// A whole command's plan: the grid, held and locked, and the steps in the
// order they will be written.
struct UpgradePlan {
    Host* host = nullptr;
    GridRecord* record = nullptr;
    std::unique_ptr<GridFile> grid;
    std::vector<std::unique_ptr<PlannedStep>> steps;
    bool backups = false;  // each step's backup is written just before it
    UpgradeSeams seams;
    UpgradeOptions options;
};

// Builds the plan: opens and locks the grid (read-only for a dry run) and
// checks every update it will write, and with options.backup every backup,
// before anything is written. Done with plan filled (the lock held in
// plan.grid); Refused, with the reason shown, otherwise.
// Pending: skip lines for updates not above the grid's version, and a refusal
// of the whole command for a gap in the chain, a second file of another number
// with a planned version, or an update past the version limit.
Outcome planUpgrade(Host& host, GridRecord& record, const std::string& gridPath,
                    std::span<const std::string> updates, PlanMode mode, UpgradePlan& plan,
                    const UpgradeSeams& seams = {}, const UpgradeOptions& options = {});

// Carries the plan out: each step's backup (when kept), its window, synced,
// its range and version, synced, and its result line; then closes the grid.
// Done when all were written; raises on failure (the steps before stay applied).
Outcome applyPlan(UpgradePlan& plan);

// Prints the plan instead: one line for each step that would be applied, with
// the value range the grid would then have, read from the update's values.
Outcome printPlan(UpgradePlan& plan);

// The line that says an update would be applied.
std::string dryRunLine(const PlannedStep& step, std::int16_t zmin, std::int16_t zmax);

// The window of a file of the layout (an update or a backup) against the
// grid: edges along side, spacing, fit, node counts and types, by the rules
// the copy relies on. The reason it does not fit (for a line after "Update not
// applied: " or the like), or nothing with step's window, counts and edges
// filled. Raises the window arithmetic's errors.
std::optional<std::string> planWindow(const netcdf::tCDF& grid, double gridSpacing, const netcdf::tCDF& file,
                                      PlannedStep& step);

}  // namespace grid
