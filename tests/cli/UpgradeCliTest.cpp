/*
 * Checks the upgrade command from the outside: the tests start talvo-grid on a small grid and
 * compare exit status, output, error text and the version or bytes left in the file. Status 0
 * stands for success, 1 for a refused update, 2 for a file that cannot be read and 64 for wrong
 * usage. A refusal has to leave the grid as it was. One test instead runs the upgrade inside the
 * test process, so that it can start a second program in the middle of the copy.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "grid/Upgrade.hpp"
#include "support/Fixtures.hpp"
#include "support/SmallGrid.hpp"
#include "support/RecordingHost.hpp"
#include "support/Run.hpp"

namespace {

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

using UpgradeCli = fixtures::SmallGridTest;

TEST_F(UpgradeCli, runsTable) {
    // bad carries the same version as b and differs in its name, whose ending is no number; that
    // alone must get it refused.
    const auto a = update("a.001", "1.01"), b = update("b.002", "1.02"), bad = update("b.nc", "1.02");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::string applied = grid + " has been updated to version ";
    // The cases share one grid, so their order counts. The first four leave it at 1.00, the fifth
    // takes it to 1.02, and the sixth finds both updates applied already. With --pending the files
    // are given as b, a and handled in version order, a before b.
    const Case cases[] = {
        {{"upgrade", grid, b}, 1, b + "\n", "Please update with version 1.01\n"},
        {{"upgrade", grid, bad}, 1, bad + "\n", "Invalid update grid file\n"},
        {{"upgrade", grid, dir.file("none.001")}, 2, dir.file("none.001") + "\n",
         "NetCDF error: No such file or directory.\n"},
        // The whole series is planned first: the second a.001 refuses it before anything is written.
        {{"upgrade", grid, a, a}, 1, a + " is not signed\n" + a + "\nThis update has already been applied\n", ""},
        {{"upgrade", "--pending", grid, b, a}, 0,
         a + " is not signed\n" + b + " is not signed\n" + a + "\nUpdating . done\n" + applied + "1.01\n" + b +
             "\nUpdating . done\n" + applied + "1.02\n",
         ""},
        {{"upgrade", "--pending", grid, b, a}, 0,
         a + " skipped: version 1.01 has already been applied\n" + b + " skipped: version 1.02 has already been applied\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.02");
}

TEST_F(UpgradeCli, usageErrors) {
    // No grid, a grid without an update, and the same with an option: each stops at the usage
    // text, with nothing on standard output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"upgrade"},
                                                 std::vector<std::string>{"upgrade", grid},
                                                 std::vector<std::string>{"upgrade", "--pending", grid}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto r = run(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("usage: talvo-grid"), std::string::npos);
    }
}

// Updates 900 to 909 all read 10.0: a second one is never taken as applied.
// The shell's conventions: an unknown option is a usage error, never a file
// name; "--" ends the options, so a file named "-g.nc" can still be named.
TEST_F(UpgradeCli, optionsFollowTheShellsConventions) {
    const auto a = update("a.001", "1.01");
    const auto bytes = fixtures::fileBytes(grid);
    // Covers an unknown option before and after the grid, a value given to an option that takes
    // none, and options that belong to no such command. The error line must name the command,
    // args[0].
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"upgrade", "--dry", grid, a}, {"upgrade", grid, "-x", a},
          {"upgrade", "--pending=yes", grid, a}, {"info", "--pending", grid}, {"convert", "-v", a, "2"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 64) << args[1];
        EXPECT_EQ(r.err.rfind("talvo-grid: " + args[0] + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: talvo-grid"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(fixtures::fileBytes(grid), bytes);

    const std::string dashed = dir.file("-g.nc");
    std::filesystem::copy_file(grid, dashed);
    // The file has to be named by its bare "-g.nc", since a full path would not begin with a dash,
    // so the child must start in that folder. The working directory belongs to the whole test
    // process and is put back before the remaining checks.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(run({"info", "--", "-g.nc"}).out, "-g.nc is version : 1.00\n");
    const auto r = run({"upgrade", "--pending", "--", "-g.nc", a});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixtures::readGlobalText(dashed, "source"), "1.01");
}

TEST_F(UpgradeCli, pendingNeverDropsAnUpdatePastTheVersionLimit) {
    // 9.99 is the version of update 899, so 900 is next. 901 and 902 read 10.0 as well, and a plan
    // that went by version alone would take them for 900 and skip them; the whole run is refused
    // instead.
    fixtures::GridFixture at999 = fixtures::globalGrid(1);
    at999.source = "9.99";
    fixtures::writeGridFile(grid, at999);
    const auto v900 = update("v900.900", "10.0"), v901 = update("v901.901", "10.0"), v902 = update("v902.902", "10.0");
    const auto bytes = fixtures::fileBytes(grid);
    const auto r = run({"upgrade", "--pending", grid, v900, v901, v902});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, v901 + " cannot be applied: its version 10.0 is also that of " + v900 + "\n");
    EXPECT_EQ(fixtures::fileBytes(grid), bytes);

    // With 900 applied the grid itself reads 10.0, the same as 901. That must end in a refusal,
    // not in "already been applied".
    EXPECT_EQ(run({"upgrade", grid, v900}).status, 0);
    const auto after = run({"upgrade", "--pending", grid, v901});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.err, "Grid version 10.0 cannot go further: no update can follow it\n");
}

// Two programs on one grid: while this process copies, a second talvo-grid is
// refused at once and writes nothing; the grid ends as one upgrade makes it.
TEST_F(UpgradeCli, secondUpgradeOfTheSameGridIsRefusedWhileOneRuns) {
    const auto a = update("a.001", "1.01");
    // This update is also 1.01 but has another window and another value, so had any of it been
    // written, the grid would differ from the straight copy at the end.
    fixtures::GridFixture other;
    other.n = 1;
    other.north = 57;
    other.source = "1.01";
    other.value = [](int, int) { return 77; };
    const std::string b = dir.file("b.001");
    fixtures::writeGridFile(b, other);
    const std::string straight = dir.file("straight.nc");
    std::filesystem::copy_file(grid, straight);
    ASSERT_EQ(run({"upgrade", straight, a}).status, 0);

    std::vector<fixtures::RunResult> second;
    grid::UpgradeSeams seams;
    // Called from inside upgradeGrid while it is still copying. The first call starts the second
    // program and waits for it to end; later calls return at once, so there is a single rival run.
    seams.afterRow = [&](std::uint16_t) {
        if (!second.empty()) return;
        const auto before = fixtures::fileBytes(grid);
        second.push_back(run({"upgrade", grid, b}));
        EXPECT_EQ(fixtures::fileBytes(grid), before);
    };
    fixtures::RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::upgradeGrid(host, record, grid, a, seams), grid::Outcome::Done);

    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, 1);
    EXPECT_EQ(second[0].out, "");
    EXPECT_EQ(second[0].err, grid + " is being updated by another program\n");
    EXPECT_EQ(fixtures::fileBytes(grid), fixtures::fileBytes(straight));
    // The lock ends with the command.
    EXPECT_EQ(run({"upgrade", grid, update("c.002", "1.02")}).status, 0);
}

}  // namespace

namespace {

#ifndef _WIN32
// A plan holds a few update files open, not all: hundreds of updates go
// through under a descriptor limit far below their number.
TEST_F(UpgradeCli, pendingPlanOfHundredsOfUpdatesUnderALowDescriptorLimit) {
    constexpr int kUpdates = 400;
    // With sh -c the first argument after the command text becomes $0 and the rest "$@", so the
    // program and its 400 paths reach exec without any quoting.
    std::vector<std::string> args{"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", TALVO_GRID_EXE, "upgrade", "--pending",
                                  grid};
    // Counts down so that the files are given newest first and --pending has to put them in order.
    // Versions run from 1.01 for i = 1 to 5.00 for i = 400.
    for (int i = kUpdates; i >= 1; --i) {
        char name[16], version[16];
        std::snprintf(name, sizeof name, "u.%03d", i);
        std::snprintf(version, sizeof version, "%4.2f", (i + 100) / 100.0);
        fixtures::GridFixture u;
        u.n = 1;
        // Keeps each one-degree window between -150 and 150: i = 400 gives 100 - 150 = -50.
        u.west = i % 300 - 150;
        u.east = u.west + 1;
        u.south = 10;
        u.north = 11;
        u.source = version;
        fixtures::writeGridFile(dir.file(name), u);
        args.push_back(dir.file(name));
    }
    const auto r = fixtures::runProgram("/bin/sh", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "5.00");
}
#endif

// The next update of a series follows the version text as the grid stores
// it, not as it was read: "100e-2" reads 1.00 and is stored as 1.01.
TEST_F(UpgradeCli, seriesFollowsTheStoredVersionText) {
    fixtures::GridFixture g = fixtures::globalGrid(1);
    g.source = "100e-2";
    fixtures::writeGridFile(grid, g);
    const auto a = update("a.001", "1.01"), b = update("b.002", "1.02");
    // Both go in one run, so b is accepted only if the version that a leaves behind counts as
    // 1.01.
    const auto r = run({"upgrade", grid, a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.02");
}

}  // namespace
