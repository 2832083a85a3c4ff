#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "grid/FootprintMap.hpp"

namespace cli {

namespace {

int parseWidth(const std::string& text) {
    int width = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), width);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || width < grid::kMinMapWidth ||
        width > grid::kMaxMapWidth)
        throw UsageError("--width takes a whole number of pixels from " + std::to_string(grid::kMinMapWidth) +
                         " to " + std::to_string(grid::kMaxMapWidth));
    return width;
}

}  // namespace

// map GRID [UPDATE...] -o PNG [--width W]
int runMap(ConsoleHost& host, Args args) {
    std::optional<std::string> png;
    int width = grid::kDefaultMapWidth;
    std::vector<std::string> files;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-o" || arg == "--width")) {
            if (i + 1 == args.size()) throw UsageError(arg + " takes a value");
            if (arg == "-o")
                png = args[++i];
            else
                width = parseWidth(args[++i]);
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || !png) throw UsageError("map takes a GRID and -o PNG");
    const std::vector<std::string> updates(files.begin() + 1, files.end());
    return exitStatus(grid::drawFootprintMap(host, files[0], updates, *png, width));
}

}  // namespace cli
