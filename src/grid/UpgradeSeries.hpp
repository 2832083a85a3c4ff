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
                      std::span<const std::string> updates);

// Reads every update's version first. Those not above the grid's version, and
// a second file of a version already planned, are skipped with a text-pane
// line each; the rest are applied in version order. A gap in the chain is
// refused ("Please update with version ...") before anything is written.
Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates);

}  // namespace grid
