#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grid/Checksum.hpp"
#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "support/SmallGrid.hpp"

namespace {

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

struct Stamp {
    std::vector<char> bytes;
    std::filesystem::file_time_type mtime{};
    bool operator==(const Stamp& o) const { return bytes == o.bytes && mtime == o.mtime; }
};

Stamp stamp(const std::string& path) {
    Stamp s{fixtures::fileBytes(path)};
    s.mtime = std::filesystem::last_write_time(path);
    return s;
}

using DryRunCli = fixtures::SmallGridTest;

// `upgrade --dry-run ARGS`, then afterDry (which looks at what the dry run
// left), then `upgrade ARGS`: both end with status and err, and a refusal
// prints the same path and reason lines in both.
void expectDryAsReal(const std::vector<std::string>& args, int status, const std::string& err,
                     const std::function<void()>& afterDry) {
    std::vector<std::string> dry = {"upgrade", "--dry-run"}, real = {"upgrade"};
    dry.insert(dry.end(), args.begin(), args.end());
    real.insert(real.end(), args.begin(), args.end());
    const auto d = run(dry);
    afterDry();
    const auto r = run(real);
    EXPECT_EQ(d.status, status);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(d.err, err);
    EXPECT_EQ(r.err, err);
    if (status != 0) {
        EXPECT_EQ(d.out, r.out);
    }
    // A kept backup is named by both.
    const auto kept = [](const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find(" kept: ") != std::string::npos) lines.push_back(line);
        return lines;
    };
    EXPECT_EQ(kept(d.out), kept(r.out));
}

// Every file of a folder and its bytes.
std::map<std::string, std::vector<char>> folderBytes(const std::filesystem::path& folder) {
    std::map<std::string, std::vector<char>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = fixtures::fileBytes(entry.path().string());
    return files;
}

// Each case runs twice on the same grid: first dry, which must leave it as it
// was, to the modification time, then for real; both end with the same status
// and the same refusal.
TEST_F(DryRunCli, changesNothingAndEndsAsTheRealRunWould) {
    const auto a = update("a.001", "1.01"), b = update("b.002", "1.02"), c3 = update("c.003", "1.03"),
               old = update("old.000", "1.00");
    fixtures::GridFixture fineFixture;  // 2 nodes per degree, the grid 1
    fineFixture.n = 2;
    fineFixture.source = "1.01";
    const std::string fine = dir.file("fine.001");
    fixtures::writeGridFile(fine, fineFixture);

    struct Case {
        std::vector<std::string> args;  // after "upgrade"
        int status;
        std::string err;  // of both runs
    };
    const Case cases[] = {
        {{grid, a}, 0, ""},
        {{grid, old}, 1, ""},  // already applied: a text-pane line
        {{grid, fine}, 1, "Update not applied: it has 2 nodes per degree, the grid 1\n"},
        {{"--pending", grid, a, c3}, 1, "Please update with version 1.02\n"},
        {{"--pending", grid, c3, b, a}, 0, ""},
        // Planned whole in the order given too: nothing applied before the refusal.
        {{grid, a, c3}, 1, "Please update with version 1.02\n"},
    };
    const auto pristine = fixtures::fileBytes(grid);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        fixtures::writeBytes(grid, pristine);
        std::filesystem::last_write_time(grid, std::filesystem::last_write_time(grid) - std::chrono::hours(24 * 365));
        const Stamp before = stamp(grid);

        expectDryAsReal(c.args, c.status, c.err, [&] { EXPECT_TRUE(stamp(grid) == before); });
    }
}

// The states a grid and its files can be in, each tried dry and then for
// real: the same status, the same refusal, and where refused the same lines.
TEST_F(DryRunCli, agreesWithTheRealRunInEveryState) {
    const auto a = update("a.001", "1.01"), b = update("b.002", "1.02");
    const std::string damaged = dir.file("d.001");
    const auto pristine = fixtures::fileBytes(grid);
    struct Case {
        const char* name;
        std::function<void()> state;
        std::vector<std::string> args;  // after "upgrade"
        int status;
        std::string err;
    };
    auto afterUndoChain = [&] {
        ASSERT_EQ(run({"upgrade", "--pending", "--backup", grid, b, a}).status, 0);
        ASSERT_EQ(run({"undo", grid, grid + ".undo.002", grid + ".undo.001"}).status, 0);
    };
    auto damagedWithItsChecksum = [&] {
        std::filesystem::remove(damaged);  // MinGW's copy_file does not overwrite
        std::filesystem::copy_file(a, damaged);
        grid::writeChecksumFile(damaged);
        auto bytes = fixtures::fileBytes(damaged);
        bytes[0] ^= 0x20;
        fixtures::writeBytes(damaged, bytes);
    };
    const std::string damagedErr = "Update not applied: its bytes do not match " + damaged + ".sha256\n";
    const Case cases[] = {
        {"backups for the first time", [] {}, {"--backup", grid, a, b}, 0, ""},
        {"after an undo chain, --pending", afterUndoChain, {"--pending", "--backup", grid, a, b}, 0, ""},
        {"after an undo chain, in order", afterUndoChain, {"--backup", grid, a, b}, 0, ""},
        {"another file of the backup's name", [&] { fixtures::writeBytes(grid + ".undo.002", {'x'}); },
         {"--backup", grid, a, b}, 1,
         "Update not applied: " + grid + ".undo.002 exists already: a backup is never replaced (move it away first)\n"},
        {"a damaged update with its checksum", damagedWithItsChecksum, {grid, damaged}, 1, damagedErr},
        {"a damaged update with its checksum, --pending", damagedWithItsChecksum, {"--pending", grid, damaged}, 1,
         damagedErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().string().find(".undo.") != std::string::npos || entry.path().extension() == ".history")
                std::filesystem::remove(entry.path());
        fixtures::writeBytes(grid, pristine);
        c.state();
        const auto before = fixtures::fileBytes(grid);
        const auto folder = folderBytes(dir.path());
        // Nothing of the folder changes: no backup, no history, no temporary file.
        expectDryAsReal(c.args, c.status, c.err, [&] { EXPECT_EQ(folderBytes(dir.path()), folder); });
        if (c.status != 0) {
            EXPECT_EQ(fixtures::fileBytes(grid), before);
        } else {
            EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.02");
        }
    }
}

