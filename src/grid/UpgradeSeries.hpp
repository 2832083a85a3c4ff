#pragma once
// Several updates for one grid: in the order given, or the pending ones in
// version order. The grid is opened and locked once for the whole command.

#include <span>
#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"
#include "grid/Upgrade.hpp"

namespace grid {

// Checks and applies each update in turn, under one lock, and stops at the
// first that is not applied, returning how that one ended (Done when all were
// applied). Each update is checked whole before its first write.
// backups: each update's window is kept in GRID.undo.NNN just before it is
// written (GridSession::planBackups, backUp).
Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, const UpgradeSeams& seams = {},
                      const UpgradeOptions& options = {});

// Plans the whole command first (planUpgrade with PlanMode::Pending): updates
// not above the grid's version, and a second file of the same number as one
// planned, are skipped with a text-pane line each; every other one is checked
// against the grid as it will be when its turn comes. Any refusal refuses the
// whole command before anything is written; otherwise all are applied, in
// version order. So every file above the grid's version is either applied or
// the command is refused with the grid untouched.
// With backups, the room for all of them is checked with the plan, before
// anything is written.
Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, const UpgradeSeams& seams = {},
                       const UpgradeOptions& options = {});

// The dry run of either command: every check the real one runs (the lock, the
// grid, each update's checksum file and its fit to the grid as it will be when
// its turn comes, the whole pending plan), on the grid opened read-only, and
// nothing written. Then one text-pane line for each update that would be
// applied: its versions, its window's global rows and columns, its node count
// and the value range the grid would then have (read from the update's
// values). A refusal is shown as the real command shows it, and the outcome
// is the real command's. (In the order given, a refusal that comes after an
// update is reported without that update's lines of the real run.)
Outcome upgradeDryRun(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, PlanMode mode, const UpgradeOptions& options = {});

// The line that says an update would be applied.
std::string dryRunLine(const PlannedStep& step, std::int16_t zmin, std::int16_t zmax);

}  // namespace grid
