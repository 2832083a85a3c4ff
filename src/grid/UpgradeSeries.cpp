#include "grid/UpgradeSeries.hpp"

#include <algorithm>
#include <vector>

#include "grid/Layout.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

// Update values per library call while a dry run reads them: memory stays fixed.
constexpr std::uint64_t kDryRunBlock = 128 * 1024;

// The range rule over every value of the update's window, as the copy would
// apply it. The check made sure z holds exactly the window, row after row.
void widenByUpdate(const PlannedStep& step, std::int16_t& zmin, std::int16_t& zmax) {
    std::vector<std::int16_t> block(static_cast<std::size_t>(std::min(step.nodes, kDryRunBlock)));
    for (std::uint64_t start = 0; start < step.nodes; start += block.size()) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), step.nodes - start));
        const std::span<std::int16_t> values(block.data(), count);
        netcdf::ncGetVaraShort(step.update->DatasetId, kZ, static_cast<std::size_t>(start), values);
        for (const std::int16_t value : values) widenRange(value, zmin, zmax);
    }
}

}  // namespace

std::string dryRunLine(const PlannedStep& step, std::int16_t zmin, std::int16_t zmax) {
    const CellWindow& w = step.window;
    return step.updatePath + " would be applied: version " + step.fromVersion + " to " + step.newVersionText +
           ", rows " + std::to_string(w.FirstRow) + " to " + std::to_string(w.LastRow) + " and columns " +
           std::to_string(w.FirstCol) + " to " + std::to_string(w.LastCol) + ", " + std::to_string(step.nodes) +
           " nodes; the grid's value range would then be " + std::to_string(zmin) + " to " + std::to_string(zmax);
}

Outcome upgradeDryRun(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, PlanMode mode, const UpgradeOptions& options) {
    if (upgradeRunning()) return Outcome::Cancelled;
    UpgradeOptions dry = options;
    dry.dryRun = true;
    return runUpgradeCommand(host, [&] {
        UpgradePlan plan;
        const Outcome planned = planUpgrade(host, record, gridPath, updates, mode, plan, {}, dry);
        if (planned != Outcome::Done) return planned;
        // The backups' own checks (names free, room for them) write nothing either.
        if (options.backup && !plan.grid->planBackups(plan.steps)) return Outcome::Refused;
        // The real run would fail at its first write, as the library's own open for writing says it.
        if (const int denied = platform::writeDenied(gridPath, plan.grid->fd())) netcdf::raiseNcStatus(denied);
        // The range runs on from step to step, as the real copies widen it.
        std::int16_t zmin = record.ZMin, zmax = record.ZMax;
        for (const auto& step : plan.steps) {
            widenByUpdate(*step, zmin, zmax);
            host.appendLine(dryRunLine(*step, zmin, zmax));
            step->update->release();
        }
        plan.grid->close();
        return Outcome::Done;
    });
}

Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, const UpgradeSeams& seams,
                      const UpgradeOptions& options) {
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] {
        std::unique_ptr<GridSession> grid;
        for (const auto& update : updates) {
            if (!updateNumberFromPath(update)) {
                host.message("Invalid update grid file");
                return Outcome::Refused;
            }
            if (!grid) {
                grid = GridSession::open(host, record, gridPath, seams, options);
                if (!grid) return Outcome::Refused;
            }
            // Lines come as each update is reached: it is checked, then written.
            auto step = grid->check(update, grid->version());
            if (!step) return Outcome::Refused;
            if (options.backup) {
                if (!grid->planBackups(std::span(&step, 1))) return Outcome::Refused;
                grid->backUp(*step);
            }
            grid->apply(*step);
        }
        if (grid) grid->close();
        return Outcome::Done;
    });
}

Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, const UpgradeSeams& seams,
                       const UpgradeOptions& options) {
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] {
        UpgradePlan plan;
        const Outcome planned = planUpgrade(host, record, gridPath, updates, PlanMode::Pending, plan, seams, options);
        if (planned != Outcome::Done) return planned;
        plan.backups = options.backup;
        if (options.backup && !plan.grid->planBackups(plan.steps)) return Outcome::Refused;
        return applyPlan(plan);
    });
}

}  // namespace grid
