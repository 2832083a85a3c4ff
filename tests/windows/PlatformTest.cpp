// What only Windows does, run under Wine: files other programs hold, the
// console handler's removal beside a busy main thread, a folder's flush.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSync.hpp"
#include "platform/TempFiles.hpp"
#include "platform/UserFile.hpp"
#include "platform/windows/TempFileRemoval.hpp"
#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "support/SmallGrid.hpp"

namespace {

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

std::wstring wide(const std::string& utf8) { return platform::fsPath(utf8).wstring(); }

// The system's text for a code, as the program's messages end it (no full stop, no line end).
std::string systemText(DWORD code) {
    char text[512] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          text, sizeof text, nullptr);
    std::string out(text, length);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

using HeldGrid = fixtures::SmallGridTest;

// Another program's hold on the grid: its sharing mode, or a lock over its
// header. The command stops before it writes, in the system's words.
TEST_F(HeldGrid, isReportedInTheSystemsWordsAndLeftAsItWas) {
    const std::string a = update("a.001", "1.01");
    struct Case {
        const char* what;
        DWORD access, share;
        bool lockHeader;
        std::vector<std::string> args;
        DWORD code;
    };
    const Case cases[] = {
        {"open without sharing", GENERIC_READ, 0, false, {"info", grid}, ERROR_SHARING_VIOLATION},
        {"open without sharing", GENERIC_READ, 0, false, {"upgrade", grid, a}, ERROR_SHARING_VIOLATION},
        {"written, others may only read", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false, {"upgrade", grid, a},
         ERROR_SHARING_VIOLATION},
        {"header locked", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, {"info", grid},
         ERROR_LOCK_VIOLATION},
    };
    const auto before = fixtures::fileBytes(grid);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << testing::PrintToString(c.args));
        const HANDLE held =
            ::CreateFileW(wide(grid).c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        OVERLAPPED start{};
        if (c.lockHeader) ASSERT_TRUE(::LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 4096, 0, &start));
        const auto r = run(c.args);
        if (c.lockHeader) ::UnlockFileEx(held, 0, 4096, 0, &start);
        ::CloseHandle(held);
        EXPECT_EQ(r.status, 2);
        const std::string text = systemText(c.code);
        EXPECT_NE(text, "");
        EXPECT_NE(r.err.find("NetCDF error: " + text + ".\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Permission denied"), std::string::npos);
        EXPECT_EQ(fixtures::fileBytes(grid), before);
    }
    EXPECT_EQ(run({"upgrade", grid, a}).status, 0);  // once nobody holds it
}

// The console handler marks a temporary file for deletion while the main
// thread goes on opening, writing and closing other files and writing the
// temporary one: no handle of the main thread's is closed under it, so no
// write lands in a file it was not meant for, and the file goes with its
// last handle.
TEST(ConsoleHandler, removesATemporaryFileWithoutClosingTheMainThreadsHandles) {
    fixtures::TempDir dir;
    const std::string temp = dir.file(".talvo-convert-0001.tmp");
    // As the netCDF library opens the file it writes.
    const int fd = ::_wopen(wide(temp).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    std::optional<platform::TempFileRegistration> registration(std::in_place, temp.c_str());
    ASSERT_TRUE(registration->kept());

    bool removed = false;
    std::thread handler([&] {
        ::Sleep(5);
        removed = platform::win::removeRegisteredTempFiles();
    });
    std::string written;
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        const std::string mark = "temp " + std::to_string(i) + ";";
        ASSERT_EQ(::_write(fd, mark.data(), static_cast<unsigned>(mark.size())), static_cast<int>(mark.size()));
        written += mark;
        const std::string other = dir.file("other-" + std::to_string(i));
        const int o = ::_wopen(wide(other).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        ASSERT_GE(o, 0);
        ASSERT_EQ(::_write(o, other.data(), static_cast<unsigned>(other.size())), static_cast<int>(other.size()));
        ::_close(o);
    }
    handler.join();
    EXPECT_TRUE(removed);

    // The temporary file still takes the main thread's writes, and holds all of them.
    ASSERT_EQ(::_write(fd, "end", 3), 3);
    written += "end";
    std::string back(written.size() + 16, '\0');
    ASSERT_EQ(::_lseek(fd, 0, SEEK_SET), 0);
    back.resize(static_cast<std::size_t>(::_read(fd, back.data(), static_cast<unsigned>(back.size()))));
    EXPECT_EQ(back, written);
    for (int i = 0; i < kFiles; ++i) {
        const std::string other = dir.file("other-" + std::to_string(i));
        const auto bytes = fixtures::fileBytes(other);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), other);
    }
    // A file marked so cannot be renamed into place any more.
    EXPECT_FALSE(::MoveFileExW(wide(temp).c_str(), wide(dir.file("final.001")).c_str(), 0));

    ::_close(fd);
    registration.reset();
    EXPECT_FALSE(std::filesystem::exists(platform::fsPath(temp)));
    EXPECT_FALSE(std::filesystem::exists(platform::fsPath(dir.file("final.001"))));
}

// A folder's entries are flushed through its own handle: a rename into it
// lasts before the grid is written. A name that is no folder is an error.
TEST(FolderSync, flushesAFolderAndSaysWhenThereIsNone) {
    fixtures::TempDir dir;
    EXPECT_FALSE(platform::syncFolder(dir.path().string()));
    const std::error_code missing = platform::syncFolder(dir.file("missing"));
    EXPECT_EQ(missing, std::errc::no_such_file_or_directory) << missing.message();
}

// The backup is written under a temporary name, renamed into place and its
// folder flushed before the grid's window is written.
TEST_F(HeldGrid, upgradeWithBackupRenamesTheBackupAndThenWritesTheGrid) {
    const auto before = fixtures::fileBytes(grid);
    const auto r = run({"upgrade", "--backup", grid, update("a.001", "1.01")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.01");
    EXPECT_TRUE(std::filesystem::exists(platform::fsPath(grid + ".undo.001")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    ASSERT_EQ(run({"undo", grid, grid + ".undo.001"}).status, 0);
    EXPECT_EQ(fixtures::fileBytes(grid), before);
}

}  // namespace
