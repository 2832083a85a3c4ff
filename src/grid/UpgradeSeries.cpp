#include "grid/UpgradeSeries.hpp"

#include <algorithm>
#include <vector>

#include "grid/Layout.hpp"
#include "grid/Upgrade.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"

namespace grid {

using namespace netcdf;

namespace {

// An update's "source" text, read without cataloguing the file: the upgrade
// itself checks the rest.
std::string readSource(const std::string& path) {
    checkUserFile(path);
    const int id = ncOpen(path, kNcNoWrite);
    NcName text{};
    try {
        ncGetAttText(id, kNcGlobal, ncName(kSourceName), text);
    } catch (...) {
        try {
            ncClose(id);
        } catch (...) {
            // the first failure is the one to report
        }
        throw;
    }
    ncClose(id);
    return toString(text);
}

struct Pending {
    std::string path;
    std::string text;
    long double version;
};

}  // namespace

Outcome upgradeSeries(Host& host, GridRecord& record, const std::string& gridPath,
                      std::span<const std::string> updates, bool backup) {
    UpgradeSeams seams;
    seams.backup = backup;
    for (const auto& update : updates) {
        const Outcome outcome = upgradeGrid(host, record, gridPath, update, seams);
        if (outcome != Outcome::Done) return outcome;
    }
    return Outcome::Done;
}

Outcome upgradePending(Host& host, GridRecord& record, const std::string& gridPath,
                       std::span<const std::string> updates, bool backup) {
    for (const auto& update : updates)
        if (!updateNumberFromPath(update)) {
            host.appendLine(update);
            host.message("Invalid update grid file");
            return Outcome::Refused;
        }

    std::string gridVersion;
    try {
        tCDF grid(gridPath, false);
        const bool accepted = InspectGrid(host, grid, record);
        grid.release();
        if (!accepted) return Outcome::Refused;
        gridVersion = toString(record.GridVersion);
    } catch (const Refusal& refusal) {
        host.message(refusal.what());
        return Outcome::Refused;
    }

    std::vector<Pending> pending;
    for (const auto& update : updates) {
        std::string text = readSource(update);
        const long double version = parseVersion(text);
        pending.push_back({update, std::move(text), version});
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.version < b.version; });

    // Walk the chain as the upgrades will: each stored version text gives the next.
    std::vector<std::string> plan;
    const Pending* planned = nullptr;
    float next = nextVersion(gridVersion);
    for (const auto& update : pending) {
        if (fitUpdate(gridVersion, update.version) == VersionFit::AlreadyApplied) {
            host.appendLine(update.path + " skipped: version " + update.text + " has already been applied");
            continue;
        }
        const VersionFit fit = compareVersion(update.version, next);
        if (planned && fit == VersionFit::AlreadyApplied) {
            // The version of one planned: the same update only when the number is the same.
            if (updateNumberFromPath(update.path) != updateNumberFromPath(planned->path)) {
                host.message(update.path + " cannot be applied: its version " + update.text + " is also that of " +
                             planned->path);
                return Outcome::Refused;
            }
            host.appendLine(update.path + " skipped: version " + update.text + " is applied from " + planned->path);
            continue;
        }
        const std::string reached = planned ? planned->text : gridVersion;
        if (atVersionLimit(parseVersion(reached))) {
            host.message(planned ? update.path + " cannot be applied: it would follow version " + reached +
                                       ", which cannot go further"
                                 : versionLimitMessage(gridVersion));
            return Outcome::Refused;
        }
        if (fit != VersionFit::Fits) {
            host.message("Please update with version " + formatVersion(next));
            return Outcome::Refused;
        }
        plan.push_back(update.path);
        planned = &update;
        next = nextVersion(versionText(next));
    }
    return upgradeSeries(host, record, gridPath, plan, backup);
}

}  // namespace grid
