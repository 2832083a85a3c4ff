#include "grid/UpgradeSeries.hpp"

#include "grid/Layout.hpp"

namespace grid {

Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, const UpgradeSeams& seams) {
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] {
        std::unique_ptr<GridSession> grid;
        for (const auto& update : updates) {
            if (!updateNumberFromPath(update)) {
                host.message("Invalid update grid file");
                return Outcome::Refused;
            }
            if (!grid) {
                grid = GridSession::open(host, record, gridPath, seams);
                if (!grid) return Outcome::Refused;
            }
            // Lines come as each update is reached: it is checked, then written.
            const auto step = grid->check(update, grid->version());
            if (!step) return Outcome::Refused;
            grid->apply(*step);
        }
        if (grid) grid->close();
        return Outcome::Done;
    });
}

Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, const UpgradeSeams& seams) {
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] {
        UpgradePlan plan;
        const Outcome planned = planUpgrade(host, record, gridPath, updates, PlanMode::Pending, plan, seams);
        if (planned != Outcome::Done) return planned;
        return applyPlan(plan);
    });
}

}  // namespace grid
