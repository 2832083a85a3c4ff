/*
 * Two thin commands that allow no options and insist on exactly one operand before handing it to
 * the grid code: one turns the outcome into an exit status, the other prints each path it gets
 * back.
 */
#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/Inspect.hpp"
#include "grid/Sample.hpp"

namespace cli {

int runInfo(ConsoleHost& host, Args args) {
    const auto operands = parseOptions("info", args, {});
    if (operands.size() != 1) throw UsageError("info takes one GRID");
    grid::GridRecord record;
    return exitStatus(grid::browseGrid(host, record, operands[0]));
}

int runSample(ConsoleHost& host, Args args) {
    const auto operands = parseOptions("sample", args, {});
    if (operands.size() != 1) throw UsageError("sample takes one DIR");
    for (const auto& path : grid::writeSample(operands[0])) host.appendLine(path);
    return kExitDone;
}

}  // namespace cli
