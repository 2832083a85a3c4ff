#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "grid/Inspect.hpp"
#include "grid/UpgradeSeries.hpp"

namespace cli {

// upgrade [--pending] GRID UPDATE...
int runUpgrade(ConsoleHost& host, Args args) {
    bool pending = false, backup = false;
    while (!args.empty() && (args[0] == "--pending" || args[0] == "--backup")) {
        (args[0] == "--pending" ? pending : backup) = true;
        args = args.subspan(1);
    }
    if (args.size() < 2) throw UsageError("upgrade takes a GRID and at least one UPDATE");
    const std::string& gridPath = args[0];
    const Args updates = args.subspan(1);
    grid::GridRecord record;
    return exitStatus(pending ? grid::upgradePending(host, record, gridPath, updates, backup)
                              : grid::upgradeSeries(host, record, gridPath, updates, backup));
}

}  // namespace cli
