#pragma once
// The Upgrade command: update files written into the user's grid, in place.
//
// Every upgrade builds one plan (Plan.hpp) on one GridFile (GridFile.hpp),
// which holds the grid and its lock from the first check to the last write,
// and then carries it out. upgradeGrid is the desktop program's command for
// one update; upgradeSeries, upgradePending and upgradeDryRun
// (UpgradeSeries.hpp) are the command line's.

#include <functional>
#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"
#include "grid/Plan.hpp"

namespace grid {

// Applies the update at updatePath to the grid at gridPath when it is the
// next version. Done only when the whole window was copied and the new version
// stored; Refused when a box or a text-pane line said why not (an update that
// does not fit the grid is refused before any node is written). Raises for
// every other failure; the host's busy state and all files are released on
// every way out. Cancelled, doing nothing, when called while an upgrade runs
// (from events processed during it).
// The window reaches the disk before the new range and version, and those
// before the result line.
Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath);

// The same, reporting each row written to afterRow.
Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow);

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const UpgradeSeams& seams, const UpgradeOptions& options = {});

// Runs a command body (which may open the grid) as an upgrade: Cancelled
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