TEST_F(DryRunCli, saysWhereEachUpdateLandsAndWhatTheRangeBecomes) {
    fixtures::GridFixture u;  // rows 33 to 50 and columns 190 to 192 at one node per degree
    u.n = 1;
    u.north = 57;
    u.source = "1.01";
    u.value = [](int row, int col) { return row == 40 && col == 191 ? -12000 : 12345; };
    const std::string a = dir.file("a.001");
    fixtures::writeGridFile(a, u);
    const auto b = update("b.002", "1.02");  // the fixture's values: no further widening

    const auto r = run({"upgrade", "--dry-run", "--pending", grid, b, a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, a + " is not signed\n" + b + " is not signed\n" + a +
                         " would be applied: version 1.00 to 1.01, rows 33 to 50 and columns 190 to 192, 54 nodes;"
                         " the grid's value range would then be -12000 to 12345\n" +
                     b + " would be applied: version 1.01 to 1.02, rows 33 to 50 and columns 190 to 192, 54 nodes;"
                         " the grid's value range would then be -12000 to 12345\n");
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.00");
}

TEST_F(DryRunCli, verifyRefusesAnUpdateWithoutItsChecksumFile) {
    const auto a = update("a.001", "1.01");
    const auto pristine = fixtures::fileBytes(grid);
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry);
        std::vector<std::string> args = {"upgrade", "--verify", grid, a};
        if (dry) args.insert(args.begin() + 1, "--dry-run");
        const auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, a + "\n");
        EXPECT_EQ(r.err, "Update not applied: there is no " + a + ".sha256 to check its bytes against\n");
        EXPECT_EQ(fixtures::fileBytes(grid), pristine);
    }
    grid::writeChecksumFile(a);
    EXPECT_EQ(run({"upgrade", "--verify", grid, a}).status, 0);
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.01");
}

#ifndef _WIN32
// Where the real run's first write would fail, the dry run fails alike: an
// append-only grid (where the file system and the user may set the flag), a
// backup folder that takes no new file (where the user is not root, whom no
// mode stops).
TEST_F(DryRunCli, failsWhereTheRealRunsFirstWriteWould) {
    const auto a = update("a.001", "1.01");
    if (std::system(("chattr +a '" + grid + "' 2>/dev/null").c_str()) == 0) {
        expectDryAsReal({grid, a}, 2, "NetCDF error: Operation not permitted.\n", [] {});
        EXPECT_EQ(std::system(("chattr -a '" + grid + "'").c_str()), 0);
    }
    // Root is run as another user who may write the grid but not its folder.
    std::vector<std::string> as;
    if (::geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) return;
        as = {"--reuid=65534", "--regid=65534", "--clear-groups", TALVO_GRID_EXE};
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
        ASSERT_EQ(::chown(grid.c_str(), 65534, 65534), 0);
    } else {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    }
    const auto as_user = [&](std::vector<std::string> args) {
        args.insert(args.begin(), as.begin(), as.end());
        return as.empty() ? run(args) : fixtures::runProgram("setpriv", args);
    };
    const auto d = as_user({"upgrade", "--dry-run", "--backup", grid, a});
    const auto r = as_user({"upgrade", "--backup", grid, a});
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(d.err, r.err);
    EXPECT_THAT(d.err, testing::StartsWith("Cannot write " + grid + ".undo.001 : "));
    EXPECT_EQ(fixtures::readGlobalText(grid, "source"), "1.00");

    // An undo records itself in the grid's history before it writes: where
    // the folder takes no new file, both runs fail before anything is written.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    ASSERT_EQ(run({"upgrade", "--backup", grid, a}).status, 0);
    if (!as.empty()) {
        ASSERT_EQ(::chown((grid + ".undo.001").c_str(), 65534, 65534), 0);
    } else {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    }
    const auto upgraded = fixtures::fileBytes(grid);
    const auto du = as_user({"undo", "--dry-run", grid, grid + ".undo.001"});
    const auto ru = as_user({"undo", grid, grid + ".undo.001"});
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(du.status, 2);
    EXPECT_EQ(ru.status, 2);
    EXPECT_EQ(du.err, ru.err);
    EXPECT_THAT(du.err, testing::StartsWith("Cannot write " + grid + ".history : "));
    EXPECT_EQ(fixtures::fileBytes(grid), upgraded);
}
#endif

}  // namespace
