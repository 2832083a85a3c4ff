#pragma once
// The Upgrade command: one update file written into the user's grid, in place.

#include <cstdint>
#include <functional>
#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"

namespace grid {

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

// Called with the global row after each row of the window has been written.
// What it raises ends the copy like any failure there: what was written stays,
// the grid keeps its old version.
using RowWritten = std::function<void(std::uint16_t row)>;

// The same, reporting each row written to afterRow.
Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow);

// Where the upgrade makes what it wrote durable, once after the window and
// once after the version: given our own descriptor of the grid, with the
// library's buffers already written to the file. Raises std::system_error
// when the data cannot reach the disk.
using SyncData = std::function<void(int fd)>;

// Points where tests watch or stop an upgrade; empty ones do the real thing.
struct UpgradeSeams {
    RowWritten afterRow;
    SyncData syncData;  // platform::syncData when empty
    // The library's copy even where the direct one of the files' bytes applies.
    bool libraryCopy = false;
    // Told which copy runs (true: the direct one), before its first write.
    std::function<void(bool direct)> copyChosen;
    // Leaves a backup of the window beside the grid before its first write.
    bool backup = false;
};

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const UpgradeSeams& seams);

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
