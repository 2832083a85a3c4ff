#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

namespace {

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

class UpgradeCli : public testing::Test {
protected:
    fixtures::TempDir dir;
    const std::string grid = dir.file("grid.nc");

    void SetUp() override { fixtures::writeGridFile(grid, fixtures::globalGrid(1)); }

    std::string update(const std::string& name, const std::string& version) {
        fixtures::GridFixture fixture;
        fixture.n = 1;
        fixture.north = 57;  // rows 33 to 50: one dot
        fixture.source = version;
        fixtures::writeGridFile(dir.file(name), fixture);
        return dir.file(name);
    }
};

TEST_F(UpgradeCli, runsTable) {
    const auto a = update("a.001", "1.01"), b = update("b.002", "1.02"), bad = update("b.nc", "1.02");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::string applied = grid + " has been updated to version ";
    const Case cases[] = {
        {{"upgrade", grid, b}, 1, b + "\n", "Please update with version 1.01\n"},
        {{"upgrade", grid, bad}, 1, "", "Invalid update grid file\n"},
        {{"upgrade", grid, dir.file("none.001")}, 2, dir.file("none.001") + "\n",
         "NetCDF error: No such file or directory.\n"},
        {{"upgrade", grid, a, a}, 1,
         a + "\nUpdating . done\n" + applied + "1.01\n" + a + "\nThis update has already been applied\n", ""},
        {{"upgrade", "--pending", grid, b, a}, 0,
         a + " skipped: version 1.01 has already been applied\n" + b + "\nUpdating . done\n" + applied + "1.02\n",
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
TEST_F(UpgradeCli, pendingNeverDropsAnUpdatePastTheVersionLimit) {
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

    EXPECT_EQ(run({"upgrade", grid, v900}).status, 0);
    const auto after = run({"upgrade", "--pending", grid, v901});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.err, "Grid version 10.0 cannot go further: no update can follow it\n");
}

}  // namespace
