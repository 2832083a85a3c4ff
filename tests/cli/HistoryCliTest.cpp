/*
 * Drives the built program through upgrade, undo and history on a small grid, and compares what
 * history says as text with what it says as JSON. One long test takes a single grid through its
 * states: no history yet, two upgrades with backups, the second undone, a history with a line
 * missing, and a whole history beside a grid it does not describe. Each stage works on the files
 * the one before it left, so the stages cannot be reordered. The helpers run the program afresh at
 * each call and thus show the files as they stand at that moment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grid/Checksum.hpp"
#include "support/Fixtures.hpp"
#include "support/Json.hpp"
#include "support/Run.hpp"
#include "support/SmallGrid.hpp"

namespace {

using testing::HasSubstr;

// 32 lower-case hex digits (gtest's regular expressions on Windows know no {n}).
bool hex32(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "2026-12-17T23:40:05Z ": a time as the history gives it, and a blank.
bool utcTime(const std::string& text) {
    // A "d" stands for a digit and any other character for itself. The form has 21 characters: 10
    // for the date, the T, 8 for the time, the Z and the blank. The length is compared first, so
    // the loop never reads past the end of text.
    const std::string form = "dddd-dd-ddTdd:dd:ddZ ";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
    return true;
}

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

class HistoryCli : public fixtures::SmallGridTest {
protected:
    // The checks are EXPECT and not ASSERT because gtest's fatal assertions work only in functions
    // that return void. Stderr must be empty, so that a program reading the JSON meets nothing
    // else.
    fixtures::Json json() {
        const auto r = run({"history", "--json", grid});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.back(), '\n');
        return fixtures::Json::parse(r.out);
    }
    // The first line is the path of the history and each event follows on a line of its own, so
    // lines[1] is the oldest event.
    std::vector<std::string> text() {
        const auto r = run({"history", grid});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// What history says, as text and as JSON that a program reads, through two
// upgrades (one vouched for by a checksum file), an undo, and an edit.
TEST_F(HistoryCli, saysWhatWasDoneAndWhichBackupTakesItBack) {
#ifdef _WIN32
    const std::string nameA = "a.001";  // the path's backslashes are what JSON must escape here
#else
    // A quote, a backslash and a letter outside ASCII must come back from the JSON unchanged.
    // Windows allows neither of the first two inside a file name, hence the two names.
    const std::string nameA = "a \"quoted\\\" \u00e9.001";
#endif
    const auto a = update(nameA, "1.01"), b = update("b.002", "1.02");
    const std::string sha = grid::sha256OfFile(a);
    {
        // Only a.001 gets a checksum file, so its event carries a SHA-256 and that of b.002 a
        // null. The inner block closes the stream, so the file is complete before upgrade looks
        // for it.
        std::ofstream(grid::checksumPath(a), std::ios::binary) << grid::checksumLine(sha, a);
    }

    auto h = json();
    EXPECT_FALSE(h["exists"].boolean());
    EXPECT_FALSE(h["trusted"].boolean());
    EXPECT_TRUE(h["events"].array().empty());
    EXPECT_THAT(text(), testing::ElementsAre(grid + ".history", "  no history: nothing has been recorded of this grid"));

    // One command applies both updates, and each gets its own backup and its own event.
    ASSERT_EQ(run({"upgrade", "--backup", grid, a, b}).status, 0);
    const std::string backupA = grid + ".undo.001", backupB = grid + ".undo.002";
    h = json();
    EXPECT_EQ(h["history"].text(), grid + ".history");
    EXPECT_TRUE(h["trusted"].boolean());
    EXPECT_TRUE(h["damage"].isNull());
    const auto& events = h["events"].array();
    ASSERT_EQ(events.size(), 2u);
    const auto& first = events[0];
    EXPECT_EQ(first["command"].text(), "upgrade");
    EXPECT_EQ(first["from"].text(), "1.00");
    EXPECT_EQ(first["to"].text(), "1.01");
    EXPECT_EQ(first["update"].text(), a);
    EXPECT_EQ(first["update_size"].number(), double(std::filesystem::file_size(a)));
    EXPECT_EQ(first["update_sha256"].text(), sha);
    EXPECT_TRUE(first["key_id"].isNull());
    EXPECT_EQ(first["rows"][0].number(), 33);
    EXPECT_EQ(first["rows"][1].number(), 50);
    EXPECT_EQ(first["backup"].text(), backupA);
    EXPECT_TRUE(hex32(first["event"].text())) << first["event"].text();
    EXPECT_TRUE(first["completed"].boolean());
    // Backups come off in reverse order: the one for 1.01 becomes usable only when 1.02 has been
    // undone, as is checked after the undo.
    EXPECT_FALSE(first["can_take_back"].boolean()) << "not while 1.02 is on it";
    EXPECT_TRUE(hex32(first["window_xxh128"].text())) << first["window_xxh128"].text();
    const auto& second = events[1];
    EXPECT_EQ(second["update"].text(), b);
    EXPECT_TRUE(second["update_sha256"].isNull()) << "nothing vouched for b.002";
    EXPECT_TRUE(second["can_take_back"].boolean());
    EXPECT_NE(second["event"].text(), first["event"].text());

    ASSERT_EQ(run({"undo", grid, backupB}).status, 0);
    // This replaces the document that events, first and second were taken from, so the checks from
    // here on index h again.
    h = json();
    ASSERT_EQ(h["events"].array().size(), 3u);
    const auto& undo = h["events"][2];
    EXPECT_EQ(undo["command"].text(), "undo");
    EXPECT_EQ(undo["from"].text(), "1.02");
    EXPECT_EQ(undo["to"].text(), "1.01");
    EXPECT_EQ(undo["backup"].text(), backupB);
    // An undo adds an event and removes none. It names the event it takes back by its ID, and that
    // event is then marked as undone.
    EXPECT_EQ(undo["undoes"].text(), h["events"][1]["event"].text());
    EXPECT_TRUE(h["events"][1]["undone"].boolean());
    EXPECT_FALSE(h["events"][1]["can_take_back"].boolean());
    EXPECT_TRUE(h["events"][0]["can_take_back"].boolean());

    const auto lines = text();
    ASSERT_EQ(lines.size(), 4u);
    // Skips the two blanks of the indent and takes the 21 characters that utcTime expects.
    EXPECT_TRUE(utcTime(lines[1].substr(2, 21))) << lines[1];
    EXPECT_THAT(lines[1], HasSubstr(" upgrade 1.00 to 1.01 by " + a + " (" +
                                    std::to_string(std::filesystem::file_size(a)) + " bytes, SHA-256 " + sha +
                                    ", not signed): undo " + backupA + " takes it back"));
    EXPECT_THAT(lines[2], HasSubstr(" upgrade 1.01 to 1.02 by " + b));
    EXPECT_THAT(lines[2], HasSubstr(", not signed): taken back on "));
    EXPECT_THAT(lines[3], HasSubstr(" undo 1.02 to 1.01 with " + backupB));

    // A line taken out: reported, not trusted, and no backup is offered.
    std::vector<std::string> history;
    {
        std::ifstream in(grid + ".history", std::ios::binary);
        for (std::string line; std::getline(in, line);) history.push_back(line);
    }
    const auto writeHistory = [&](const std::vector<std::string>& records) {
        std::ofstream out(grid + ".history", std::ios::binary);
        for (const auto& line : records) out << line << '\n';
    };
    auto edited = history;
    edited.erase(edited.begin() + 1);
    writeHistory(edited);
    h = json();
    EXPECT_FALSE(h["trusted"].boolean());
    EXPECT_THAT(h["damage"].text(), HasSubstr("line 2"));
    EXPECT_THAT(text()[1], HasSubstr("  cannot be trusted: line 2"));

    // Whole, but beside a grid it does not describe (the grid made anew at
    // 1.00): still no backup is offered.
    writeHistory(history);
    // The history ends at 1.01 while the new grid is at 1.00. Each record is sound in itself, so
    // only a comparison with the grid can show that they do not belong together.
    fixtures::writeGridFile(grid, fixtures::globalGrid(1));
    h = json();
    EXPECT_FALSE(h["trusted"].boolean());
    EXPECT_THAT(h["damage"].text(), HasSubstr("belongs to another grid"));
    for (const auto& e : h["events"].array()) {
        // Only an upgrade has a backup to offer, so the undo event is passed over.
        if (e["command"].text() == "upgrade") {
            EXPECT_FALSE(e["can_take_back"].boolean());
        }
    }
    for (const auto& line : text()) EXPECT_THAT(line, testing::Not(HasSubstr("takes it back")));
}

}  // namespace
