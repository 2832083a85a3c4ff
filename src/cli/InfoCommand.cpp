#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "grid/Inspect.hpp"
#include "grid/Sample.hpp"

namespace cli {

int runInfo(ConsoleHost& host, Args args) {
    if (args.size() != 1) throw UsageError("info takes one GRID");
    grid::GridRecord record;
    return exitStatus(grid::browseGrid(host, record, args[0]));
}

int runSample(ConsoleHost& host, Args args) {
    if (args.size() != 1) throw UsageError("sample takes one DIR");
    for (const auto& path : grid::writeSample(args[0])) host.appendLine(path);
    return kExitDone;
}

}  // namespace cli
