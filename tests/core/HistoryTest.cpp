// The grid's history: what an upgrade and an undo record, an undo that goes by
// it, a history that was edited, a command stopped between its records, and
// an update rewritten between its check and its copy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "grid/Backup.hpp"
#include "grid/Checksum.hpp"
#include "grid/Describe.hpp"
#include "grid/History.hpp"
#include "grid/Undo.hpp"
#include "grid/UpgradeSeries.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "platform/DataSync.hpp"
#include "platform/UserFile.hpp"
#include "support/BackupFixtures.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::RecordingHost;
using grid::Outcome;
using testing::HasSubstr;

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void writeLines(const std::string& path, const std::vector<std::string>& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& line : text) out << line << '\n';
}

void writeChecksum(const std::string& update) {
    std::ofstream(update + ".sha256", std::ios::binary) << grid::checksumLine(grid::sha256OfFile(update), update);
}

// A window value changed in place, as a hand edit would.
void changeGridNode(const std::string& path, std::size_t node, short value) {
    int id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
    int z = -1;
    ASSERT_EQ(nc_inq_varid(id, "z", &z), NC_NOERR);
    ASSERT_EQ(nc_put_var1_short(id, z, &node, &value), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

void patchValue(int id) {
    const std::size_t at = 3;
    const short v = 1234;
    ASSERT_EQ(nc_put_var1_short(id, 5, &at, &v), NC_NOERR);
}

// A backup changed and its contents digest made anew to match, as whoever
// changed it would: only the history, or the backup's other checks, can tell.
void patchBackupAndItsDigest(const std::string& path, const std::function<void(int id)>& change = patchValue) {
    int id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
    change(id);
    ASSERT_EQ(nc_close(id), NC_NOERR);
    const platform::UserFile file = platform::openUserFileForUpdate(path);
    const netcdf::ClassicHeader header = netcdf::checkOpenFile(file.fd.get());
    const int fd = file.fd.get();
    const auto& z = header.variables.at(5);
    double x[2], y[2], spacing;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    for (std::size_t i = 0; i < 2; ++i) {
        nc_get_var1_double(id, 0, &i, &x[i]);
        nc_get_var1_double(id, 1, &i, &y[i]);
    }
    const std::size_t zero = 0;
    nc_get_var1_double(id, 3, &zero, &spacing);
    nc_close(id);
    grid::WindowEdges edges;
    edges.west = static_cast<std::int16_t>(x[0]);
    edges.east = static_cast<std::int16_t>(x[1]);
    edges.south = static_cast<std::int16_t>(y[0]);
    edges.north = static_cast<std::int16_t>(y[1]);
    edges.spacing = spacing;
    std::int16_t lo = 0, hi = -1;
    const std::string digest = grid::contentsDigest(
        fd, z.begin, z.size, *grid::globalDoubles(header, fd, grid::kBackupZRangeName),
        *grid::globalText(header, fd, "source"), *grid::globalText(header, fd, grid::kBackupBringsName), edges, lo, hi);
    for (const auto& att : header.attributes)
        if (att.name == grid::kBackupContentsDigestName) platform::writeAt(fd, att.offset, digest.data(), digest.size());
}

class History : public testing::Test {
protected:
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    const std::string u1 = dir.file("a.001");
    grid::GridRecord record;
    RecordingHost host;

    void SetUp() override {
        fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
        fixtures::writeGridFile(u1, fixtures::patternWindow(10, 40, 14, 44, "1.01", 3));
    }
    std::string backup(int number, const std::string& of = {}) {
        return grid::backupPath(of.empty() ? gridPath : of, static_cast<std::uint16_t>(number));
    }
    Outcome upgrade(const std::string& target, const std::vector<std::string>& updates, bool backups,
                    const grid::UpgradeSeams& seams = {}) {
        host = RecordingHost();
        return grid::upgradeSeries(host, record, target, updates, seams, grid::UpgradeOptions{.backup = backups});
    }
    Outcome undo(const std::string& target, const std::vector<std::string>& backups, bool dryRun = false,
                 bool withoutHistory = false) {
        host = RecordingHost();
        grid::UndoOptions options;
        options.dryRun = dryRun;
        options.withoutHistory = withoutHistory;
        return grid::undoGrid(host, record, target, backups, options);
    }
    grid::GridHistory history(const std::string& target) {
        return grid::readHistory(target, grid::describeFile(target).version.value_or(""));
    }
};

TEST_F(History, upgradeAndUndoRecordBegunAndDoneInAChain) {
    const auto original = fixtures::fileBytes(gridPath);
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    ASSERT_EQ(undo(gridPath, {backup(1)}), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);

    const auto text = lines(grid::historyPath(gridPath));
    ASSERT_EQ(text.size(), 4u);
    std::vector<grid::HistoryRecord> records;
    for (const auto& line : text) {
        const auto parsed = grid::parseHistoryLine(line);
        ASSERT_TRUE(parsed.record) << parsed.error << "\n" << line;
        records.push_back(*parsed.record);
    }
    const auto& up = records[0];
    EXPECT_EQ(up.state, "begun");
    EXPECT_EQ(up.command, "upgrade");
    EXPECT_EQ(up.from, "1.00");
    EXPECT_EQ(up.to, "1.01");
    EXPECT_EQ(up.update, u1);
    EXPECT_EQ(up.updateSize, std::filesystem::file_size(u1));
    EXPECT_EQ(up.backup, backup(1));
    EXPECT_EQ(up.backupEvent, up.event);  // the backup carries the event's id
    // As 2026-12-17T23:40:05Z (gtest's regular expressions on Windows know no brackets).
    std::string shape = up.time;
    for (char& c : shape)
        if (std::isdigit(static_cast<unsigned char>(c))) c = '9';
    EXPECT_EQ(shape, "9999-99-99T99:99:99Z");
    EXPECT_EQ(up.firstRow, 4 * (90 - 44));
    EXPECT_EQ(up.nodesPerDegree, fixtures::kBackupTestN);
    EXPECT_EQ(records[1].state, "done");
    EXPECT_EQ(records[1].event, up.event);
    EXPECT_EQ(records[1].windowDigest.size(), 32u);
    EXPECT_EQ(records[1].updateDigest.size(), 32u);
    EXPECT_EQ(records[2].command, "undo");
    EXPECT_EQ(records[2].undoes, up.event);
    EXPECT_EQ(records[2].backupContents, up.backupContents);
    EXPECT_EQ(records[2].from, "1.01");
    EXPECT_EQ(records[2].to, "1.00");
    EXPECT_TRUE(records[0].prev.empty());
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].prev.size(), 32u) << i;

    const auto h = history(gridPath);
    EXPECT_TRUE(h.trusted()) << h.damage.value_or("");
    EXPECT_TRUE(h.applied.empty());
    EXPECT_THAT(*grid::describeFile(gridPath).history, HasSubstr("taken back from version 1.01 to 1.00 with"));
}

