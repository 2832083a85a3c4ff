// The file that was checked is the file that is written, and a command's
// updates are all checked before its first write.

#include <gtest/gtest.h>
#include <netcdf.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/Checksum.hpp"
#include "grid/Undo.hpp"
#include "grid/Upgrade.hpp"
#include "grid/UpgradeSeries.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/UserFile.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::RecordingHost;
using grid::Outcome;
using grid::UpgradeStage;

GridFixture grid4() {
    GridFixture fixture = fixtures::globalGrid(4);
    fixture.zRange[0] = -100;
    fixture.zRange[1] = 100;
    return fixture;
}

GridFixture update4(const char* version) {
    GridFixture fixture;
    fixture.n = 4;
    fixture.source = version;
    fixture.value = [](int row, int col) { return (row * 7 + col) % 50 + 1000; };
    return fixture;
}

void putBigEndian32(const std::string& path, std::uint64_t at, std::uint32_t value) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    file.write(bytes, 4);
}

// The record count as the library reads it: a count the file does not hold is
// refused before the library opens the file, which stays as it was.
TEST(RecordCount, acceptedExactlyAsTheLibraryReadsIt) {
    struct Case {
        const char* name;
        std::uint32_t numrecs;
        bool accepted;  // by the header check
    };
    const Case cases[] = {
        {"streaming", 0xFFFFFFFFu, false},
        {"more records than the file holds", 3, false},
        {"zero", 0, true},
        {"the true count", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const std::string gridPath = dir.file("grid.nc"), updatePath = dir.file("u.001");
        GridFixture grid = grid4();
        grid.sideUnlimited = true;
        fixtures::writeGridFile(gridPath, grid);
        fixtures::writeGridFile(updatePath, update4("1.01"));
        putBigEndian32(gridPath, 4, c.numrecs);
        const auto bytes = fixtures::fileBytes(gridPath);

        if (!c.accepted) {
            EXPECT_THROW(netcdf::checkUserFile(gridPath), netcdf::EnetCDFError);
        } else {
            EXPECT_NO_THROW(netcdf::checkUserFile(gridPath));
        }
        RecordingHost host;
        grid::GridRecord record;
        const bool whole = c.numrecs == 2;
        if (whole) {
            EXPECT_EQ(grid::browseGrid(host, record, gridPath), Outcome::Done);
            EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, updatePath), Outcome::Done);
            EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.01");
            EXPECT_EQ(fixtures::fileBytes(gridPath).size(), bytes.size());
            continue;
        }
        // Refused by the header check, or (zero records) by the library's first read.
        EXPECT_THROW(grid::browseGrid(host, record, gridPath), netcdf::EnetCDFError);
        EXPECT_THROW(grid::upgradeGrid(host, record, gridPath, updatePath), netcdf::EnetCDFError);
        EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
    }
}

