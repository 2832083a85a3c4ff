#pragma once
// The Upgrade command: one update file written into the user's grid, in place.

#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"

namespace grid {

// Applies the update at updatePath to the grid at gridPath when it is the
// next version. Done only when the whole window was copied and the new version
// stored; Refused when a box or a text-pane line said why not. Raises for
// every other failure; the host's busy state and all files are released on
// every way out.
Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath);

// The whole command, with the host's open-file dialog for the update.
inline Outcome btnUpgradeClick(Host& host, GridRecord& record, const std::string& gridPath) {
    const auto update = host.openFile();
    if (!update) return Outcome::Cancelled;
    return upgradeGrid(host, record, gridPath, *update);
}

}  // namespace grid
