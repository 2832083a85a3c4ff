#include "cli/Commands.hpp"

namespace cli {

int runUpgrade(ConsoleHost&, Args) { throw UsageError("upgrade is not available yet"); }

}  // namespace cli
