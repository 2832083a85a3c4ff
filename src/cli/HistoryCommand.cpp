#include <string>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/GridFile.hpp"
#include "grid/History.hpp"
#include "grid/Inspect.hpp"

namespace cli {

// history [--json] [--] GRID
int runHistory(ConsoleHost& host, Args args) {
    bool json = false;
    const auto operands = parseOptions("history", args, {{"--json", &json}});
    if (operands.size() != 1) throw UsageError("history takes one GRID");
    // The grid's version, read under its lock as every command reads it, is
    // what the history must end at.
    grid::GridRecord record;
    const auto grid = grid::GridFile::open(host, record, operands[0], grid::GridFile::Access::Read);
    if (!grid) return kExitRefused;
    const grid::GridHistory history = grid::readHistory(operands[0], grid->version());
    grid->close();
    if (json) {
        host.appendLine(grid::historyJson(history));
    } else {
        for (const auto& line : grid::historyReport(history)) host.appendLine(line);
    }
    return kExitDone;
}

}  // namespace cli