// Every way a backup can be the wrong one that only the history tells: refused
// in the dry run and the real run alike, the grid byte for byte as it was.
TEST_F(History, undoTakesBackOnlyTheLatestUpgradeWithItsOwnBackup) {
    const std::string other = dir.file("other.nc");
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>()> make;  // the grid and the backup
        std::string message;
    };
    const Case cases[] = {
        {"two grids upgraded by the same update, each with its backup",
         [&] {
             fixtures::writeGridFile(other, fixtures::rangedGrid());
             EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
             EXPECT_EQ(upgrade(other, {u1}, true), Outcome::Done);
             return std::pair{gridPath, backup(1, other)};
         },
         "it belongs to another grid: the upgrade it was made for is not in grid.nc.history"},
        {"taken back, changed by hand, applied again without a backup",
         [&] {
             EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
             EXPECT_EQ(undo(gridPath, {backup(1)}), Outcome::Done);
             changeGridNode(gridPath, 4 * (90 - 42) * (360 * 4 + 1) + 4 * (180 + 12), 777);
             EXPECT_EQ(upgrade(gridPath, {u1}, false), Outcome::Done);
             return std::pair{gridPath, backup(1)};
         },
         "it was used already: the upgrade by a.001 on "},
        {"a backup of the same update over a narrower window, from another grid",
         [&] {
             const std::string narrow = dir.file("n/a.001");
             std::filesystem::create_directories(dir.file("n"));
             fixtures::writeGridFile(narrow, fixtures::patternWindow(11, 41, 13, 43, "1.01", 3));
             fixtures::writeGridFile(other, fixtures::rangedGrid());
             EXPECT_EQ(upgrade(other, {narrow}, true), Outcome::Done);
             EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
             return std::pair{gridPath, backup(1, other)};
         },
         "it belongs to another grid"},
        {"its values patched and its contents digest made anew",
         [&] {
             EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
             patchBackupAndItsDigest(backup(1));
             return std::pair{gridPath, backup(1)};
         },
         "it is not the backup that the upgrade by a.001 on "},
        {"an older upgrade's backup while a later one is in effect",
         [&] {
             const std::string u2 = dir.file("b.002");
             fixtures::writeGridFile(u2, fixtures::patternWindow(-60, -20, -56, -16, "1.02", 2));
             EXPECT_EQ(upgrade(gridPath, {u1, u2}, true), Outcome::Done);
             return std::pair{gridPath, backup(1)};
         },
         "it takes back version 1.01: the grid must be version 1.01, and it is version 1.02"},
        {"a grid without its history",
         [&] {
             EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
             std::filesystem::remove(grid::historyPath(gridPath));
             return std::pair{gridPath, backup(1)};
         },
         "grid.nc has no history, grid.nc.history"},
        {"a history with a line taken out",
         [&] {
             EXPECT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
             auto text = lines(grid::historyPath(gridPath));
             text.erase(text.begin());
             writeLines(grid::historyPath(gridPath), text);
             return std::pair{gridPath, backup(1)};
         },
         "grid.nc.history cannot be trusted: line 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.path().string().find(".undo.") != std::string::npos || entry.path().extension() == ".history")
                std::filesystem::remove(entry.path());
        fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
        const auto [target, backupFile] = c.make();
        const auto before = fixtures::fileBytes(target);
        const auto bytesOf = [](const std::string& path) {
            return std::filesystem::exists(path) ? fixtures::fileBytes(path) : std::vector<char>{};
        };
        const auto historyBefore = bytesOf(grid::historyPath(target));
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "real run");
            EXPECT_EQ(undo(target, {backupFile}, dry), Outcome::Refused);
            EXPECT_THAT(host.messages, testing::ElementsAre(HasSubstr(c.message)));
            EXPECT_EQ(fixtures::fileBytes(target), before);
            EXPECT_EQ(bytesOf(grid::historyPath(target)), historyBefore);
        }
    }
}

