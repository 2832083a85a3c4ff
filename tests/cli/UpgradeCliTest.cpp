#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"

extern char** environ;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs talvo-grid with stdout and stderr in files (so not a terminal).
Result run(const fixtures::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), TALVO_GRID_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Result result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

class UpgradeCli : public testing::Test {
protected:
    fixtures::TempDir dir;
    const std::string grid = dir.file("grid.nc");

    void SetUp() override { fixtures::writeGridFile(grid, fixtures::globalGrid(1)); }

    std::string update(const std::string& name, const std::string& version) {
        fixtures::GridSpec spec;
        spec.n = 1;
        spec.north = 57;  // rows 33 to 50: one dot
        spec.source = version;
        fixtures::writeGridFile(dir.file(name), spec);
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
        const Result r = run(dir, c.args);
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
        const Result r = run(dir, args);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("usage: talvo-grid"), std::string::npos);
    }
}

}  // namespace
