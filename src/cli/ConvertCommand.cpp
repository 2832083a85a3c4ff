#include "cli/Commands.hpp"

namespace cli {

int runConvert(ConsoleHost&, Args) { throw UsageError("convert is not available yet"); }

}  // namespace cli