// Another file renamed over the grid's path at each stage of an upgrade.
// Afterwards each file is as it was (the window may be there, the version
// not) or holds the update whole with its version; the one swapped in is
// never written.
TEST(UpgradeSwap, aFileRenamedOverTheGridIsNeverWrittenAndNoVersionComesWithoutItsWindow) {
    const UpgradeStage stages[] = {UpgradeStage::Locked,           UpgradeStage::Inspected,
                                   UpgradeStage::Checked,          UpgradeStage::OpenedForWriting,
                                   UpgradeStage::WindowWritten,    UpgradeStage::VersionWritten};
    for (const bool library : {false, true}) {
        for (const UpgradeStage at : stages) {
            SCOPED_TRACE(std::string(library ? "library copy" : "direct copy") + ", stage " +
                         std::to_string(static_cast<int>(at)));
            fixtures::TempDir dir;
            const std::string gridPath = dir.file("grid.nc"), updatePath = dir.file("u.001");
            const std::string checked = dir.file("checked.nc"), other = dir.file("other.nc");
            fixtures::writeGridFile(gridPath, grid4());
            const GridFixture update = update4("1.01");
            fixtures::writeGridFile(updatePath, update);
            std::filesystem::create_hard_link(gridPath, checked);  // a name that stays with the checked file
            std::filesystem::copy_file(gridPath, other);
            const auto original = fixtures::fileBytes(gridPath);

            grid::UpgradeSeams seams;
            seams.libraryCopy = library;
#ifdef _WIN32
            // Windows: the upgrade's handle of the grid shares no renaming, so
            // the swap itself is refused at every stage and the upgrade ends whole.
            bool refused = false;
            const auto replace = [&] {
                return ::MoveFileExW(platform::fsPath(other).c_str(), platform::fsPath(gridPath).c_str(),
                                     MOVEFILE_REPLACE_EXISTING) != 0;
            };
            seams.atStage = [&](UpgradeStage stage) {
                if (stage == at) refused = !replace();
            };
            {
                RecordingHost host;
                grid::GridRecord record;
                EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, updatePath, seams), Outcome::Done);
                EXPECT_TRUE(refused);
                EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.01");
                EXPECT_TRUE(replace());  // once the upgrade has let go of it
                continue;
            }
#endif
            seams.atStage = [&](UpgradeStage stage) {
                if (stage == at) std::filesystem::rename(other, gridPath);
            };
            RecordingHost host;
            grid::GridRecord record;
            bool done = false;
            try {
                done = grid::upgradeGrid(host, record, gridPath, updatePath, seams) == Outcome::Done;
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(done, at == UpgradeStage::VersionWritten);

            // The file swapped in is untouched.
            EXPECT_EQ(fixtures::fileBytes(gridPath), original);
            // The checked file: whole with its version, or still at its old one.
            const auto z = fixtures::readShorts(checked, 5);
            const std::size_t columns = 360 * 4 + 1;
            bool window = true;
            for (int row = update.firstRow(); row <= update.lastRow(); ++row)
                for (int col = update.firstCol(); col <= update.lastCol(); ++col)
                    window = window && z.at(static_cast<std::size_t>(row) * columns + col) == update.nodeValue(row, col);
            const std::string version = fixtures::readGlobalText(checked, "source");
            if (version == "1.01") {
                EXPECT_TRUE(window);
                EXPECT_TRUE(done);
            } else {
                EXPECT_EQ(version, "1.00");
            }
        }
    }
}

// A grid cut short by another program once the window is written keeps its
// old version: the upgrade stops with an error.
TEST(UpgradeSwap, aGridCutShortDuringTheUpgradeKeepsItsVersion) {
    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library copy" : "direct copy");
        fixtures::TempDir dir;
        const std::string gridPath = dir.file("grid.nc"), updatePath = dir.file("u.001");
        fixtures::writeGridFile(gridPath, grid4());
        fixtures::writeGridFile(updatePath, update4("1.01"));
        const auto header = netcdf::checkUserFile(gridPath);
        const auto before = fixtures::fileBytes(gridPath);
        grid::UpgradeSeams seams;
        seams.libraryCopy = library;
        seams.atStage = [&](UpgradeStage stage) {
            if (stage == UpgradeStage::WindowWritten) std::filesystem::resize_file(gridPath, before.size() / 2);
        };
        RecordingHost host;
        grid::GridRecord record;
        try {
            grid::upgradeGrid(host, record, gridPath, updatePath, seams);
            ADD_FAILURE() << "the upgrade went on";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot update " + gridPath +
                                                 " : another program replaced, moved or resized it during the "
                                                 "upgrade; its version is left as it was");
        }
        const auto after = fixtures::fileBytes(gridPath);
        ASSERT_GE(after.size(), header.headerSize);
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(header.headerSize),
                               before.begin()))
            << "the header, and with it the version, changed";
    }
}

