#pragma once
// Takes updates back from the backups that `upgrade --backup` left, so that
// the grid is again, byte for byte, what it was before them.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "grid/AtomicFile.hpp"
#include "grid/Host.hpp"
#include "grid/Inspect.hpp"

namespace grid {

// Points where tests watch or stop an undo; empty ones do the real thing.
struct UndoSeams {
    // The window row (0-based) just written; what it raises ends the undo there.
    std::function<void(std::int64_t row)> afterRow;
    // Makes what was written durable (platform::syncData when empty).
    std::function<void(int fd)> syncData;
    // Where the history's records are made durable.
    AtomicFileSeams history;
};

struct UndoOptions {
    // Check everything and say what would be done; write nothing.
    bool dryRun = false;
    // Take a backup back on its own digests, without the grid's history: for
    // a grid upgraded by an earlier build, or one whose history is lost.
    bool withoutHistory = false;
    UndoSeams seams;
};

// Takes back, in the order given, the update each backup was made for. Every
// backup is checked before the first write, under the same lock and header
// checks as an upgrade: the grid's version must be the one the backup's update
// brought (the one before it, for each further backup), and the backup must
// cover nodes of this grid. The grid's history (History.hpp) must say that the
// backup is the one its latest upgrade in effect wrote (the one before, for
// each further backup), with the same contents. Refused (with a box, nothing
// written) otherwise. Each backup taken back is recorded in the history.
// Each backup is written back in the upgrade's order: the window, synced; then
// the whole z_range and the old version text, exactly as they were, synced. A
// power loss leaves the grid asking for the same backup again, or taken back.
Outcome undoGrid(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                 const UndoOptions& options = {});

}  // namespace grid
