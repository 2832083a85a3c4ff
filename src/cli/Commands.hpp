#pragma once
// Sub-commands of talvo-grid. Each returns the process's exit status and may
// raise; main is the one edge that turns an exception into status 2.

#include <span>
#include <stdexcept>
#include <string>

#include "grid/Host.hpp"

namespace cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitError = 2;
inline constexpr int kExitUsage = 64;

// Wrong arguments: the usage text goes to stderr, status 64.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int exitStatus(grid::Outcome outcome);

class ConsoleHost;
using Args = std::span<const std::string>;

int runInfo(ConsoleHost& host, Args args);
int runSample(ConsoleHost& host, Args args);
int runUpgrade(ConsoleHost& host, Args args);
int runConvert(ConsoleHost& host, Args args);
int runDescribe(ConsoleHost& host, Args args);
int runMap(ConsoleHost& host, Args args);
int runUndo(ConsoleHost& host, Args args);
int runHistory(ConsoleHost& host, Args args);
int runCheck(ConsoleHost& host, Args args);
int runPull(ConsoleHost& host, Args args);
int runPublish(ConsoleHost& host, Args args);

}  // namespace cli
