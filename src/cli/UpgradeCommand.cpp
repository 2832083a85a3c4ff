/*
 * Gathers the options of upgrade, passes the update list through the filter for checksum and
 * signature files, and then makes one of three grid calls: a dry run, a pending upgrade or a
 * series in the order given. Each gets the same record, grid path, updates and options, and its
 * outcome becomes the exit status.
 */
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/Checksum.hpp"
#include "grid/Inspect.hpp"
#include "grid/UpgradeSeries.hpp"

namespace cli {

// upgrade [--pending] [--backup] [--dry-run] [--verify] [--require-signature]
//         [--trusted-key KEY]... [--] GRID UPDATE...
int runUpgrade(ConsoleHost& host, Args args) {
    // These two only choose the call made below; the other options travel to the grid code inside
    // options.
    bool pending = false, dryRun = false;
    grid::UpgradeOptions options;
    const auto operands = parseOptions("upgrade", args, {
                                                            {"--pending", &pending},
                                                            {"--dry-run", &dryRun},
                                                            {"--verify", &options.verify},
                                                            {"--backup", &options.backup},
                                                            {"--require-signature", &options.requireSignature},
                                                            {"--trusted-key", nullptr, nullptr, &options.trustedKeys},
                                                        });
    if (operands.size() < 2) throw UsageError("upgrade takes a GRID and at least one UPDATE");
    const std::string& gridPath = operands[0];
    // A glob such as updates/* names the checksum and signature files too: they travel with their updates.
    const std::vector<std::string> updates = grid::passOverChecksumFiles(host, Args(operands).subspan(1));
    grid::GridRecord record;
    // The dry run is tested first, so --dry-run with --pending never reaches a call that upgrades:
    // pending then only selects the plan mode.
    if (dryRun)
        return exitStatus(grid::upgradeDryRun(host, record, gridPath, updates,
                                              pending ? grid::PlanMode::Pending : grid::PlanMode::InOrder, options));
    return exitStatus(pending ? grid::upgradePending(host, record, gridPath, updates, {}, options)
                              : grid::upgradeSeries(host, record, gridPath, updates, {}, options));
}

}  // namespace cli
