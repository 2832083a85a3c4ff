#pragma once
// Several updates for one grid: in the order given, or the pending ones in
// version order. The grid is opened and locked once for the whole command.

#include <span>
#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"
#include "grid/Upgrade.hpp"

namespace grid {

// Plans every update in the order given, each following the one before, and
// applies them all; any refusal refuses the whole command before anything is
// written. backups: each update's window is kept in GRID.undo.NNN just before
// it is written.
Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, const UpgradeSeams& seams = {},
                      const UpgradeOptions& options = {});

// The same plan for the pending updates: those not above the grid's version,
// and a second file of the same number as one planned, are skipped with a
// text-pane line each; the rest are applied in version order.
Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, const UpgradeSeams& seams = {},
                       const UpgradeOptions& options = {});

// The dry run of either command: the very plan the real one builds, on the
// grid opened read-only, printed instead of carried out: one text-pane line
// for each update that would be applied, with its versions, its window's
// global rows and columns, its node count and the value range the grid would
// then have. A refusal is shown as the real command shows it, and the
// outcome is the real command's.
Outcome upgradeDryRun(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, PlanMode mode, const UpgradeOptions& options = {});

}  // namespace grid
