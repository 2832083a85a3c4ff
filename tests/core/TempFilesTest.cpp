#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/posix/TempFiles.hpp"
#include "support/Fixtures.hpp"

namespace {

// In a child process: registers `kept` for good and `released` for a while,
// then ends by the signal. The child's registrations are its own.
TEST(TempFiles, aSignalThatEndsTheProgramRemovesTheRegisteredFilesFirst) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        fixtures::TempDir dir;
        const std::string registered = dir.file("registered.tmp"), released = dir.file("released.tmp");
        fixtures::writeBytes(registered, {'x'});
        fixtures::writeBytes(released, {'y'});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::installTempFileCleanup();
            const platform::TempFileRegistration keep(registered.c_str());
            { const platform::TempFileRegistration brief(released.c_str()); }
            ::raise(sig);
            ::_exit(0);  // not reached: the signal ends the child
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_FALSE(std::filesystem::exists(registered));
        EXPECT_TRUE(std::filesystem::exists(released));
    }
}

// A signal ignored by whoever started the program stays ignored.
TEST(TempFiles, leavesAnIgnoredSignalIgnored) {
    fixtures::TempDir dir;
    const std::string registered = dir.file("registered.tmp");
    fixtures::writeBytes(registered, {'x'});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGINT, SIG_IGN);
        platform::installTempFileCleanup();
        const platform::TempFileRegistration keep(registered.c_str());
        ::raise(SIGINT);
        ::_exit(7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_TRUE(std::filesystem::exists(registered));
}

}  // namespace
