#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

fixtures::RunResult talvoGrid(const std::vector<std::string>& args) {
    return fixtures::runProgram(TALVO_GRID_EXE, args);
}

}  // namespace

TEST(Cli, infoReportsOnStdoutAndRefusalsOnStderr) {
    fixtures::TempDir dir;
    fixtures::GridFixture grid = fixtures::globalGrid(1);
    grid.source = "1.03";
    fixtures::writeGridFile(dir.file("grid.nc"), grid);
    fixtures::GridFixture three = grid;
    three.dimCount = 3;
    fixtures::writeGridFile(dir.file("three.nc"), three);
    fixtures::writeBytes(dir.file("junk.nc"), std::vector<char>(10, 'x'));

    struct Case { std::vector<std::string> args; int status; std::string out; std::string err; };
    const Case cases[] = {
        {{"info", dir.file("grid.nc")}, 0, dir.file("grid.nc") + " is version : 1.03\n", ""},
        {{"info", dir.file("three.nc")}, 1, "", "Not TALVO Grid file : Dimensions = 3\n"},
        // Errors get the error box's full stop.
        {{"info", dir.file("junk.nc")}, 2, "", "NetCDF error: NetCDF: Unknown file format.\n"},
        {{"info", dir.file("none.nc")}, 2, "", "NetCDF error: No such file or directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = talvoGrid(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Cli, usageErrorsExitWith64) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"info"}, {"info", "a", "b"}, {"sample"}}) {
        const auto r = talvoGrid(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_THAT(r.err, HasSubstr("usage: talvo-grid info GRID"));
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, sampleWritesAGridThatInfoAccepts) {
    fixtures::TempDir dir;
    const auto folder = dir.file("demo");
    const auto r = talvoGrid({"sample", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, folder + "/grid.nc\n" + folder + "/src-a.nc\n" + folder + "/src-b.nc\n");
    const auto info = talvoGrid({"info", folder + "/grid.nc"});
    EXPECT_EQ(info.out, folder + "/grid.nc is version : 1.00\n");
    const auto z = fixtures::readShorts(folder + "/grid.nc", 5);
    EXPECT_EQ(z.size(), 1441u * 721u);
    const auto range = fixtures::readShorts(folder + "/grid.nc", 2);
    EXPECT_LT(range[0], 0);  // depths and heights both present
    EXPECT_GT(range[1], 0);
}
