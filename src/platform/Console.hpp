#pragma once
// The program's arguments and console, the same on every system.

#include <string>
#include <vector>

namespace platform {

// The command-line arguments after the program's name, each in UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

// Lets the console show the program's UTF-8 output as such (names of files
// included); a no-op where the console takes UTF-8 already.
void prepareConsole();

// True when fd is a terminal that redraws a line in place ("\r" and the
// "erase to end of line" sequence); false for files, pipes and devices.
bool isTerminal(int fd);

}  // namespace platform
