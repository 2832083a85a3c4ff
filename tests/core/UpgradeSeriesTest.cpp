/*
 * Applies a series of update files to one small grid and checks the order they are taken in, the
 * refusals and the text reported. upgradeSeries follows the list as given, whereas upgradePending
 * first plans the whole list: it skips versions already applied and second files of one version,
 * sorts the rest, and refuses a bad list before a byte of the grid changes. The tests build their
 * updates with update(), run them through a recording host and compare its lines and messages with
 * the grid's contents. The host gathers text across runs, so it is reset before a second one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/UpgradeSeries.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using grid::Outcome;

// A grid at version 1.00 and updates 1.01 to 1.03 at one node per degree,
// each over its own window.
class UpgradeSeries : public testing::Test {
protected:
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    grid::GridRecord record;
    fixtures::RecordingHost host;

    void SetUp() override { fixtures::writeGridFile(gridPath, fixtures::globalGrid(1)); }

    // Fills the window with its own west longitude, so a node read back tells which update wrote
    // it: 30 can come from c alone.
    std::string update(const std::string& name, const std::string& version, int west) {
        GridFixture fixture;
        fixture.n = 1;
        fixture.west = west;
        fixture.east = west + 2;
        fixture.source = version;
        fixture.value = [west](int, int) { return west; };
        const std::string path = dir.file(name);
        fixtures::writeGridFile(path, fixture);
        return path;
    }
    std::string updated(const std::string& version) const {
        return gridPath + " has been updated to version " + version;
    }
};

TEST_F(UpgradeSeries, appliesInTheOrderGivenAndStopsAtTheFirstNotApplied) {
    const auto a = update("a.001", "1.01", 10), b = update("b.002", "1.02", 20);
    const std::vector<std::string> reversed{b, a};
    const auto bytes = fixtures::fileBytes(gridPath);
    // A grid at 1.00 takes 1.01 next, so b at 1.02 is refused and the series ends there.
    EXPECT_EQ(grid::upgradeSeries(host, record, gridPath, reversed), Outcome::Refused);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Please update with version 1.01"});
    EXPECT_EQ(host.lines, std::vector<std::string>{b});  // a was not tried
    EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);

    host = {};
    const std::vector<std::string> inOrder{a, b};
    EXPECT_EQ(grid::upgradeSeries(host, record, gridPath, inOrder), Outcome::Done);
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.02");
    EXPECT_EQ(host.lines.back(), updated("1.02"));
}

TEST_F(UpgradeSeries, pendingSkipsWhatIsAppliedAndSortsTheRest) {
    const auto a = update("a.001", "1.01", 10), b = update("b.002", "1.02", 20), c = update("c.003", "1.03", 30);
    const auto old = update("old.000", "1.00", 40), twin = update("twin.001", "1.01", 50);
    const std::vector<std::string> given{c, old, a, twin, b};

    EXPECT_EQ(grid::upgradePending(host, record, gridPath, given), Outcome::Done);

    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.03");
    // Rows 49 and 50 hold no multiple of 33, so no dot falls between "Updating " and " done" and
    // two spaces remain.
    const std::vector<std::string> expected{
        old + " skipped: version 1.00 has already been applied",
        twin + " skipped: version 1.01 is applied from " + a,
        a + " is not signed", b + " is not signed", c + " is not signed",  // the whole plan checked first
        a, "Updating  done", updated("1.01"),
        b, "Updating  done", updated("1.02"),
        c, "Updating  done", updated("1.03"),
    };
    EXPECT_EQ(host.lines, expected);
    EXPECT_TRUE(host.messages.empty());
    // The twin's window (50 E, all 50) was never written; c's (30 E) was.
    const auto z = fixtures::readShorts(gridPath, 5);
    // Row 49 is 41 N and column 230 is 180 + 50, in rows of 361 nodes.
    EXPECT_EQ(z[49 * 361 + 230], fixtures::globalGrid(1).nodeValue(49, 230));
    EXPECT_EQ(z[49 * 361 + 210], 30);

    host = {};
    EXPECT_EQ(grid::upgradePending(host, record, gridPath, given), Outcome::Done);
    EXPECT_EQ(host.lines.size(), given.size());  // everything skipped now
}

TEST_F(UpgradeSeries, pendingRefusesAGapBeforeWritingAnything) {
    const auto a = update("a.001", "1.01", 10), c = update("c.003", "1.03", 30);
    const std::vector<std::string> gap{a, c};
    const auto bytes = fixtures::fileBytes(gridPath);
    // After a the plan stands at 1.01, so c at 1.03 leaves 1.02 missing. The refusal comes before
    // the signature lines, hence no lines at all.
    EXPECT_EQ(grid::upgradePending(host, record, gridPath, gap), Outcome::Refused);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Please update with version 1.02"});
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
}

TEST_F(UpgradeSeries, pendingRefusesAnUnnumberedNameBeforeWritingAnything) {
    const auto a = update("a.001", "1.01", 10), bad = update("b.nc", "1.02", 20);
    const std::vector<std::string> given{a, bad};
    const auto bytes = fixtures::fileBytes(gridPath);
    // The name alone condemns bad, and a is not applied either although it fits.
    EXPECT_EQ(grid::upgradePending(host, record, gridPath, given), Outcome::Refused);
    EXPECT_EQ(host.lines, std::vector<std::string>{bad});
    EXPECT_EQ(host.messages, std::vector<std::string>{"Invalid update grid file"});
    EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
}

}  // namespace
