#include <string>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "grid/Inspect.hpp"
#include "grid/Undo.hpp"

namespace cli {

// undo GRID BACKUP...
int runUndo(ConsoleHost& host, Args args) {
    if (args.size() < 2) throw UsageError("undo takes a GRID and at least one BACKUP");
    grid::GridRecord record;
    return exitStatus(grid::undoGrid(host, record, args[0], args.subspan(1)));
}

}  // namespace cli
