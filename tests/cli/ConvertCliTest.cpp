#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"

namespace {

using fixtures::TempDir;

struct CliRun {
    int status;
    std::string out, err;
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs talvo-grid with args in the C locale; its streams go through files in dir.
CliRun talvoGrid(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = "LC_ALL=C " + quoted(TALVO_GRID_EXE);
    for (const auto& a : args) command += " " + quoted(a);
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    command += " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(command.c_str());
    CliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    const auto text = [](const std::string& path) {
        const auto bytes = fixtures::fileBytes(path);
        std::filesystem::remove(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(out);
    run.err = text(err);
    return run;
}

fixtures::GridSpec source() {
    fixtures::GridSpec spec;
    spec.floats = true;
    return spec;
}

TEST(ConvertCli, reportsEachOutcomeByStatusAndStream) {
    TempDir dir;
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
        const CliRun run = talvoGrid(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("good.001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.002")));

    const CliRun usage = talvoGrid(dir, {"convert", good});
    EXPECT_EQ(usage.status, 64);
    EXPECT_THAT(usage.err, testing::StartsWith("talvo-grid: convert takes SOURCE and NUMBER\nusage:"));
}

}  // namespace