// A grid an earlier build upgraded has no history: --without-history takes a
// backup back on its own digests, which still refuse another grid's.
TEST_F(History, withoutHistoryTheBackupsOwnDigestsDecide) {
    const auto original = fixtures::fileBytes(gridPath);
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    std::filesystem::remove(grid::historyPath(gridPath));
    const std::string other = dir.file("other.nc");
    auto g = fixtures::rangedGrid();
    g.source = "1.01";
    fixtures::writeGridFile(other, g);
    EXPECT_EQ(undo(other, {backup(1)}, false, true), Outcome::Refused);
    EXPECT_THAT(host.messages, testing::ElementsAre(HasSubstr("the grid's window no longer holds what that update wrote")));

    // A range changed, its digest made anew: the range checks still tell.
    // Widened past every value, it still holds them, but the update could not
    // have left the grid's range from it.
    struct Range {
        double low, high;
        const char* refusal;
    };
    const auto upgraded = fixtures::fileBytes(gridPath);
    for (const Range& r : {Range{-10, 10, "its grid_z_range, -10 to 10, does not hold the values"},
                           Range{-30000, 30000, "its grid_z_range, -30000 to 30000, is not the range the grid had"}}) {
        SCOPED_TRACE(r.refusal);
        const std::string changed = dir.file("changed.nc.undo.001");
        std::filesystem::remove(changed);
        std::filesystem::copy_file(backup(1), changed);
        patchBackupAndItsDigest(changed, [&](int id) {
            const double range[2] = {r.low, r.high};
            nc_redef(id);
            nc_put_att_double(id, NC_GLOBAL, "grid_z_range", NC_DOUBLE, 2, range);
            nc_enddef(id);
        });
        EXPECT_EQ(undo(gridPath, {changed}, false, true), Outcome::Refused);
        EXPECT_THAT(host.messages, testing::ElementsAre(HasSubstr(r.refusal)));
        EXPECT_EQ(fixtures::fileBytes(gridPath), upgraded);
    }

    EXPECT_EQ(undo(gridPath, {backup(1)}, false, true), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    EXPECT_FALSE(std::filesystem::exists(grid::historyPath(gridPath)));  // none is made up
}

// A history begun after the grid's first upgrade (an earlier build made it):
// the chain back to the start is refused, saying how to take it; taken so, it
// is recorded, and the history stays trusted for the upgrades after.
TEST_F(History, anUndoWithoutTheHistoryIsRecordedInIt) {
    const auto original = fixtures::fileBytes(gridPath);
    const std::string u2 = dir.file("b.002");
    fixtures::writeGridFile(u2, fixtures::patternWindow(-60, -20, -56, -16, "1.02", 2));
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    std::filesystem::remove(grid::historyPath(gridPath));
    ASSERT_EQ(upgrade(gridPath, {u2}, true), Outcome::Done);

    EXPECT_EQ(undo(gridPath, {backup(2), backup(1)}), Outcome::Refused);
    EXPECT_THAT(host.messages, testing::ElementsAre(AllOf(HasSubstr("records no further upgrade to take back"),
                                                          HasSubstr("undo --without-history takes"))));
    EXPECT_EQ(undo(gridPath, {backup(2), backup(1)}, false, true), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    auto h = history(gridPath);
    ASSERT_TRUE(h.trusted()) << h.damage.value_or("");
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[1].begun.undoes, h.events[0].begun.event);  // the upgrade it holds
    EXPECT_EQ(h.events[2].begun.undoes, "");                       // one from before it
    EXPECT_EQ(h.events[2].begun.to, "1.00");
    EXPECT_TRUE(h.applied.empty());

    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    EXPECT_EQ(undo(gridPath, {backup(1)}), Outcome::Done) << testing::PrintToString(host.messages);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    EXPECT_TRUE(history(gridPath).trusted());

    // An undo of an upgrade the history does not hold, while one it holds is
    // in effect, is no story of this grid.
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    h = history(gridPath);
    grid::HistoryRecord stranger;
    stranger.event = grid::newEventId();
    stranger.state = "begun";
    stranger.command = "undo";
    stranger.from = "1.01";
    stranger.to = "1.00";
    stranger.backup = dir.file("elsewhere.nc.undo.001");
    grid::appendHistory(h, stranger);
    EXPECT_THAT(grid::readHistory(gridPath, "1.00").damage.value_or(""),
                HasSubstr("it takes back an upgrade it does not hold, while a.001's is in effect"));
}

// A record edited, reordered or cut short, or one that leaves the grid at
// another version, is reported and not trusted; the upgrade still runs and
// records itself.
TEST_F(History, anEditedHistoryIsReportedAndNeverStopsAnUpgrade) {
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    const std::string path = grid::historyPath(gridPath);
    const auto sound = lines(path);
    struct Edit {
        const char* name;
        std::function<void(std::vector<std::string>&)> change;
        std::string damage;
    };
    const Edit edits[] = {
        {"a value changed", [](auto& t) { t[0].replace(t[0].find("\"1.01\""), 6, "\"1.02\""); },
         "line 2: it does not follow the line before it"},
        {"records swapped", [](auto& t) { std::swap(t[0], t[1]); }, "line 1: "},
        {"a field it does not know", [](auto& t) { t[1].insert(1, "\"x\":1,"); }, "\"x\""},
        {"not JSON", [](auto& t) { t[1] = "garbage"; }, "line 2: it is no record"},
        {"the done record gone and the grid at another version",
         [](auto& t) {
             t.pop_back();
             t[0].replace(t[0].find("\"to\":\"1.01\""), 11, "\"to\":\"1.09\"");
         },
         "line 1: "},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        auto text = sound;
        e.change(text);
        writeLines(path, text);
        const auto h = history(gridPath);
        ASSERT_TRUE(h.damage);
        EXPECT_THAT(*h.damage, HasSubstr(e.damage));
        EXPECT_THAT(*grid::describeFile(gridPath).history, HasSubstr("cannot be trusted"));
    }
    // A last line without its newline: a record cut short.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << sound[0] << "\n" << sound[1].substr(0, 20);
    EXPECT_THAT(history(gridPath).damage.value_or(""), HasSubstr("line 2: it does not end with a newline"));

    const std::string u2 = dir.file("b.002");
    fixtures::writeGridFile(u2, fixtures::patternWindow(-60, -20, -56, -16, "1.02", 2));
    EXPECT_EQ(upgrade(gridPath, {u2}, false), Outcome::Done);
    EXPECT_EQ(lines(path).size(), 4u);  // the cut line ended, and the upgrade's two records after it
}

// A command stopped after any of its syncs: run again, or undone, the grid
// ends byte for byte where it should, and the history follows it.
TEST_F(History, anUpgradeStoppedAtEachStageIsFinishedOrTakenBack) {
    const auto original = fixtures::fileBytes(gridPath);
    for (const auto stop : {grid::UpgradeStage::OpenedForWriting, grid::UpgradeStage::WindowWritten,
                            grid::UpgradeStage::VersionWritten}) {
        SCOPED_TRACE(static_cast<int>(stop));
        fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
        std::filesystem::remove(backup(1));
        std::filesystem::remove(grid::historyPath(gridPath));
        grid::UpgradeSeams seams;
        seams.atStage = [stop](grid::UpgradeStage s) {
            if (s == stop) throw std::runtime_error("stopped");
        };
        EXPECT_THROW(upgrade(gridPath, {u1}, true, seams), std::runtime_error);
        if (stop != grid::UpgradeStage::VersionWritten) {
            // Its old version: the same update applies again, keeping the backup made.
            ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done) << testing::PrintToString(host.messages);
            EXPECT_THAT(host.lines, testing::Contains(HasSubstr("kept: it is already the backup")));
        }
        const auto h = history(gridPath);
        EXPECT_TRUE(h.trusted()) << h.damage.value_or("");
        ASSERT_EQ(undo(gridPath, {backup(1)}), Outcome::Done) << testing::PrintToString(host.messages);
        EXPECT_EQ(fixtures::fileBytes(gridPath), original);
        EXPECT_TRUE(history(gridPath).trusted());
    }
}

