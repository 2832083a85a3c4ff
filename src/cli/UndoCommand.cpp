/*
 * Parses the arguments of undo straight into UndoOptions, then passes the first operand on as the
 * grid and the others, in the order given, as its backups.
 */
#include <string>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/Inspect.hpp"
#include "grid/Undo.hpp"

namespace cli {

// undo [--dry-run] [--without-history] [--] GRID BACKUP...
int runUndo(ConsoleHost& host, Args args) {
    grid::UndoOptions options;
    const auto operands = parseOptions("undo", args, {
                                                         {"--dry-run", &options.dryRun},
                                                         {"--without-history", &options.withoutHistory},
                                                     });
    if (operands.size() < 2) throw UsageError("undo takes a GRID and at least one BACKUP");
    grid::GridRecord record;
    // At least two operands are certain here, so the span after the grid holds at least one
    // backup.
    return exitStatus(grid::undoGrid(host, record, operands[0], Args(operands).subspan(1), options));
}

}  // namespace cli
