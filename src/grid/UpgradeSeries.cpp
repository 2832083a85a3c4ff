/*
 * Runs a list of updates against one grid as a single command: the entry points choose the plan
 * mode, the seams and the dry-run flag, then meet in one helper that plans first and prints or
 * applies afterwards.
 */
#include "grid/UpgradeSeries.hpp"

namespace grid {

namespace {

Outcome run(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> updates,
            PlanMode mode, const UpgradeSeams& seams, const UpgradeOptions& options) {
    // Answered before the host is touched, so a command started while another runs ends as
    // Cancelled.
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] {
        UpgradePlan plan;
        const Outcome planned = planUpgrade(host, record, gridPath, updates, mode, plan, seams, options);
        // A plan that did not end in Done goes no further: its outcome becomes the command's, and
        // the plan is neither printed nor applied.
        if (planned != Outcome::Done) return planned;
        return options.dryRun ? printPlan(plan) : applyPlan(plan);
    });
}

}  // namespace

Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, const UpgradeSeams& seams,
                      const UpgradeOptions& options) {
    return run(host, record, gridPath, updates, PlanMode::InOrder, seams, options);
}

Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, const UpgradeSeams& seams,
                       const UpgradeOptions& options) {
    return run(host, record, gridPath, updates, PlanMode::Pending, seams, options);
}

Outcome upgradeDryRun(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, PlanMode mode, const UpgradeOptions& options) {
    UpgradeOptions dry = options;
    // Set on a copy, whatever the caller passed, so this entry point cannot reach applyPlan.
    dry.dryRun = true;
    return run(host, record, gridPath, updates, mode, {}, dry);
}

}  // namespace grid