// An undo stopped part way is finished by the same command.
TEST_F(History, anUndoStoppedPartWayIsFinishedByTheSameCommand) {
    const auto original = fixtures::fileBytes(gridPath);
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    grid::UndoOptions options;
    options.seams.afterRow = [](std::int64_t row) {
        if (row == 3) throw std::runtime_error("power lost");
    };
    EXPECT_THROW(grid::undoGrid(host, record, gridPath, std::vector<std::string>{backup(1)}, options),
                 std::runtime_error);
    EXPECT_TRUE(history(gridPath).trusted());
    ASSERT_EQ(undo(gridPath, {backup(1)}), Outcome::Done) << testing::PrintToString(host.messages);
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    const auto h = history(gridPath);
    EXPECT_TRUE(h.trusted()) << h.damage.value_or("");
    EXPECT_TRUE(h.applied.empty());
}

// The bytes checked are the bytes copied: an update whose checksum file
// vouched for it, rewritten after its check and before its copy, never gets
// its version written, by either copy.
TEST_F(History, anUpdateRewrittenAfterItsCheckLeavesTheGridAtItsOldVersion) {
    writeChecksum(u1);
    const std::string evil = dir.file("evil.001");
    fixtures::writeGridFile(evil, fixtures::patternWindow(10, 40, 14, 44, "1.01", 1));
    for (const bool library : {false, true}) {
        for (const bool backups : {false, true}) {
            SCOPED_TRACE(std::string(library ? "library copy" : "direct copy") +
                         (backups ? ", with a backup" : ", without"));
            fixtures::writeGridFile(gridPath, fixtures::rangedGrid());
            std::filesystem::remove(backup(1));
            const auto original = fixtures::fileBytes(gridPath);
            const auto goodBytes = fixtures::fileBytes(u1);
            grid::UpgradeSeams seams;
            seams.libraryCopy = library;
            seams.atStage = [&](grid::UpgradeStage s) {
                // In place, through the same file, as a hostile writer would.
                if (s == grid::UpgradeStage::OpenedForWriting) {
                    const auto bytes = fixtures::fileBytes(evil);
                    std::fstream out(u1, std::ios::binary | std::ios::in | std::ios::out);
                    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                }
            };
            try {
                upgrade(gridPath, {u1}, backups, seams);
                ADD_FAILURE() << "the upgrade did not fail";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("a.001 changed after it was checked"));
                EXPECT_THAT(e.what(), HasSubstr("keeps version 1.00"));
                if (backups) {
                    EXPECT_THAT(e.what(), HasSubstr("its window given back from"));
                }
            }
            EXPECT_EQ(grid::describeFile(gridPath).version, "1.00");
            // With a backup, the window it wrote is given back too.
            if (backups) {
                EXPECT_EQ(fixtures::fileBytes(gridPath), original);
            }
            fixtures::writeBytes(u1, goodBytes);
            // Its old version: the sound update applies again.
            EXPECT_EQ(upgrade(gridPath, {u1}, backups), Outcome::Done) << testing::PrintToString(host.messages);
        }
    }
}

