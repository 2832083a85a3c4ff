#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/Inspect.hpp"
#include "grid/UpgradeSeries.hpp"

namespace cli {

// upgrade [--pending] [--] GRID UPDATE...
int runUpgrade(ConsoleHost& host, Args args) {
    bool pending = false;
    const auto operands = parseOptions("upgrade", args, {
                                                            {"--pending", &pending},
                                                        });
    if (operands.size() < 2) throw UsageError("upgrade takes a GRID and at least one UPDATE");
    const std::string& gridPath = operands[0];
    const Args updates = Args(operands).subspan(1);
    grid::GridRecord record;
    return exitStatus(pending ? grid::upgradePending(host, record, gridPath, updates)
                              : grid::upgradeSeries(host, record, gridPath, updates));
}

}  // namespace cli
