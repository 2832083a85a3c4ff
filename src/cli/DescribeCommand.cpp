#include <algorithm>
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/Describe.hpp"
#include "netcdf/RunTime.hpp"

namespace cli {

// describe [--json] [--trusted-key KEY]... FILE...
int runDescribe(ConsoleHost& host, Args args) {
    bool json = false;
    std::vector<std::string> keyFiles;
    const auto files =
        parseOptions("describe", args, {{"--json", &json}, {"--trusted-key", nullptr, nullptr, &keyFiles}});
    if (files.empty()) throw UsageError("describe takes at least one FILE");
    // A key that cannot be read is the command's error, before any file is described.
    const auto keys = grid::readTrustedKeys(grid::trustedKeyFolder(), keyFiles);

    // Each file on its own: a damaged one is reported and the others are still described.
    int status = kExitDone;
    std::vector<std::string> objects;
    for (const auto& path : files) {
        // A glob such as updates/* names them; their state shows in the file they vouch for.
        if (grid::isChecksumFile(path)) {
            if (!json) host.appendLine(grid::checksumSkipLine(path));
            continue;
        }
        if (grid::isSignatureFile(path)) {
            if (!json) host.appendLine(path + " skipped: a signature file");
            continue;
        }
        try {
            const grid::Description d = grid::describeFile(path, keys);
            if (json) {
                objects.push_back(grid::describeJson(d));
            } else {
                for (const auto& line : grid::describeLines(d)) host.appendLine(line);
            }
        } catch (const netcdf::Refusal& refusal) {
            host.message(refusal.what());
            if (json) objects.push_back(grid::describeErrorJson(path, refusal.what()));
            status = std::max(status, kExitRefused);
        } catch (const std::exception& e) {
            const std::string text = netcdf::displayText(e.what());
            host.errorBox(text);
            if (json) objects.push_back(grid::describeErrorJson(path, text));
            status = std::max(status, kExitError);
        }
    }
    if (json) {
        std::string array = "[";
        for (std::size_t i = 0; i < objects.size(); ++i) array += (i ? ",\n " : "") + objects[i];
        host.appendLine(array + "]");
    }
    return status;
}

}  // namespace cli