// A chain stopped between its backups: the same command, run again, skips
// those taken back already and finishes.
// A begun record is on the disk, file and folder, before the first row of the
// grid is written, by an upgrade and by an undo: a power loss after any write
// of the grid leaves a history that names the event.
TEST_F(History, eachBegunRecordIsOnTheDiskBeforeTheGridIsWritten) {
    std::vector<std::string> calls;
    grid::AtomicFileSeams historySeams;
    historySeams.syncFile = [&](const std::string&) {
        calls.push_back("history");
        return std::error_code();
    };
    historySeams.syncFolder = [&](const std::string&) {
        calls.push_back("history folder");
        return std::error_code();
    };
    const auto expectHistoryFirst = [&] {
        const auto firstRow = std::find(calls.begin(), calls.end(), "row");
        ASSERT_NE(firstRow, calls.end());
        EXPECT_EQ(std::vector<std::string>(calls.begin(), firstRow), (std::vector<std::string>{"history", "history folder"}));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "history"), 1);
    };
    grid::UpgradeSeams seams;
    seams.history = historySeams;
    seams.afterRow = [&](std::uint16_t) { calls.push_back("row"); };
    EXPECT_EQ(upgrade(gridPath, {u1}, true, seams), Outcome::Done);
    expectHistoryFirst();

    calls.clear();
    grid::UndoOptions options;
    options.seams.history = historySeams;
    options.seams.afterRow = [&](std::int64_t) { calls.push_back("row"); };
    EXPECT_EQ(grid::undoGrid(host, record, gridPath, std::vector<std::string>{backup(1)}, options), Outcome::Done);
    expectHistoryFirst();
    EXPECT_TRUE(history(gridPath).trusted());
}

