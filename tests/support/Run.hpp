#pragma once
// Runs the built talvo-grid and collects what a user would see.

#include <string>
#include <vector>

namespace fixtures {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs program with args (each quoted for the shell); stdout and stderr are
// files, so the program sees no terminal.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args);

#ifdef _WIN32
// As above; a program still running after `seconds` is ended, with status 124.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, int seconds);
#endif

#ifdef _WIN32
// As runProgram, with stdout and stderr both in one file: `out` holds them as they met.
RunResult runProgramMerged(const std::string& program, const std::vector<std::string>& args);
#endif

}  // namespace fixtures
