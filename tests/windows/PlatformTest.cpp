// What only Windows does, run under Wine: files other programs hold, the
// console handler's removal beside a busy main thread, a folder's flush.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <netcdf.h>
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
#include "platform/windows/WinText.hpp"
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

// Another program's hold on the grid: its sharing mode. The command stops
// before it writes, in the system's words.
TEST_F(HeldGrid, isReportedInTheSystemsWordsAndLeftAsItWas) {
    const std::string a = update("a.001", "1.01");
    struct Case {
        const char* what;
        DWORD access, share;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"open without sharing", GENERIC_READ, 0, {"info", grid}},
        {"open without sharing", GENERIC_READ, 0, {"upgrade", grid, a}},
        {"written, others may only read", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, {"upgrade", grid, a}},
    };
    const std::string text = systemText(ERROR_SHARING_VIOLATION);
    ASSERT_NE(text, "");
    const auto before = fixtures::fileBytes(grid);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << testing::PrintToString(c.args));
        const HANDLE held =
            ::CreateFileW(wide(grid).c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const auto r = run(c.args);
        ::CloseHandle(held);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("NetCDF error: " + text + ".\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Permission denied"), std::string::npos);
        EXPECT_EQ(fixtures::fileBytes(grid), before);
    }
    EXPECT_EQ(run({"upgrade", grid, a}).status, 0);  // once nobody holds it
}

// Codes with a C equivalent keep the C library's text; the others, such as a
// lock held over the bytes read (which Wine does not enforce between
// processes, so no program run shows it), the system's. Both still compare
// equal to the errno condition that callers test.
TEST(SystemErrors, keepTheSystemsTextWhereNoErrnoTellsThemApart) {
    struct Case {
        DWORD code;
        std::errc condition;
        bool systemText;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory, false},
        {ERROR_ACCESS_DENIED, std::errc::permission_denied, false},
        {ERROR_SHARING_VIOLATION, std::errc::permission_denied, true},
        {ERROR_LOCK_VIOLATION, std::errc::permission_denied, true},
        {ERROR_NOT_READY, std::errc::io_error, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::error_code error = platform::win::errorFor(c.code);
        EXPECT_EQ(error, c.condition);
        if (c.systemText)
            EXPECT_EQ(error.message(), systemText(c.code));
        else
            EXPECT_EQ(error.message(), std::make_error_code(c.condition).message());
    }
}

// The console handler marks a temporary file for deletion while the main
// thread goes on writing it through the netCDF library and opening, writing
// and closing other files: no handle of the main thread's is closed under
// it, so no write lands in a file it was not meant for, and the file goes
// with its last handle.
TEST(ConsoleHandler, removesATemporaryFileWithoutClosingTheMainThreadsHandles) {
    fixtures::TempDir dir;
    const std::string temp = dir.file(".talvo-convert-0001.tmp");
    int id = -1, var = -1, dim = -1;
    constexpr int kValues = 60;
    ASSERT_EQ(nc_create(platform::libraryPath(temp).c_str(), NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "n", kValues, &dim), NC_NOERR);
    ASSERT_EQ(nc_def_var(id, "v", NC_INT, 1, &dim, &var), NC_NOERR);
    ASSERT_EQ(nc_enddef(id), NC_NOERR);
    std::optional<platform::TempFileRegistration> registration(std::in_place, temp.c_str());
    ASSERT_TRUE(registration->kept());

    bool removed = false;
    std::thread handler([&] {
        ::Sleep(5);
        removed = platform::win::removeRegisteredTempFiles();
    });
    for (int i = 0; i < kValues; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        ASSERT_EQ(nc_put_var1_int(id, var, &at, &i), NC_NOERR);
        ASSERT_EQ(nc_sync(id), NC_NOERR);
        const std::string other = dir.file("other-" + std::to_string(i));
        const int o = ::_wopen(wide(other).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        ASSERT_GE(o, 0);
        ASSERT_EQ(::_write(o, other.data(), static_cast<unsigned>(other.size())), static_cast<int>(other.size()));
        ::_close(o);
    }
    handler.join();
    EXPECT_TRUE(removed);

    // The library's file still holds every value, and nothing else got them.
    std::vector<int> back(kValues, -1);
    ASSERT_EQ(nc_get_var_int(id, var, back.data()), NC_NOERR);
    for (int i = 0; i < kValues; ++i) EXPECT_EQ(back[static_cast<std::size_t>(i)], i);
    for (int i = 0; i < kValues; ++i) {
        const std::string other = dir.file("other-" + std::to_string(i));
        const auto bytes = fixtures::fileBytes(other);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), other);
    }
    EXPECT_EQ(nc_close(id), NC_NOERR);
    registration.reset();
    EXPECT_FALSE(std::filesystem::exists(platform::fsPath(temp)));
}

// A folder's entries are flushed through its own handle: a rename into it
// lasts before the grid is written. A folder that is not there is an error:
// nothing was flushed.
TEST(FolderSync, flushesAFolderAndSaysWhenThereIsNone) {
    fixtures::TempDir dir;
    EXPECT_FALSE(platform::syncFolder(dir.path().string()));
    const std::error_code missing = platform::syncFolder(dir.file("missing"));
    EXPECT_EQ(missing, std::errc::no_such_file_or_directory) << missing.message();
}

// The backup is written under a temporary name, renamed into place and its
// folder flushed before the grid's window is written.
using BackupFolder = fixtures::SmallGridTest;

TEST_F(BackupFolder, upgradeWithBackupRenamesTheBackupAndThenWritesTheGrid) {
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