// The checks read the file the upgrade opened, not its path once more: a sound
// copy renamed over the path after the open does not vouch for the damaged
// bytes that the open file holds. Refused before anything is written.
TEST_F(History, theChecksReadTheUpdateThatWasOpened) {
    const std::string sound = dir.file("sound.001");
    std::filesystem::copy_file(u1, sound);
    writeChecksum(u1);
    auto bytes = fixtures::fileBytes(u1);
    bytes[bytes.size() - 3] ^= 0x40;  // a value of the window
    fixtures::writeBytes(u1, bytes);
    const auto original = fixtures::fileBytes(gridPath);
    grid::UpgradeSeams seams;
    bool replaced = false;
    seams.atStage = [&](grid::UpgradeStage s) {
        std::error_code error;  // Windows lets no name move over an open update
        if (s == grid::UpgradeStage::UpdateOpened) replaced = (std::filesystem::rename(sound, u1, error), !error);
    };
    EXPECT_EQ(upgrade(gridPath, {u1}, true, seams), Outcome::Refused);
#ifndef _WIN32
    EXPECT_TRUE(replaced);
#endif
    EXPECT_THAT(host.messages, testing::ElementsAre(HasSubstr("its bytes do not match")));
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    EXPECT_FALSE(std::filesystem::exists(backup(1)));
}

