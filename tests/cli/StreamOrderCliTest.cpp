#include <gtest/gtest.h>

#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "support/SmallGrid.hpp"

namespace {

struct Seen {
    int status = -1;
    std::string text;  // stdout and stderr as they met
};

#ifdef _WIN32
// Both streams into one file, as `>log 2>&1` would have them.
Seen runIntoOnePipe(const std::vector<std::string>& args) {
    const auto run = fixtures::runProgramMerged(TALVO_GRID_EXE, args);
    return {run.status, run.out};
}
#else
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Both streams into one pipe, as `>log 2>&1` or `| less` would have them.
Seen runIntoOnePipe(const std::vector<std::string>& args) {
    std::string command = quote(TALVO_GRID_EXE);
    for (const auto& a : args) command += " " + quote(a);
    command += " 2>&1 </dev/null";
    Seen seen;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return seen;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) seen.text.append(buffer, got);
    const int raw = ::pclose(pipe);
    seen.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return seen;
}

// Both streams on one pseudo-terminal, as in an interactive shell. The
// terminal turns each "\n" into "\r\n".
Seen runInTerminal(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(TALVO_GRID_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    Seen seen;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return seen;
    if (child == 0) {
        ::execv(TALVO_GRID_EXE, argv.data());
        ::_exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            seen.text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed its side
        }
    }
    ::close(terminal);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    seen.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return seen;
}
#endif

using StreamOrder = fixtures::SmallGridTest;

// Each line is whole and in its place: the update's path before the box text
// that refuses it, the path before the error that ends the command.
TEST_F(StreamOrder, linesAndBoxTextsComeInTheOrderTheyHappen) {
    const auto next = update("u.002", "1.02"), missing = dir.file("none.001");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string seen;  // with "\n" as the pipe has it
    };
    const Case cases[] = {
        {{"upgrade", grid, next}, 1, next + "\nPlease update with version 1.01\n"},
        {{"upgrade", grid, missing}, 2, missing + "\nNetCDF error: No such file or directory.\n"},
        {{"convert", grid, "abc"}, 1, "Invalid Version Number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Seen piped = runIntoOnePipe(c.args);
        EXPECT_EQ(piped.status, c.status);
        EXPECT_EQ(piped.text, c.seen);

#ifndef _WIN32  // no pseudo-terminal to run it on under Wine
        const Seen shown = runInTerminal(c.args);
        EXPECT_EQ(shown.status, c.status);
        std::string onTerminal;
        for (char ch : c.seen) onTerminal += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(shown.text, onTerminal);
#endif
    }
}

// On a terminal the progress line is redrawn in place; in a pipe it appears
// once, in its last form.
TEST_F(StreamOrder, progressLineIsRedrawnOnATerminalAndFinalInAPipe) {
    const auto first = update("a.001", "1.01");
    const std::string done = grid + " has been updated to version 1.01";
#ifndef _WIN32
    const Seen shown = runInTerminal({"upgrade", grid, first});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.text, first + " is not signed\r\n" + first +
                              "\r\nUpdating \rUpdating .\x1b[K\rUpdating . done\x1b[K\r\n" + done + "\r\n");
#endif

    fixtures::writeGridFile(grid, fixtures::globalGrid(1));
    const Seen piped = runIntoOnePipe({"upgrade", grid, first});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.text, first + " is not signed\n" + first + "\nUpdating . done\n" + done + "\n");
}

}  // namespace
