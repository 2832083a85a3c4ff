/*
 * Checks what grid::upgradeGrid and grid::upgradePending do once versions pass 9.99 and the
 * four-character text stops telling neighbouring updates apart. Each case of the two tables writes
 * a grid at a given version and one or more updates, runs the call against a recording host, and
 * compares the outcome, lines and messages. A refusal must also leave the grid file's bytes as
 * they were. The cases of a table share one directory and one grid path, so each rewrites the grid
 * and clears the host before its call.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "grid/Upgrade.hpp"
#include "grid/UpgradeSeries.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using grid::Outcome;

// A global grid at one node per degree and updates of that spacing, each over
// a window of its own. The version text holds four characters, so from 10.00
// on several update numbers share one text.
class VersionLimit : public testing::Test {
protected:
    fixtures::TempDir dir;
    // Built from dir, so dir has to stay declared above it: members are initialised in declaration
    // order.
    const std::string gridPath = dir.file("grid.nc");
    grid::GridRecord record;
    fixtures::RecordingHost host;
    int nextWest = 10;

    void writeGrid(const std::string& version) {
        GridFixture fixture = fixtures::globalGrid(1);
        fixture.source = version;
        fixtures::writeGridFile(gridPath, fixture);
    }
    // Each call moves nextWest three degrees on for a window two degrees wide, giving 10 to 12,
    // then 13 to 15, and so on. No two updates written in one test overlap, even when a file name
    // is used again.
    std::string update(const std::string& name, const std::string& version) {
        GridFixture fixture;
        fixture.n = 1;
        fixture.west = nextWest;
        fixture.east = nextWest + 2;
        nextWest += 3;
        fixture.source = version;
        fixtures::writeGridFile(dir.file(name), fixture);
        return dir.file(name);
    }
    std::string limit(const std::string& version) const {
        return "Grid version " + version + " cannot go further: no update can follow it";
    }
};

TEST_F(VersionLimit, upgradeTable) {
    struct Case {
        const char* grid;
        const char* update;
        Outcome outcome;
        std::vector<std::string> lines;  // after the update path
        std::vector<std::string> messages;
    };
    // A refusal shows up in one of two places: an older update gives a line, while the limit, or a
    // version left out such as 9.99 between 9.98 and 10.0, gives a message.
    const Case cases[] = {
        {"9.99", "10.0", Outcome::Done, {"Updating  done", gridPath + " has been updated to version 10.00"}, {}},
        // Update 901 on a grid that update 900 brought to 10.0: never "already applied".
        {"10.0", "10.0", Outcome::Refused, {}, {limit("10.0")}},
        {"10.0", "10.1", Outcome::Refused, {}, {limit("10.0")}},
        {"13.3", "13.3", Outcome::Refused, {}, {limit("13.3")}},
        {"10.0", "9.99", Outcome::Refused, {"This update has already been applied"}, {}},
        {"9.98", "10.0", Outcome::Refused, {}, {"Please update with version 9.99"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.grid) + " + " + c.update);
        writeGrid(c.grid);
        // The name stays u.901 whatever the version, so the expected outcomes follow from the two
        // version texts and not from the file's number.
        const std::string path = update("u.901", c.update);
        // Taken after both files are written and before the call, so a later difference can only
        // come from the upgrade.
        const auto bytes = fixtures::fileBytes(gridPath);
        host = {};
        EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, path), c.outcome);
        std::vector<std::string> lines;
        // The notice about the signature is expected only for an update that is applied, and then
        // ahead of its path.
        if (c.outcome == Outcome::Done) lines.push_back(path + " is not signed");
        lines.push_back(path);
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(host.lines, lines);
        EXPECT_EQ(host.messages, c.messages);
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
        }
    }
}

// Every file above the grid's version is applied, or nothing is written and
// the command is refused.
TEST_F(VersionLimit, pendingTable) {
    struct Case {
        const char* name;
        const char* grid;
        std::vector<std::pair<std::string, std::string>> files;  // name, version
        Outcome outcome;
        std::vector<std::string> lines;  // with {name} for the file's path
        std::vector<std::string> messages;
        const char* stored;
    };
    // The number in a file's name separates updates that share a text: 900 and 901 both go with
    // 10.0, as 1 + 901 / 100 = 10.01 is cut to four characters. On a grid at 10.0, file 900 is
    // therefore skipped while 901 is refused. The chain case lists 910 first, yet expects it to
    // follow 10.0, so the order of the arguments must not decide the order of the updates.
    const Case cases[] = {
        {"three updates that all read 10.0", "9.99",
         {{"v900.900", "10.0"}, {"v901.901", "10.0"}, {"v902.902", "10.0"}}, Outcome::Refused, {},
         {"{v901.901} cannot be applied: its version 10.0 is also that of {v900.900}"}, "9.99"},
        {"a grid at the limit", "10.0", {{"v901.901", "10.0"}, {"v899.899", "9.99"}}, Outcome::Refused,
         {"{v899.899} skipped: version 9.99 has already been applied"}, {"Grid version 10.0 cannot go further: no update can follow it"},
         "10.0"},
        // Not above the grid's version, by text and by number: skipped, as --pending promises.
        {"the update that reached the limit", "10.0", {{"v900.900", "10.0"}}, Outcome::Done,
         {"{v900.900} skipped: version 10.0 has already been applied"}, {}, "10.0"},
        {"a chain that runs into the limit", "9.98",
         {{"v910.910", "10.1"}, {"v899.899", "9.99"}, {"v900.900", "10.0"}}, Outcome::Refused, {},
         {"{v910.910} cannot be applied: it would follow version 10.0, which cannot go further"}, "9.98"},
        {"two files of one number", "9.99", {{"a.900", "10.0"}, {"b.900", "10.0"}}, Outcome::Done,
         {"{b.900} skipped: version 10.0 is applied from {a.900}", "{a.900} is not signed", "{a.900}", "Updating  done",
          "{grid} has been updated to version 10.00"},
         {}, "10.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeGrid(c.grid);
        std::vector<std::string> paths;
        for (const auto& [name, version] : c.files) paths.push_back(update(name, version));
        const auto bytes = fixtures::fileBytes(gridPath);
        // Replaces each {name} by that file's path and {grid} by the grid's. The search starts
        // again from the front after a replacement, so the directory's path must not hold a brace
        // itself.
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('{')) != std::string::npos;) {
                const std::size_t end = text.find('}', at);
                const std::string name = text.substr(at + 1, end - at - 1);
                text.replace(at, end - at + 1, name == "grid" ? gridPath : dir.file(name));
            }
            return text;
        };
        host = {};
        EXPECT_EQ(grid::upgradePending(host, record, gridPath, paths), c.outcome);
        std::vector<std::string> lines, messages;
        for (const auto& line : c.lines) lines.push_back(expand(line));
        for (const auto& message : c.messages) messages.push_back(expand(message));
        EXPECT_EQ(host.lines, lines);
        EXPECT_EQ(host.messages, messages);
        EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), c.stored);
        // The version text alone would miss a changed height, so a refusal is held to the whole
        // file.
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
        }
    }
}

}  // namespace