// --pending checks every update before the first write: a later update
// refused for any reason leaves the grid byte for byte as it was.
TEST(UpgradePending, aLaterUpdateRefusedLeavesTheGridUntouched) {
    struct Case {
        const char* name;
        std::function<void(GridFixture&)> spoil;
        const char* message;  // after "Update not applied: ", or the line, for the layout
    };
    const Case cases[] = {
        {"another node spacing", [](GridFixture& u) { u.n = 2; }, "it has 2 nodes per degree, the grid 4"},
        {"a window that misses the grid",
         [](GridFixture& u) {
             u.west = 179;
             u.east = 181;
         },
         nullptr},
        {"a z of another type", [](GridFixture& u) { u.zType = 4; }, "its z is int, not short"},
        {"a z that does not hold its window", [](GridFixture& u) { u.xysize = 7; },
         "its z holds 7 values, its window 5 rows of 9 columns"},
        {"edges not along side", [](GridFixture& u) { u.xRangeAlongXYSize = true; },
         "its x_range does not run along the first dimension"},
        {"a gap in the chain", [](GridFixture& u) { u.source = "1.03"; }, nullptr},
        {"not of the layout", [](GridFixture& u) { u.secondDimName = "XYSIZE"; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const std::string gridPath = dir.file("grid.nc");
        fixtures::writeGridFile(gridPath, grid4());
        fixtures::writeGridFile(dir.file("a.001"), update4("1.01"));
        GridFixture later = update4("1.02");
        c.spoil(later);
        fixtures::writeGridFile(dir.file("b.002"), later);
        const auto bytes = fixtures::fileBytes(gridPath);
        RecordingHost host;
        grid::GridRecord record;
        const std::vector<std::string> updates{dir.file("b.002"), dir.file("a.001")};
        Outcome outcome = Outcome::Done;
        try {
            outcome = grid::upgradePending(host, record, gridPath, updates);
        } catch (const std::exception&) {
            outcome = Outcome::Refused;  // the window arithmetic's errors: before any write too
        }
        EXPECT_EQ(outcome, Outcome::Refused);
        EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
        for (const auto& line : host.lines) EXPECT_EQ(line.find("has been updated"), std::string::npos) << line;
        if (c.message) {
            EXPECT_EQ(host.messages, std::vector<std::string>{std::string("Update not applied: ") + c.message});
        }
    }
}

// The plan names every step before anything is written; applying it writes them in order.
TEST(UpgradePlan, plansEveryStepThenAppliesThemInOrder) {
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    fixtures::writeGridFile(gridPath, grid4());
    fixtures::writeGridFile(dir.file("a.001"), update4("1.01"));
    fixtures::writeGridFile(dir.file("b.002"), update4("1.02"));
    const auto bytes = fixtures::fileBytes(gridPath);
    RecordingHost host;
    grid::GridRecord record;
    const std::vector<std::string> updates{dir.file("b.002"), dir.file("a.001")};
    grid::UpgradePlan plan;
    ASSERT_EQ(grid::planUpgrade(host, record, gridPath, updates, grid::PlanMode::Pending, plan), Outcome::Done);
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[0]->updatePath, dir.file("a.001"));
    EXPECT_EQ(plan.steps[0]->fromVersion, "1.00");
    EXPECT_EQ(plan.steps[0]->newVersionText, "1.01");
    EXPECT_EQ(plan.steps[1]->fromVersion, "1.01");
    EXPECT_EQ(plan.steps[1]->newVersionText, "1.02");
    EXPECT_EQ(plan.steps[0]->nodes, 5u * 9u);
    EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
    // The lock is held from the check on: a second upgrade is refused, even from this process.
    RecordingHost second;
    grid::GridRecord other;
    EXPECT_EQ(grid::upgradeSeries(second, other, gridPath, updates), Outcome::Refused);
    EXPECT_EQ(second.messages, std::vector<std::string>{gridPath + " is being updated by another program"});
    ASSERT_EQ(grid::applyPlan(plan), Outcome::Done);
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.02");
    EXPECT_EQ(plan.steps[1]->zmaxAfter, 1049);
}

// Past the files a plan holds open, each update is opened again at its turn
// and must still be the file checked, holding the bytes its checksum file
// vouched for: one replaced, or rewritten in place at the same length, in
// between is never copied.
TEST(UpgradePlan, anUpdateReopenedAtItsTurnMustBeTheFileChecked) {
    struct Case {
        const char* name;
        std::function<void(const std::string& last, const std::string& other)> change;
        std::function<std::string(const std::string& last)> error;
    };
    const Case cases[] = {
        {"another file under its name",
         [](const std::string& last, const std::string& other) {
             std::filesystem::remove(last);  // MinGW's rename does not replace
             std::filesystem::rename(other, last);
         },
         [](const std::string& last) {
             return last + " changed after it was checked: nothing of it has been written";
         }},
        {"its values rewritten in place",
         [](const std::string& last, const std::string&) {
             int id = -1, z = -1;
             ASSERT_EQ(nc_open(last.c_str(), NC_WRITE, &id), NC_NOERR);
             ASSERT_EQ(nc_inq_varid(id, "z", &z), NC_NOERR);
             const GridFixture window = update4("1.34");
             const std::vector<short> sevens(static_cast<std::size_t>(window.columns() * window.rows()), 7);
             ASSERT_EQ(nc_put_var_short(id, z, sevens.data()), NC_NOERR);
             ASSERT_EQ(nc_close(id), NC_NOERR);
         },
         [](const std::string& last) { return "Update not applied: its bytes do not match " + last + ".sha256"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const std::string gridPath = dir.file("grid.nc");
        fixtures::writeGridFile(gridPath, grid4());
        std::vector<std::string> updates;
        for (std::size_t i = 1; i <= grid::kHeldUpdates + 2; ++i) {
            char name[16], version[8];
            std::snprintf(name, sizeof name, "u.%03zu", i);
            std::snprintf(version, sizeof version, "%4.2f", 1.0 + static_cast<double>(i) / 100);
            updates.push_back(dir.file(name));
            fixtures::writeGridFile(updates.back(), update4(version));
        }
        const std::string last = updates.back(), other = dir.file("other");
        std::ofstream(last + ".sha256", std::ios::binary) << grid::checksumLine(grid::sha256OfFile(last), last);
        // The same update under the same name, another file: what a download over it leaves.
        auto replacement = update4("1.34");
        replacement.value = [](int, int) { return 7; };
        fixtures::writeGridFile(other, replacement);
        grid::UpgradeSeams seams;
        bool changed = false;
        seams.atStage = [&](UpgradeStage s) {
            if (s == UpgradeStage::VersionWritten && !changed) {
                changed = true;
                c.change(last, other);
            }
        };
        RecordingHost host;
        grid::GridRecord record;
        try {
            grid::upgradeSeries(host, record, gridPath, updates, seams);
            ADD_FAILURE() << "the changed update was applied";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error(last));
        }
        EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.33");
        // Nothing of it was written: the window holds what the update before left.
        const GridFixture before = update4("1.33");
        const auto z = fixtures::readShorts(gridPath, 5);
        EXPECT_EQ(z.at(static_cast<std::size_t>(before.firstRow()) * (360 * 4 + 1) + before.firstCol()),
                  before.nodeValue(before.firstRow(), before.firstCol()));
    }
}

#ifndef _WIN32
// A dry run only reads: it opens the grid read-only under a shared lock, so
// another reader holding one does not stop it, while it stops a real run;
// and a real series holds its exclusive lock from its first step to its last,
// between its steps too.
TEST(UpgradeLock, dryRunsShareTheLockAndASeriesHoldsItToTheEnd) {
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    fixtures::writeGridFile(gridPath, grid4());
    fixtures::writeGridFile(dir.file("a.001"), update4("1.01"));
    fixtures::writeGridFile(dir.file("b.002"), update4("1.02"));
    const std::vector<std::string> updates{dir.file("a.001"), dir.file("b.002")};
    const std::string busy = gridPath + " is being updated by another program";
    {
        const int reader = ::open(gridPath.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &shared), 0);
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::upgradeDryRun(host, record, gridPath, updates, grid::PlanMode::InOrder), Outcome::Done);
        EXPECT_TRUE(host.messages.empty());
        host = RecordingHost();
        grid::UndoOptions dry;
        dry.dryRun = true;
        EXPECT_EQ(grid::undoGrid(host, record, gridPath, {}, dry), Outcome::Done);
        EXPECT_TRUE(host.messages.empty());
        host = RecordingHost();
        EXPECT_EQ(grid::upgradeSeries(host, record, gridPath, updates), Outcome::Refused);
        EXPECT_EQ(host.messages, std::vector<std::string>{busy});
        ::close(reader);
    }
    RecordingHost host, second;
    grid::GridRecord record, other;
    std::vector<std::string> tried;
    const auto tryDryRun = [&] {
        second = RecordingHost();
        EXPECT_EQ(grid::upgradeDryRun(second, other, gridPath, updates, grid::PlanMode::InOrder), Outcome::Refused);
        tried.insert(tried.end(), second.messages.begin(), second.messages.end());
    };
    grid::UpgradeSeams seams;
    seams.atStage = [&](UpgradeStage stage) {
        if (stage == UpgradeStage::VersionWritten) tryDryRun();
    };
    // Wherever the user may cancel: each step's start, and between its rows.
    int asks = 0;
    host.onCancelAsk = [&] {
        ++asks;
        tryDryRun();
    };
    // Not as an upgrade of this process: the check runs outside the running command's guard.
    grid::UpgradePlan plan;
    ASSERT_EQ(grid::planUpgrade(host, record, gridPath, updates, grid::PlanMode::InOrder, plan, seams), Outcome::Done);
    ASSERT_EQ(grid::applyPlan(plan), Outcome::Done);
    EXPECT_GE(asks, 2);
    EXPECT_EQ(tried, std::vector<std::string>(static_cast<std::size_t>(asks) + 2, busy));
}
#endif

}  // namespace
