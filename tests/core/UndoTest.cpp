/*
 * Upgrades NetCDF grids with backups kept and checks that undoing them restores the grid byte for
 * byte. The usual path is writeGridFile for the grid, update() for a window file,
 * upgradeWithBackup() to apply it, then undo() with the backup that left behind; snapshots from
 * fileBytes are the measure. The grid path, record and host belong to the fixture and carry over
 * between calls, so a test that reads messages after an earlier call first puts in a fresh host.
 * Interruptions, sync order and lack of room are provoked through seams or in a forked child that
 * reports by its exit status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/Backup.hpp"
#include "platform/DataSync.hpp"
#include "platform/UserFile.hpp"
#include "grid/Undo.hpp"
#include "grid/Upgrade.hpp"
#include "grid/UpgradeSeries.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "support/BackupFixtures.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::RecordingHost;
using grid::Outcome;

// Replaces a global text attribute inside an existing file. Define mode is needed because the new
// text may be longer than the old. A failed ASSERT leaves only this helper, so the caller carries
// on.
void putText(const std::string& path, const char* name, const std::string& text) {
    int id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_redef(id), NC_NOERR);
    ASSERT_EQ(nc_put_att_text(id, NC_GLOBAL, name, text.size(), text.data()), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

class Undo : public testing::Test {
protected:
    // Has to be declared before gridPath, whose initialiser calls dir.file().
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    grid::GridRecord record;
    RecordingHost host;

    std::string update(int number, const GridFixture& fixture) {
        char name[32];
        std::snprintf(name, sizeof name, "update.%03d", number);
        fixtures::writeGridFile(dir.file(name), fixture);
        return dir.file(name);
    }
    std::string backup(int number) { return grid::backupPath(gridPath, static_cast<std::uint16_t>(number)); }

    // Applies the updates with no hooks set. The update to 1.01 leaves its backup at backup(1),
    // the one to 1.02 at backup(2), and so on.
    Outcome upgradeWithBackup(const std::vector<std::string>& updates) {
        return grid::upgradeSeries(host, record, gridPath, updates, {}, grid::UpgradeOptions{.backup = true});
    }
    // The backups are taken in the order given and are not sorted, so the caller lists the newest
    // first.
    Outcome undo(const std::vector<std::string>& backups, const grid::UndoOptions& options = {}) {
        return grid::undoGrid(host, record, gridPath, backups, options);
    }
};

TEST_F(Undo, roundTripsGiveTheGridBackByteForByte) {
    struct Case {
        const char* name;
        int west, south, east, north;
        int scale;                           // 3 widens the grid's range
        std::string source = "1.00";         // the grid's version text
        int zRangeType = NC_SHORT;
    };
    // Between them the windows touch all four edges of the grid, where a first or last row or
    // column is easily missed. The version texts of eight and three characters are there because
    // the update writes one of four, "1.01", and undo has to bring back the old length as well as
    // the old digits.
    const Case cases[] = {
        {"north-west corner", -180, 87, -177, 90, 1},
        {"east edge, widening", 170, -5, 180, 5, 3},
        {"whole rows", -180, 10, 180, 20, 1},
        {"whole globe, widening", -180, -90, 180, 90, 3},
        {"south-east corner, widening", 178, -90, 180, -88, 3},
        {"version text longer than four", 10, 40, 12, 41, 3, "1.000000"},
        {"version text of three", 10, 40, 12, 41, 3, "1.0"},
        {"z_range of doubles, widening", 10, 40, 12, 41, 3, "1.00", NC_DOUBLE},
        {"z_range of floats", 10, 40, 12, 41, 1, "1.00", NC_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture g = fixtures::rangedGrid();
        g.writeValues = true;
        g.source = c.source;
        g.zRangeType = c.zRangeType;
        fixtures::writeGridFile(gridPath, g);
        if (c.zRangeType != NC_SHORT) {
            // A range no 16-bit reading gives back: only the backup can.
            int id = -1;
            ASSERT_EQ(nc_open(gridPath.c_str(), NC_WRITE, &id), NC_NOERR);
            // The fraction is a quarter, so it is exact in a float as well as in a double and the
            // conversion on writing loses nothing; a short could not hold it.
            const double low = -1000.25;
            const std::size_t zero = 0;
            ASSERT_EQ(nc_put_var1_double(id, 2, &zero, &low), NC_NOERR);
            ASSERT_EQ(nc_close(id), NC_NOERR);
        }
        const auto original = fixtures::fileBytes(gridPath);
        const std::string u = update(1, fixtures::patternWindow(c.west, c.south, c.east, c.north, "1.01", c.scale));

        host = RecordingHost();
        ASSERT_EQ(upgradeWithBackup({u}), Outcome::Done) << (host.messages.empty() ? "" : host.messages[0]);
        // Guards the test itself: had the upgrade changed nothing, the comparison after the undo
        // would pass without proving anything.
        ASSERT_NE(fixtures::fileBytes(gridPath), original);
        // A backup carries two versions: source is the one it leads back to, update_version the
        // one the grid must have for it to apply.
        ASSERT_EQ(fixtures::readGlobalText(backup(1), "source"), c.source);
        ASSERT_EQ(fixtures::readGlobalText(backup(1), "update_version"), "1.01");

        host = RecordingHost();
        ASSERT_EQ(undo({backup(1)}), Outcome::Done) << (host.messages.empty() ? "" : host.messages[0]);
        EXPECT_EQ(fixtures::fileBytes(gridPath), original);
        EXPECT_EQ(host.lines.back(), gridPath + " has been taken back to version " + c.source);
        // Each case upgrades to 1.01 and so uses the same backup path; a backup left here would
        // stand in the way of the next case.
        std::filesystem::remove(backup(1));
    }
}

TEST_F(Undo, chainOfThreeComesBackNewestFirstAndRefusalsChangeNothing) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const auto original = fixtures::fileBytes(gridPath);
    // Overlapping windows: each backup holds what the one before wrote.
    const std::vector<std::string> updates = {update(1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3)),
                                              update(2, fixtures::patternWindow(12, 42, 16, 46, "1.02", 2)),
                                              update(3, fixtures::patternWindow(11, 39, 13, 45, "1.03", 1))};
    // Planned whole, in version order, each backup written just before its own window.
    const std::vector<std::string> shuffled{updates[2], updates[0], updates[1]};
    // The list arrives as 3, 1, 2 and is sorted by version. The point 12.5 east, 43.5 north lies
    // in all three windows, so there backup 3 holds what update 2 wrote, backup 2 what update 1
    // wrote, and backup 1 the original. Undoing them in another order would leave wrong values.
    ASSERT_EQ(grid::upgradePending(host, record, gridPath, shuffled, {}, grid::UpgradeOptions{.backup = true}), Outcome::Done);
    const auto upgraded = fixtures::fileBytes(gridPath);

    struct Refusal {
        const char* name;
        std::vector<std::string> backups;
        std::string message;
    };
    // In the second case backup(3) is good and would take the grid from 1.03 to 1.02, but
    // backup(1) then needs 1.01. The list is checked against the versions it would pass through
    // before the first write, so the good backup is not applied either.
    const Refusal refusals[] = {
        {"oldest first", {backup(1)},
         "Backup not applied: it takes back version 1.01: the grid must be version 1.01, and it is version 1.03"},
        {"out of turn after a good one", {backup(3), backup(1)},
         "Backup not applied: it takes back version 1.01: the grid must be version 1.01, and it is version 1.02"},
        {"an update, not a backup", {updates[2]},
         "Backup not applied: it is no backup of a grid window (it lacks \"update_version\")"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        host = RecordingHost();
        EXPECT_EQ(undo(r.backups), Outcome::Refused);
        EXPECT_EQ(host.messages, std::vector<std::string>{r.message});
        EXPECT_EQ(fixtures::fileBytes(gridPath), upgraded);
    }

    host = RecordingHost();
    // The grid goes 1.03, 1.02, 1.01, 1.00: each step leaves it at the version the next backup
    // asks for.
    ASSERT_EQ(undo({backup(3), backup(2), backup(1)}), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    EXPECT_EQ(host.lines.back(), gridPath + " has been taken back to version 1.00");

    // Taken back already: the grid is no longer the version the backup needs.
    host = RecordingHost();
    EXPECT_EQ(undo({backup(1)}), Outcome::Refused);
    EXPECT_EQ(host.messages.at(0),
              "Backup not applied: it takes back version 1.01: the grid must be version 1.01, and it is version 1.00");
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
}

TEST_F(Undo, damagedBackupsAreRefusedWithTheGridUnchanged) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const std::string u = update(1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));
    ASSERT_EQ(upgradeWithBackup({u}), Outcome::Done);
    const auto upgraded = fixtures::fileBytes(gridPath);
    // Each damage starts again from these bytes and goes to a separate file, so damages do not add
    // up and the real backup stays whole.
    const auto good = fixtures::fileBytes(backup(1));
    const std::string damaged = dir.file("damaged.undo.001");

    struct Damage {
        const char* name;
        std::function<void()> make;
        std::string message;  // empty: an error, not a refusal
    };
    // The digest covers versions and window too, so these messages also pin the order of the
    // checks: the version sequence and the window's place in the grid are reported before a digest
    // mismatch. "1.00" followed by 4000 blanks still reads as 1.00, which 1.01 follows, so only
    // the digest notices it.
    const Damage damages[] = {
        {"cut short",
         [&] { fixtures::writeBytes(damaged, std::vector<char>(good.begin(), good.end() - 100)); }, ""},
        {"versions that do not follow",
         [&] { fixtures::writeBytes(damaged, good); putText(damaged, "source", "0.98"); },
         "Backup not applied: it is damaged: version 1.01 is not the one after 0.98"},
        {"version text patched",
         [&] { fixtures::writeBytes(damaged, good); putText(damaged, "source", "1.00" + std::string(4000, ' ')); },
         "Backup not applied: it is damaged: its values, range, versions or window do not match the digest it "
         "records"},
        {"a window outside the grid",
         [&] {
             fixtures::writeBytes(damaged, good);
             int id = -1;
             const std::size_t one = 1;
             // Moves the east edge from 14 to 190 degrees. At 4 nodes per degree the columns then
             // run from (10 + 180) * 4 = 760 to (190 + 180) * 4 = 1480, past the grid's last
             // column, 1440. The rows stay at (90 - 44) * 4 = 184 to (90 - 40) * 4 = 200.
             const double east = 190;
             nc_open(damaged.c_str(), NC_WRITE, &id);
             nc_put_var1_double(id, 0, &one, &east);
             nc_close(id);
         },
         "Backup not applied: its window, rows 184 to 200 and columns 760 to 1480, does not lie inside the grid, "
         "rows 0 to 720 and columns 0 to 1440"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        d.make();
        host = RecordingHost();
        // The truncated file ends in an exception instead of a refusal, so there is no outcome or
        // message to compare; the grid must be unchanged either way.
        if (d.message.empty()) {
            EXPECT_THROW(undo({damaged}), std::runtime_error);
        } else {
            EXPECT_EQ(undo({damaged}), Outcome::Refused);
            EXPECT_EQ(host.messages, std::vector<std::string>{d.message});
        }
        EXPECT_EQ(fixtures::fileBytes(gridPath), upgraded);
    }
}

TEST_F(Undo, anExistingBackupIsNeverReplaced) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const auto original = fixtures::fileBytes(gridPath);
    const std::string u = update(1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));
    // Four bytes that are no backup at all: whatever already sits at that path is kept, and the
    // refusal must come before the grid is touched.
    fixtures::writeBytes(backup(1), {'m', 'i', 'n', 'e'});
    EXPECT_EQ(upgradeWithBackup({u}), Outcome::Refused);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Update not applied: " + backup(1) +
                                                      " exists already: a backup is never replaced (move it away first)"});
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    EXPECT_EQ(fixtures::fileBytes(backup(1)), (std::vector<char>{'m', 'i', 'n', 'e'}));
}

// Undo makes each part durable before the next vouches for it: the window,
// then the range, then the version; its backup's mark before and after.
TEST_F(Undo, windowRangeAndVersionReachTheDiskInThatOrder) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const std::string original = dir.file("original.nc");
    std::filesystem::copy_file(gridPath, original);
    ASSERT_EQ(upgradeWithBackup({update(1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3))}), Outcome::Done);
    // Needed for the trace below: with an unchanged range, 'R' would show from the first sync of
    // the grid and the order of window and range could not be seen.
    ASSERT_NE(fixtures::readShorts(gridPath, 2), fixtures::readShorts(original, 2));  // the range widened
    std::vector<std::string> seen;
    grid::UndoOptions options;
    // The real sync still runs; the hook then reads the grid back through its path to record which
    // parts are already restored. namesFile tells the grid's descriptor from the backup's.
    options.seams.syncData = [&](int fd) {
        platform::syncData(fd);
        if (!platform::namesFile(gridPath, fd)) {
            seen.push_back("backup");
            return;
        }
        std::string state;
        // An upper-case letter means that part equals the original again: variable 5 is z,
        // variable 2 its range. "Wrv" therefore reads as window back, range and version still the
        // upgrade's.
        state += fixtures::readShorts(gridPath, 5) == fixtures::readShorts(original, 5) ? 'W' : 'w';
        state += fixtures::readShorts(gridPath, 2) == fixtures::readShorts(original, 2) ? 'R' : 'r';
        state += fixtures::readGlobalText(gridPath, "source") == "1.00" ? 'V' : 'v';
        seen.push_back(state);
    };
    ASSERT_EQ(undo({backup(1)}, options), Outcome::Done);
    // The version goes last because it decides which backup the grid accepts: stopped at "Wrv" or
    // "WRv", the grid still says 1.01 and backup(1) can simply be run again.
    EXPECT_EQ(seen, (std::vector<std::string>{"backup", "Wrv", "WRv", "WRV", "backup"}));
    EXPECT_EQ(fixtures::fileBytes(gridPath), fixtures::fileBytes(original));
}

// The folder's room is for all the backups of a command together: two that
// fit one at a time but not both are refused before anything is written.
TEST_F(Undo, theBackupsRoomIsTheirSum) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const auto original = fixtures::fileBytes(gridPath);
    const std::string a = update(1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));
    const std::string b = update(2, fixtures::patternWindow(-60, -20, -56, -16, "1.02", 2));
    const std::uint64_t each = grid::backupBytes(17 * 17, 17, 4);  // both windows: 4 degrees at 4 per degree
    grid::UpgradeSeams seams;
    // Room for one and a half backups where two are needed, so a check of each backup by itself
    // would let both through.
    seams.room = [&](const std::string&) { return platform::Room{each + each / 2, std::nullopt}; };
    EXPECT_EQ(grid::upgradeSeries(host, record, gridPath, std::vector<std::string>{a, b}, seams,
                                  grid::UpgradeOptions{.backup = true}),
              Outcome::Refused);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_THAT(host.messages[0], testing::StartsWith("Update not applied: no room for the backups: they need " +
                                                      std::to_string(2 * each) + " bytes"));
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    EXPECT_FALSE(std::filesystem::exists(backup(1)));
    // Room for both: both are written.
    seams.room = [&](const std::string&) { return platform::Room{2 * each, std::nullopt}; };
    host = RecordingHost();
    // The room now equals the need to the byte, so the check has to accept equality.
    EXPECT_EQ(grid::upgradeSeries(host, record, gridPath, std::vector<std::string>{a, b}, seams,
                                  grid::UpgradeOptions{.backup = true}),
              Outcome::Done);
}

// The room check, under a file-size limit in a child: refused before anything
// is written, saying how much the backup needs.
// Windows has no fork, file-size limit or POSIX shell for these.
#ifndef _WIN32
TEST_F(Undo, noRoomForTheBackupRefusesBeforeAnythingIsWritten) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const auto original = fixtures::fileBytes(gridPath);
    const std::string small = update(1, fixtures::patternWindow(10, 40, 11, 41, "1.01", 3));
    const std::string u = update(2, fixtures::patternWindow(-180, -90, 180, 90, "1.02", 3));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With the signal ignored, a write past the limit fails with an error instead of killing
        // the child, which can then still report through its exit status.
        std::signal(SIGXFSZ, SIG_IGN);
        // Set in the child alone: a process without privileges cannot raise a lowered hard limit
        // again, and it would bind all later tests.
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RecordingHost childHost;
        grid::GridRecord childRecord;
        const std::vector<std::string> updates{u};
        // A plan whose first backup fits and whose second does not: nothing is written.
        const std::vector<std::string> plan{small, u};
        // The first window is 1 degree square, 5 by 5 nodes, and its backup fits. The second is
        // the whole globe, 1441 by 721 = 1038961 nodes, so its values alone take 2077922 of the
        // 2128168 bytes, far above the limit of 100000.
        const Outcome outcome = grid::upgradePending(childHost, childRecord, gridPath, plan, {}, grid::UpgradeOptions{.backup = true});
        const bool said = childHost.messages.size() == 1 &&
                          childHost.messages[0] == "Update not applied: no room for the backup " + backup(2) +
                                                       ": it needs 2128168 bytes (two a node of the window), and "
                                                       "this program may write files of at most 100000 bytes";
        // Test failures recorded in the child would not reach the parent, so the messages go to
        // stderr and the verdict into the exit status.
        if (!said)
            for (const auto& m : childHost.messages) std::fprintf(stderr, "%s\n", m.c_str());
        ::_exit(outcome == Outcome::Refused && said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    // Lists the whole folder, so a backup of the small window or a leftover temporary file would
    // be noticed too. Directory order is unspecified, hence the sort.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"grid.nc", "update.001", "update.002"}));
}

// Killed in the middle of writing the window back: the grid still asks for
// the same backup, and taking it back then gives the original bytes.
#endif

// Windows has no fork, file-size limit or POSIX shell for these.
#ifndef _WIN32
TEST_F(Undo, interruptedUndoRunAgainGivesTheOriginal) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const auto original = fixtures::fileBytes(gridPath);
    const std::string u = update(1, fixtures::patternWindow(-10, -20, 30, 40, "1.01", 3));
    ASSERT_EQ(upgradeWithBackup({u}), Outcome::Done);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordingHost childHost;
        grid::GridRecord childRecord;
        grid::UndoOptions options;
        // The window covers grid rows (90 - 40) * 4 = 200 to (90 + 20) * 4 = 440, so the row
        // passed here counts within the window, not within the grid. Leaving by _exit at row 100
        // runs no destructors, much as a kill would.
        options.seams.afterRow = [](std::int64_t row) {
            if (row == 100) ::_exit(9);
        };
        const std::vector<std::string> backups{backup(1)};
        grid::undoGrid(childHost, childRecord, gridPath, backups, options);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 9 shows that the child stopped inside the window; 0 would mean the undo ran to its
    // end.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    EXPECT_NE(fixtures::fileBytes(gridPath), original);
    // The version is still the upgraded one although part of the window is already old, which is
    // why the same backup is accepted below.
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.01");

    ASSERT_EQ(undo({backup(1)}), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
}

// An upgrade stopped in its window leaves its backup; run again, it keeps that
// backup (the grid no longer holds every old value), and undo then gives the
// original back.
#endif

TEST_F(Undo, interruptedUpgradeKeepsItsBackupForTheRunThatFinishesIt) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    const auto original = fixtures::fileBytes(gridPath);
    const std::string u = update(1, fixtures::patternWindow(-10, -20, 30, 40, "1.01", 3));
    grid::UpgradeSeams seams;
    // Unlike the undo hook's row, this one is a row of the grid: the window has only 241 rows, and
    // 250 lies within its grid rows 200 to 440. The exception leaves the earlier rows new, the
    // later ones old and the backup complete.
    seams.afterRow = [](std::uint16_t row) {
        if (row == 250) throw std::runtime_error("stopped");
    };
    const std::vector<std::string> updates{u};
    EXPECT_THROW(grid::upgradeSeries(host, record, gridPath, updates, seams, grid::UpgradeOptions{.backup = true}), std::runtime_error);
    const auto backupBytes = fixtures::fileBytes(backup(1));

    host = RecordingHost();
    ASSERT_EQ(upgradeWithBackup({u}), Outcome::Done);
    EXPECT_EQ(host.lines.at(1), backup(1) + " kept: it is already the backup of this update for this grid");
    // Had the second run written the backup afresh from the half-updated grid, it would have
    // stored new values as old ones.
    EXPECT_EQ(fixtures::fileBytes(backup(1)), backupBytes);
    ASSERT_EQ(undo({backup(1)}), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);

    // A backup of another window is no such backup: it stays, and the upgrade is refused.
    std::filesystem::remove(backup(1));
    const std::string other = dir.file("other.001");
    // Same versions as u, but the east edge is at 31 instead of 30 degrees: 165 columns against
    // 161.
    fixtures::writeGridFile(other, fixtures::patternWindow(-10, -20, 31, 40, "1.01", 3));
    ASSERT_EQ(upgradeWithBackup({other}), Outcome::Done);
    // Undo puts the grid back to 1.00 but leaves the backup file, so u now finds a backup for the
    // right versions and the wrong window at its path.
    ASSERT_EQ(undo({backup(1)}), Outcome::Done);
    host = RecordingHost();
    EXPECT_EQ(upgradeWithBackup({u}), Outcome::Refused);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
}

TEST_F(Undo, dryRunWritesNothing) {
    fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
    ASSERT_EQ(upgradeWithBackup({update(1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3))}), Outcome::Done);
    const auto upgraded = fixtures::fileBytes(gridPath);
    host = RecordingHost();
    grid::UndoOptions options;
    options.dryRun = true;
    // A dry run also answers Done, so the outcome does not show whether anything was written; the
    // single "would take" line and the unchanged bytes do.
    EXPECT_EQ(undo({backup(1)}, options), Outcome::Done);
    EXPECT_EQ(host.lines, std::vector<std::string>{backup(1) + " would take " + gridPath + " back to version 1.00"});
    EXPECT_EQ(fixtures::fileBytes(gridPath), upgraded);
}

}  // namespace