TEST_F(History, aChainStoppedBetweenItsBackupsIsFinishedByTheSameCommand) {
    const std::string u2 = dir.file("b.002");
    fixtures::writeGridFile(u2, fixtures::patternWindow(-60, -20, -56, -16, "1.02", 2));
    const auto original = fixtures::fileBytes(gridPath);
    ASSERT_EQ(upgrade(gridPath, {u1, u2}, true), Outcome::Done);
    const std::vector<std::string> chain{backup(2), backup(1)};
    grid::UndoOptions options;
    int rows = 0;
    options.seams.afterRow = [&](std::int64_t) {
        // The second backup's first row: the first is taken back whole.
        if (++rows == 4 * 4 + 2) throw std::runtime_error("power lost");
    };
    EXPECT_THROW(grid::undoGrid(host, record, gridPath, chain, options), std::runtime_error);
    EXPECT_EQ(grid::describeFile(gridPath).version, "1.01");
    ASSERT_EQ(undo(gridPath, chain), Outcome::Done) << testing::PrintToString(host.messages);
    EXPECT_THAT(host.lines, testing::Contains(HasSubstr(backup(2) + " skipped: it took its update back already")));
    EXPECT_EQ(fixtures::fileBytes(gridPath), original);
    // Once all are back, the same command is refused: there is nothing left to take back.
    EXPECT_EQ(undo(gridPath, chain), Outcome::Refused);
}

// A backup rewritten after undo checked it and before it is written back:
// no row of it reaches the grid, which keeps its version.
TEST_F(History, aBackupRewrittenAfterItsCheckIsNotWrittenBack) {
    ASSERT_EQ(upgrade(gridPath, {u1}, true), Outcome::Done);
    const auto upgraded = fixtures::fileBytes(gridPath);
    const auto sound = fixtures::fileBytes(backup(1));
    grid::UndoOptions options;
    bool rewritten = false;
    options.seams.syncData = [&](int fd) {
        // The first sync is of the backup's undo mark, before the copy.
        if (!rewritten) {
            rewritten = true;
            int id = -1;
            ASSERT_EQ(nc_open(backup(1).c_str(), NC_WRITE, &id), NC_NOERR);
            const std::size_t at = 20;
            const short v = 4321;
            nc_put_var1_short(id, 5, &at, &v);
            nc_close(id);
        }
        platform::syncData(fd);
    };
    try {
        grid::undoGrid(host, record, gridPath, std::vector<std::string>{backup(1)}, options);
        ADD_FAILURE() << "the rewritten backup was taken back";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("changed after it was checked"));
    }
    EXPECT_EQ(fixtures::fileBytes(gridPath), upgraded);
    // Sound again, it goes back.
    fixtures::writeBytes(backup(1), sound);
    EXPECT_EQ(undo(gridPath, {backup(1)}), Outcome::Done) << testing::PrintToString(host.messages);
}

}  // namespace
