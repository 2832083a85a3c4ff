#include <clocale>
#include <cstring>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/Convert.hpp"

namespace cli {

namespace {

// The user's decimal separator, for the result line only. A separator of more
// than one byte (some UTF-8 locales) cannot be passed on: '.' then.
char userDecimalSeparator() {
    const std::lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr ||
        std::strlen(conventions->decimal_point) != 1)
        return '.';
    return conventions->decimal_point[0];
}

}  // namespace

int runConvert(ConsoleHost& host, Args args) {
    const auto operands = parseOptions("convert", args, {});
    if (operands.size() != 2) throw UsageError("convert takes SOURCE and NUMBER");
    grid::GridRecord record;
    return exitStatus(grid::BuildUpdateFile(host, record, operands[0], operands[1], userDecimalSeparator()));
}

}  // namespace cli
