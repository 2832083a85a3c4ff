/*
 * Runs the built talvo-grid, and talvo-upgrade where the build names it, as separate processes and
 * checks what a shell user sees: exit status, standard output and standard error. The expected
 * statuses are 0 for done, 1 for a refusal, 2 for an error and 64 for wrong usage. Tests that need
 * files make them in a TempDir of their own, either with the fixtures or with the program's own
 * sample command, whose output then feeds info, convert and upgrade.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "VersionBlock.h"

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
    // A copy of the good grid that differs in the dimension count alone, so the refusal can have
    // no other cause.
    three.dimCount = 3;
    fixtures::writeGridFile(dir.file("three.nc"), three);
    // Ten bytes of x exist but are no NetCDF file, which gives the library's format error; none.nc
    // is never written and gives the system's error instead.
    fixtures::writeBytes(dir.file("junk.nc"), std::vector<char>(10, 'x'));

    // out and err hold the whole text of each stream and are compared for equality, so a refusal
    // that also printed something on standard output would fail.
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
    // In turn: no command, an unknown one, info with too few and with too many arguments, and
    // sample without its folder.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"info"}, {"info", "a", "b"}, {"sample"}}) {
        const auto r = talvoGrid(args);
        EXPECT_EQ(r.status, 64);
        // Searched for anywhere in the text, since a line that says what was wrong may stand
        // before the usage.
        EXPECT_THAT(r.err, HasSubstr("usage: talvo-grid info GRID"));
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, helpAndVersionAnswerOnStdout) {
    for (const char* option : {"--help", "-h"}) {
        const auto r = talvoGrid({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, StartsWith("usage: talvo-grid info GRID\n"));
        // The line break and two spaces in front tie each command to the start of its own line in
        // the help, so a mention of it inside a sentence does not count.
        for (const char* line : {"\n  info ", "\n  upgrade ", "\n  convert ", "\n  sample ", "\n  --pending ",
                                 "Exit status: 0 done, 1 refused, 2 error, 64 usage error.\n", "man talvo-grid\n"})
            EXPECT_THAT(r.out, HasSubstr(line));
    }
    // The version the About box shows.
    const std::string version = std::string("(TALVO MZ Grid Upgrade) ") + versionblock::kVersion + "\n";
    // The product name is spelled out in the expected text while the number comes from the version
    // block, so a new version needs no change here but a new product name does.
    const auto r = talvoGrid({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith("talvo-grid " + version));
#ifdef TALVO_UPGRADE_EXE
    // Answered before the window system is asked for: xcb without a display
    // would end the program. Windows has no such variables; it must answer
    // on the handles it was given, windowed program though it is.
    const auto noDisplay = [](const char* option) {
#ifdef _WIN32
        return fixtures::runProgram(TALVO_UPGRADE_EXE, {option});
#else
        return fixtures::runProgram("env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                                            TALVO_UPGRADE_EXE, option});
#endif
    };
    // Holds main to its order: the options are answered before QApplication is built. With the xcb
    // platform forced and both display variables removed, building it first would end the program
    // with another status.
    const auto app = noDisplay("--version");
    EXPECT_EQ(app.status, 0) << app.err;
    EXPECT_THAT(app.out, StartsWith("talvo-upgrade " + version));
    const auto help = noDisplay("--help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_THAT(help.out, StartsWith("usage: talvo-upgrade [/KESH]\n"));
    EXPECT_THAT(help.out, HasSubstr("man talvo-upgrade\n"));
#endif
}

TEST(Cli, sampleWritesAGridThatInfoAccepts) {
    fixtures::TempDir dir;
    const auto folder = dir.file("demo");
    const auto r = talvoGrid({"sample", folder});
    // Stops the test here on failure, since everything below reads the files that sample writes.
    ASSERT_EQ(r.status, 0) << r.err;
    // The three paths, one to a line and in this order, are the whole output, so a script can read
    // them.
    EXPECT_EQ(r.out, folder + "/grid.nc\n" + folder + "/src-a.nc\n" + folder + "/src-b.nc\n");
    const auto info = talvoGrid({"info", folder + "/grid.nc"});
    EXPECT_EQ(info.out, folder + "/grid.nc is version : 1.00\n");
    const auto z = fixtures::readShorts(folder + "/grid.nc", 5);
    EXPECT_EQ(z.size(), 1441u * 721u);
    const auto range = fixtures::readShorts(folder + "/grid.nc", 2);
    // range holds the lowest value, then the highest.
    EXPECT_LT(range[0], 0);  // depths and heights both present
    EXPECT_GT(range[1], 0);
}

// Arguments that are not ASCII reach the program whole (on Windows from the
// wide command line) and name the files it opens and creates.
TEST(Cli, namesThatAreNotAsciiWorkAsArguments) {
    fixtures::TempDir dir;
    const std::u8string name = u8"Grönland-Ωμέγα-東京";
    // Built from a u8 literal through path, so the name is read as UTF-8 whatever the compiler's
    // narrow encoding is; string() then gives the narrow form that the argument list takes.
    const std::string folder = (dir.path() / std::filesystem::path(name)).string();
    const auto sample = talvoGrid({"sample", folder});
    EXPECT_EQ(sample.status, 0) << sample.err;
    // convert names its output after the source, with the number as a three-digit extension:
    // src-a.nc and 1 give src-a.001. Applying that update takes the sample grid from version 1.00
    // to 1.01, which info reports at the end.
    const std::string grid = folder + "/grid.nc", update = folder + "/src-a.001";
    EXPECT_EQ(talvoGrid({"convert", folder + "/src-a.nc", "1"}).status, 0);
    const auto upgrade = talvoGrid({"upgrade", grid, update});
    EXPECT_EQ(upgrade.status, 0) << upgrade.err;
    const auto info = talvoGrid({"info", grid});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, grid + " is version : 1.01\n");
    EXPECT_EQ(info.err, "");
}

#ifndef _WIN32
// map -o naming anything but a picture of its own (a backup, a checksum file,
// a device, a link, a FIFO without a reader) is refused with exit 1 and
// leaves it as it was; the FIFO must not hold the command up.
TEST(Cli, mapReplacesOnlyAPictureOfItsOwn) {
    fixtures::TempDir dir;
    const std::string grid = dir.file("grid.nc"), backup = dir.file("grid.nc.undo.001");
    fixtures::writeGridFile(grid, fixtures::globalGrid(1));
    fixtures::writeGridFile(backup, fixtures::globalGrid(1));
    const std::string sum = dir.file("grid.001.sha256");
    fixtures::writeBytes(sum, {'x', '\n'});
    const std::string png = dir.file("map.png"), link = dir.file("link.png");
    // The picture must exist before the link is made to it. The link then leads to a file that is
    // a picture of map's own, so its refusal shows that the link itself is judged, not what it
    // points to.
    ASSERT_EQ(talvoGrid({"map", grid, "-o", png, "--width", "360"}).status, 0);
    std::filesystem::create_symlink(png, link);
    const std::string fifo = fixtures::makePipe(dir, "fifo.png");
    const std::string notPng = " : it is not a PNG picture, and map replaces only a picture of its own\n";
    const std::string notRegular = " : it is not a regular file, and map replaces only a picture of its own\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {backup, notPng}, {sum, notPng}, {"/dev/null", notRegular}, {link, notRegular}, {fifo, notRegular}};
    // Taken before the first run, to compare with afterwards. The picture is never a target by its
    // own name, but a write through the link would change it.
    const auto backupBytes = fixtures::fileBytes(backup), sumBytes = fixtures::fileBytes(sum), pngBytes = fixtures::fileBytes(png);
    for (const auto& [target, why] : cases) {
        SCOPED_TRACE(target);
        // Opening a FIFO for writing waits until someone reads it. If map did that, timeout would
        // end it after 20 seconds with status 124, and the check for 1 would fail instead of the
        // test hanging.
        const auto r = fixtures::runProgram("timeout", {"20", TALVO_GRID_EXE, "map", grid, "-o", target, "--width", "360"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write " + target + why);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(fixtures::fileBytes(backup), backupBytes);
    EXPECT_EQ(fixtures::fileBytes(sum), sumBytes);
    EXPECT_EQ(fixtures::fileBytes(png), pngBytes);
    // Contents alone would not show a replacement by renaming: that leaves a regular file where
    // the link, the FIFO or the device was, so the kind of each is checked as well.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}
#endif
