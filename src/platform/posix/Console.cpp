/*
 * Passes the arguments on without argv[0], giving an empty list when there are none; console
 * preparation does nothing here.
 */
#include "platform/Console.hpp"

#include <unistd.h>

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void prepareConsole() {}

bool isTerminal(int fd) { return ::isatty(fd) != 0; }

}  // namespace platform
