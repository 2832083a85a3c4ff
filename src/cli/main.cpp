// talvo-grid: the grid commands of the desktop program, from a shell.

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "netcdf/RunTime.hpp"
#include "platform/posix/TempFiles.hpp"

namespace {

constexpr const char* kUsage =
    "usage: talvo-grid info GRID\n"
    "       talvo-grid upgrade [--pending] GRID UPDATE...\n"
    "       talvo-grid convert SOURCE NUMBER\n"
    "       talvo-grid sample DIR\n";

}  // namespace

namespace cli {

int exitStatus(grid::Outcome outcome) { return outcome == grid::Outcome::Done ? kExitDone : kExitRefused; }

}  // namespace cli

int main(int argc, char** argv) {
    // The user's own number formats, as the desktop program has them; files
    // are written with '.' whatever this says.
    std::setlocale(LC_ALL, "");
    platform::installTempFileCleanup();
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty() || all[0] == "--help" || all[0] == "-h") {
        std::fputs(kUsage, all.empty() ? stderr : stdout);
        return all.empty() ? cli::kExitUsage : cli::kExitDone;
    }
    const std::string& command = all[0];
    const cli::Args args(all.data() + 1, all.size() - 1);
    cli::ConsoleHost host;
    try {
        if (command == "info") return cli::runInfo(host, args);
        if (command == "sample") return cli::runSample(host, args);
        if (command == "upgrade") return cli::runUpgrade(host, args);
        if (command == "convert") return cli::runConvert(host, args);
        throw cli::UsageError("unknown command '" + command + "'");
    } catch (const cli::UsageError& e) {
        host.flush();
        std::fprintf(stderr, "talvo-grid: %s\n%s", e.what(), kUsage);
        return cli::kExitUsage;
    } catch (const std::exception& e) {
        host.flush();
        host.errorBox(netcdf::displayText(e.what()));
        return cli::kExitError;
    }
}
