/*
 * Runs one upgrade at a time: a process-wide flag is raised for the length of a command body, and
 * a call arriving meanwhile gets Cancelled. The upgradeGrid overloads all end in the one taking
 * seams and options, which plans a single update and then applies or prints it inside
 * runUpgradeCommand.
 */
#include "grid/Upgrade.hpp"

#include <atomic>

#include "grid/Layout.hpp"
#include "netcdf/RunTime.hpp"

namespace grid {

namespace {

// Read by the window's thread while an upgrade runs on another.
std::atomic<bool> g_running = false;

// Lowers the flag on every way out, exceptions included. It doesn't nest: an inner scope would
// clear the flag under the outer one, so g_running is tested before one is made.
class RunningScope {
public:
    RunningScope() { g_running = true; }
    ~RunningScope() { g_running = false; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
};

}  // namespace

Outcome runUpgradeCommand(Host& host, const std::function<Outcome()>& body) {
    if (g_running) return Outcome::Cancelled;
    const RunningScope running;
    const BusyScope busy(host);
    Outcome outcome = Outcome::Refused;
    try {
        outcome = body();
    } catch (const netcdf::Refusal& refusal) {
        // Data the program will not handle: nothing has been written.
        host.processEvents();
        host.message(refusal.what());
        return Outcome::Refused;
    } catch (...) {
        host.processEvents();
        throw;
    }
    // The flag is still up here, so an upgrade clicked among these events is cancelled.
    host.processEvents();
    return outcome;
}

bool upgradeRunning() { return g_running; }

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const UpgradeSeams& seams, const UpgradeOptions& options) {
    // Tested ahead of the name, so a nested call shows no message even for a bad path.
    if (g_running) return Outcome::Cancelled;
    // Before anything is opened, and with no path line: the name alone is wrong.
    if (!updateNumberFromPath(updatePath)) {
        host.message("Invalid update grid file");
        return Outcome::Refused;
    }
    return runUpgradeCommand(host, [&] {
        // Local to the body, so the session and its lock are gone before runUpgradeCommand
        // processes events.
        UpgradePlan plan;
        const std::string updates[] = {updatePath};
        const Outcome planned = planUpgrade(host, record, gridPath, updates, PlanMode::InOrder, plan, seams, options);
        if (planned != Outcome::Done) return planned;
        return options.dryRun ? printPlan(plan) : applyPlan(plan);
    });
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath) {
    return upgradeGrid(host, record, gridPath, updatePath, UpgradeSeams{});
}

Outcome upgradeGrid(Host& host, GridRecord& record, const std::string& gridPath, const std::string& updatePath,
                    const RowWritten& afterRow) {
    UpgradeSeams seams;
    seams.afterRow = afterRow;
    return upgradeGrid(host, record, gridPath, updatePath, seams);
}

}  // namespace grid
