#pragma once
// Several updates for one grid: in the order given, or the pending ones in
// version order.

#include <span>
#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"

namespace grid {

// Applies each update in turn and stops at the first that is not applied,
// returning how that one ended (Done when all were applied).
Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, bool backup = false);

// Reads every update's version first. Those at or below the grid's version,
// and a second file of the same number as one planned, are skipped with a
// text-pane line each; the rest are applied in version order. Refused with a
// box before anything is written: a gap in the chain ("Please update with
// version ..."), a file of another number whose version text is that of one
// planned, and any file that would have to follow the version limit. So every
// file above the grid's version is either applied or the command is refused.
Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, bool backup = false);

}  // namespace grid
