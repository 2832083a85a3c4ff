#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

namespace {

fixtures::GridFixture source() {
    fixtures::GridFixture fixture;
    fixture.floats = true;
    return fixture;
}

TEST(ConvertCli, reportsEachOutcomeByStatusAndStream) {
    // The result line shows the user's decimal separator: make it '.'.
    ::setenv("LC_ALL", "C", 1);
    fixtures::TempDir dir;
    const std::string good = dir.file("good.nc"), bad = dir.file("bad.nc");
    fixtures::writeGridFile(good, source());
    auto shape = source();
    shape.dimCount = 3;
    fixtures::writeGridFile(bad, shape);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"convert", good, "001"}, 0, good + " has been converted to TALVO update file version 1.01\n", ""},
        {{"convert", good, "abc"}, 1, "", "Invalid Version Number\n"},
        {{"convert", bad, "2"}, 1, "", "Incompatible Grid file : Dimensions = 3\n"},
        {{"convert", dir.file("missing.nc"), "3"}, 2, "", "NetCDF error: No such file or directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const auto run = fixtures::runProgram(TALVO_GRID_EXE, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("good.001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.002")));

    const auto usage = fixtures::runProgram(TALVO_GRID_EXE, {"convert", good});
    EXPECT_EQ(usage.status, 64);
    EXPECT_THAT(usage.err, testing::StartsWith("talvo-grid: convert takes SOURCE and NUMBER\nusage:"));
}

// The result line takes the separator of the user's locale; the file keeps '.'.
TEST(ConvertCli, showsTheVersionInTheUsersNumberFormat) {
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : commaLocales)
        if (locale_t probe = ::newlocale(LC_ALL_MASK, name, nullptr)) {
            ::freelocale(probe);
            chosen = name;
            break;
        }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    ::setenv("LC_ALL", chosen, 1);
    fixtures::TempDir dir;
    const std::string good = dir.file("good.nc");
    fixtures::writeGridFile(good, source());
    const auto run = fixtures::runProgram(TALVO_GRID_EXE, {"convert", good, "1"});
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, good + " has been converted to TALVO update file version 1,01\n");
    EXPECT_EQ(fixtures::readGlobalText(dir.file("good.001"), "source"), "1.01");
}

}  // namespace
