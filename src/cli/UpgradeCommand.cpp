#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "grid/Checksum.hpp"
#include "grid/Inspect.hpp"
#include "grid/UpgradeSeries.hpp"

namespace cli {

// upgrade [--pending] GRID UPDATE...
int runUpgrade(ConsoleHost& host, Args args) {
    const bool pending = !args.empty() && args[0] == "--pending";
    if (pending) args = args.subspan(1);
    if (args.size() < 2) throw UsageError("upgrade takes a GRID and at least one UPDATE");
    const std::string& gridPath = args[0];
    const std::vector<std::string> updates = grid::passOverChecksumFiles(host, args.subspan(1));
    grid::GridRecord record;
    return exitStatus(pending ? grid::upgradePending(host, record, gridPath, updates)
                              : grid::upgradeSeries(host, record, gridPath, updates));
}

}  // namespace cli
