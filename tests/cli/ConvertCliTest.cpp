/*
 * Runs talvo-grid convert as a separate process and checks its status, its two output streams and
 * the files it leaves behind. Each test writes its sources into a fresh TempDir, mostly copies of
 * one valid floating-point grid with a single aspect changed, so that a refusal points to that
 * aspect. LC_ALL is set in the test process and shapes the number in the result line, so tests
 * that compare that line set it first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

namespace {

// The valid input for convert, which the tests take as it is or alter in a copy.
fixtures::GridFixture source() {
    fixtures::GridFixture fixture;
    fixture.floats = true;
    return fixture;
}

TEST(ConvertCli, reportsEachOutcomeByStatusAndStream) {
    // The result line shows the user's decimal separator: make it '.'.
    fixtures::setEnvironment("LC_ALL", "C");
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
    // Update number n stands for version 1 + n / 100, so 001 gives 1.01. The numbers differ from
    // case to case, so each output file would have a name of its own.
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
    // The output lies beside its source under the same stem: good.nc with 001 becomes good.001.
    // The refused bad.nc with number 2 would have become bad.002.
    EXPECT_TRUE(std::filesystem::exists(dir.file("good.001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.002")));

    const auto usage = fixtures::runProgram(TALVO_GRID_EXE, {"convert", good});
    EXPECT_EQ(usage.status, 64);
    // Wrong usage names the mistake first and prints the usage after it.
    EXPECT_THAT(usage.err, testing::StartsWith("talvo-grid: convert takes SOURCE and NUMBER\nusage:"));
}

// The result line takes the separator of the user's locale; the file keeps '.'.
// Windows takes the number format from the user's regional settings, not from LC_ALL.
#ifndef _WIN32
TEST(ConvertCli, showsTheVersionInTheUsersNumberFormat) {
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
    const char* chosen = nullptr;
    // newlocale returns null for a locale that is not installed. The probe is freed at once, as
    // only the name is needed: the program loads the locale itself from LC_ALL.
    for (const char* name : commaLocales)
        if (locale_t probe = ::newlocale(LC_ALL_MASK, name, nullptr)) {
            ::freelocale(probe);
            chosen = name;
            break;
        }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    fixtures::setEnvironment("LC_ALL", chosen);
    fixtures::TempDir dir;
    const std::string good = dir.file("good.nc");
    fixtures::writeGridFile(good, source());
    const auto run = fixtures::runProgram(TALVO_GRID_EXE, {"convert", good, "1"});
    // Put back as soon as the program has ended and before any check, so that later tests in this
    // process do not inherit the comma.
    fixtures::setEnvironment("LC_ALL", "C");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, good + " has been converted to TALVO update file version 1,01\n");
    EXPECT_EQ(fixtures::readGlobalText(dir.file("good.001"), "source"), "1.01");
}
#endif

// A set, because a directory is listed in no fixed order and the tests compare whole folders.
std::set<std::string> namesIn(const fixtures::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// The commands that once reported success, or a library error, for an update
// no upgrade can use.
TEST(ConvertCli, refusesWhatNoUpgradeCouldApply) {
    fixtures::setEnvironment("LC_ALL", "C");
    fixtures::TempDir dir;
    auto doubles = source();
    doubles.floats = false;
    doubles.doubles = true;
    // Exactly one value is infinite and the others are 7, so the result line must count one value,
    // in the singular.
    doubles.value = [](int row, int col) { return row == 2940 && col == 11400 ? std::numeric_limits<double>::infinity() : 7.0; };
    fixtures::writeGridFile(dir.file("doubles.nc"), doubles);
    auto reversed = source();
    // x_range runs from 12 down to 10. No values are written, as the refusal rests on the edges.
    reversed.west = 12, reversed.east = 10, reversed.xysize = 7381, reversed.writeValues = false;
    fixtures::writeGridFile(dir.file("reversed.nc"), reversed);
    auto circle = source();
    // Equal edges count as a whole turn: the message gives the window 361 columns, while each row
    // holds one value.
    circle.n = 1, circle.west = circle.east = 10;
    fixtures::writeGridFile(dir.file("circle.nc"), circle);
    fixtures::writeGridFile(dir.file("good.nc"), source());

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
        std::set<std::string> files;  // the folder afterwards, besides the sources
    };
    const std::string converted = " has been converted to TALVO update file version ";
    // The last case is the first number past the limit. 899 gives 9.99, which fits in four
    // characters; 900 gives 10.00, stored as 10.0, and 901 with 10.01 would be stored the same
    // way.
    const Case cases[] = {
        {{"convert", dir.file("doubles.nc"), "1"}, 0,
         dir.file("doubles.nc") + converted + "1.01\n1 value was written as 0: not a number or outside -32768 to 32767\n",
         "", {"doubles.001", "doubles.001.sha256"}},
        {{"convert", dir.file("reversed.nc"), "2"}, 1, "",
         "Incompatible Grid file : its window, x_range 12 to 10 and y_range 40 to 41, has reversed edges\n", {}},
        {{"convert", dir.file("circle.nc"), "3"}, 1, "",
         "Incompatible Grid file : its rows hold 1 values, its window 361 columns\n", {}},
        {{"convert", dir.file("good.nc"), "900"}, 1, "",
         "Update number 900 is too high: its version 10.00 would be stored as 10.0, which does not tell it from its "
         "neighbours; the highest number is 899\n",
         {}},
    };
    // Listed after the last source is written and before the first run, so anything beyond it
    // comes from convert.
    const std::set<std::string> sources = namesIn(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const auto run = fixtures::runProgram(TALVO_GRID_EXE, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        std::set<std::string> expected = sources;
        expected.insert(c.files.begin(), c.files.end());
        // Equality catches both a missing checksum file and a leftover temporary one; for a
        // refusal, whose files set is empty, the folder must be just as it was.
        EXPECT_EQ(namesIn(dir), expected);
        // The next case compares with the sources alone, so this one's output has to go.
        for (const auto& name : c.files) std::filesystem::remove(dir.file(name));
    }
}

// A file-size limit makes the writes fail (the signal it raises is ignored):
// an error, no temporary file, the earlier update untouched.
// Windows has no limit on the size of a process's files.
#ifndef _WIN32
TEST(ConvertCli, aFileSizeLimitEndsInTheErrorPathAndLeavesNothing) {
    fixtures::TempDir dir;
    fixtures::writeGridFile(dir.file("w.nc"), source());  // an update of about 15 KB
    const std::vector<char> earlier = {'o', 'l', 'd'};
    fixtures::writeBytes(dir.file("w.001"), earlier);
    // The limit of 4 blocks is a few KB at most, well below the 15 KB update. With exec the
    // program takes the shell's place, keeping the limit and returning its own status.
    const std::string command = "ulimit -f 4; exec '" + std::string(TALVO_GRID_EXE) + "' convert '" + dir.file("w.nc") + "' 1";
    const auto run = fixtures::runProgram("/bin/sh", {"-c", command});
    // If the signal were not ignored it would kill the program, and neither status 2 nor the
    // message below would appear.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, testing::HasSubstr("File too large"));
    // No checksum file and no temporary file, just the source and the earlier update, whose three
    // bytes are compared next.
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc", "w.001"}));
    EXPECT_EQ(fixtures::fileBytes(dir.file("w.001")), earlier);
}
#endif

}  // namespace
