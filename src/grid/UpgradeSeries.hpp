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
Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, const UpgradeSeams& seams = {});

// Plans the whole command first (planUpgrade with PlanMode::Pending): updates
// not above the grid's version, and a second file of the same number as one
// planned, are skipped with a text-pane line each; every other one is checked
// against the grid as it will be when its turn comes. Any refusal refuses the
// whole command before anything is written; otherwise all are applied, in
// version order. So every file above the grid's version is either applied or
// the command is refused with the grid untouched.
Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, const UpgradeSeams& seams = {});

}  // namespace grid
