/*
 * Turns the arguments of map into one drawing call. The option values arrive as text, the width is
 * checked against the map's limits, and the first operand becomes the grid while the rest become
 * updates.
 */
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/FootprintMap.hpp"

namespace cli {

namespace {

int parseWidth(const std::string& text) {
    int width = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), width);
    // from_chars stops at the first character it cannot use, so the end pointer is checked too:
    // "800px" yields 800 but is refused.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || width < grid::kMinMapWidth ||
        width > grid::kMaxMapWidth)
        throw UsageError("--width takes a whole number of pixels from " + std::to_string(grid::kMinMapWidth) +
                         " to " + std::to_string(grid::kMaxMapWidth));
    return width;
}

}  // namespace

// map GRID [UPDATE...] -o PNG [--width W]
int runMap(ConsoleHost& host, Args args) {
    std::optional<std::string> png, widthText;
    const auto files = parseOptions("map", args, {{"-o", nullptr, &png}, {"--width", nullptr, &widthText}});
    const int width = widthText ? parseWidth(*widthText) : grid::kDefaultMapWidth;
    if (files.empty() || !png) throw UsageError("map takes a GRID and -o PNG");
    // The refusal of an empty list above is what makes begin() + 1 valid.
    const std::vector<std::string> updates(files.begin() + 1, files.end());
    return exitStatus(grid::drawFootprintMap(host, files[0], updates, *png, width));
}

}  // namespace cli
