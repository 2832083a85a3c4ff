/*
 * Drives the talvo-grid program as a child process through upgrades with --backup and the undo
 * that follows, and judges it by exit status, printed text and the bytes of the grid file. Each
 * test keeps the grid's bytes from before the upgrade and expects the same bytes once the undo, or
 * the refusal, is over. Backups go to undo newest first, since each takes the grid back by one
 * version. The tests that need a resource limit start the program through /bin/sh.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "support/SmallGrid.hpp"

namespace {

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

using UndoCli = fixtures::SmallGridTest;

TEST_F(UndoCli, backupThenUndoNewestFirstGivesTheGridBack) {
    const auto original = fixtures::fileBytes(grid);
    const auto a = update("a.001", "1.01"), b = update("b.002", "1.02");
    const auto up = run({"upgrade", "--backup", grid, a, b});
    ASSERT_EQ(up.status, 0) << up.err;
    const std::string backupA = grid + ".undo.001", backupB = grid + ".undo.002";
    ASSERT_TRUE(std::filesystem::exists(backupA) && std::filesystem::exists(backupB));
    const auto upgraded = fixtures::fileBytes(grid);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // These run while the grid stands at 1.02 and must leave it there, so they come before the
    // real undo. backupA takes back 1.01: alone it is refused, but the dry run accepts it after
    // backupB, which would bring the grid down to 1.01 first.
    const Case cases[] = {
        {{"undo", grid, backupA}, 1, backupA + "\n",
         "Backup not applied: it takes back version 1.01: the grid must be version 1.01, and it is version 1.02\n"},
        {{"undo", grid, a}, 1, a + "\n",
         "Backup not applied: it is no backup of a grid window (it lacks \"update_version\")\n"},
        {{"undo", grid, dir.file("none.undo.001")}, 2, dir.file("none.undo.001") + "\n",
         "NetCDF error: No such file or directory.\n"},
        {{"undo", "--dry-run", grid, backupB, backupA}, 0,
         backupB + " would take " + grid + " back to version 1.01\n" + backupA + " would take " + grid +
             " back to version 1.00\n",
         ""},
        {{"undo", "--force", grid, backupB}, 64, "", "talvo-grid: undo: unknown option '--force'"},
        {{"undo", grid}, 64, "", "talvo-grid: undo takes a GRID and at least one BACKUP\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Compares just as much of the error text as the case gives, so a case can stop at the
        // line that matters.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(fixtures::fileBytes(grid), upgraded);
    }

    const auto r = run({"undo", grid, backupB, backupA});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, backupB + "\nRestoring . done\n" + grid + " has been taken back to version 1.01\n" + backupA +
                         "\nRestoring . done\n" + grid + " has been taken back to version 1.00\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixtures::fileBytes(grid), original);
}

// Under a file-size limit smaller than the backup: refused before anything is
// written, saying what the backup needs.
// Windows has no fork, file-size limit or POSIX shell for these.
#ifndef _WIN32
namespace {
// Keeps the shell from splitting or expanding a path. The text must hold no single quote, which
// would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }
}  // namespace

TEST_F(UndoCli, noRoomForTheBackupIsRefusedBeforeAnythingIsWritten) {
    const auto original = fixtures::fileBytes(grid);
    const auto a = update("a.001", "1.01");
    // The limit of 2 counts blocks of 512 bytes, which gives the 1024 bytes in the message below.
    // The program inherits it through exec, and the exit status is then the program's own.
    const auto r = fixtures::runProgram(
        "/bin/sh", {"-c", "ulimit -f 2 && exec " + quoted(TALVO_GRID_EXE) + " upgrade --backup " + quoted(grid) +
                              " " + quoted(a)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, a + " is not signed\n");  // the update passed its own checks; the backup is refused
    EXPECT_EQ(r.err, "Update not applied: no room for the backup " + grid +
                         ".undo.001: it needs 5360 bytes (two a node of the window), and this program may write "
                         "files of at most 1024 bytes\n");
    EXPECT_EQ(fixtures::fileBytes(grid), original);
    EXPECT_FALSE(std::filesystem::exists(grid + ".undo.001"));
}

// A long chain of backups holds one descriptor a backup: thirty go back under
// a descriptor limit of 64.
TEST_F(UndoCli, aChainOfThirtyBackupsUnderALowDescriptorLimit) {
    const auto original = fixtures::fileBytes(grid);
    std::vector<std::string> upgrade{"upgrade", "--backup", grid}, backups;
    for (int i = 1; i <= 30; ++i) {
        char name[16], version[8];
        std::snprintf(name, sizeof name, "u.%03d", i);
        std::snprintf(version, sizeof version, "%4.2f", 1.0 + i / 100.0);
        upgrade.push_back(update(name, version));
        // Inserted at the front, so the list ends up newest first, as undo needs it. For i = 7 the
        // update is u.007, its version 1.07, and the backup ends in .undo.007.
        backups.insert(backups.begin(), grid + ".undo." + std::string(name).substr(2));
    }
    // The upgrade runs without the limit, which is meant for the undo alone.
    ASSERT_EQ(run(upgrade).status, 0);
    std::string command = "ulimit -n 64 && exec " + quoted(TALVO_GRID_EXE) + " undo " + quoted(grid);
    for (const auto& b : backups) command += " " + quoted(b);
    const auto r = fixtures::runProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixtures::fileBytes(grid), original);
}
#endif

}  // namespace
