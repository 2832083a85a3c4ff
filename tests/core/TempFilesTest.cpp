/*
 * Checks that a file registered for removal is gone once a signal or console event has ended the
 * program, and that one whose registration was released stays. The ending kills a process, so it
 * happens in a child while the parent waits, reads the exit status and then looks for the files.
 * On POSIX the child is a fork; on Windows the test program starts itself again, and an
 * environment variable tells the second copy which file to hold.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <netcdf.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/TempFiles.hpp"
#ifdef _WIN32
#include "platform/UserFile.hpp"
#include "platform/windows/TempFileRemoval.hpp"
#endif
#include "support/Fixtures.hpp"

namespace {

#ifdef _WIN32
// The child: holds the file open as the netCDF library holds a file it
// writes, registers it, and gets the console event that ends the program.
const bool g_child = [] {
    // Runs while globals are initialised, before main, so the second copy ends here without
    // running a test. Unset or empty means an ordinary run; the parent empties the variable again
    // once the child is started.
    const char* path = std::getenv("TALVO_TEMPFILES_CHILD");
    if (path == nullptr || *path == '\0') return false;
    int id = -1;
    // 3 here and 4 below differ from STATUS_CONTROL_C_EXIT, so a failed create or a handler that
    // returns shows up in the parent's status check.
    if (nc_create(platform::libraryPath(path).c_str(), NC_CLOBBER, &id) != NC_NOERR) ::ExitProcess(3);
    platform::installTempFileCleanup();
    static platform::TempFileRegistration keep(path);
    { const platform::TempFileRegistration brief((std::string(path) + ".released").c_str()); }
    platform::win::consoleEventHandler(CTRL_C_EVENT);
    ::ExitProcess(4);  // not reached: the handler ends the process
}();

TEST(TempFiles, consoleEventRemovesARegisteredFileTheLibraryHoldsOpenAndEndsTheProgram) {
    fixtures::TempDir dir;
    const std::string registered = dir.file("registered.tmp"), released = registered + ".released";
    fixtures::writeBytes(registered, {'x'});
    fixtures::writeBytes(released, {'y'});
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    fixtures::setEnvironment("TALVO_TEMPFILES_CHILD", registered.c_str());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into its command line, so it gets a modifiable buffer; the quotes
    // keep a path with blanks in one piece.
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    const bool started =
        ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child);
    fixtures::setEnvironment("TALVO_TEMPFILES_CHILD", "");
    ASSERT_TRUE(started);
    ASSERT_EQ(::WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    DWORD status = 99;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_FALSE(std::filesystem::exists(registered));
    EXPECT_TRUE(std::filesystem::exists(released));
}
#else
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
        // Neither way out of this block unwinds the stack, so the child's copy of dir never
        // deletes the folder the parent is about to inspect.
        if (child == 0) {
            platform::installTempFileCleanup();
            const platform::TempFileRegistration keep(registered.c_str());
            { const platform::TempFileRegistration brief(released.c_str()); }
            ::raise(sig);
            ::_exit(0);  // not reached: the signal ends the child
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Removing the file and then exiting normally would not do: the parent must see death by
        // the signal itself.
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
    // Status 7 comes only from the statement after raise, so it proves the child outlived SIGINT.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_TRUE(std::filesystem::exists(registered));
}
#endif

}  // namespace
