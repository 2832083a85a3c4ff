#include <clocale>
#include <cstring>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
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
    if (args.size() != 2) throw UsageError("convert takes SOURCE and NUMBER");
    grid::GridRecord record;
    return exitStatus(grid::BuildUpdateFile(host, record, args[0], args[1], userDecimalSeparator()));
}

}  // namespace cli
