/*
 * Runs the describe command on fixture files and compares what it prints with the values those
 * files were written with. The JSON test splits the output into one map per file with objects()
 * and compares whole maps; the text test compares the output to the letter. Both mix good and bad
 * files in one call, to show that a bad one is reported without stopping the others and that it
 * decides the exit status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

namespace {

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

// The objects of describe's JSON array, each as key -> raw value text. Enough
// for the flat objects it writes (no nesting; no ", " inside its strings here).
std::vector<std::map<std::string, std::string>> objects(const std::string& json) {
    std::vector<std::map<std::string, std::string>> result;
    // Each object runs from one '{' to the next '}', so a brace inside a path would split it
    // wrongly.
    for (std::size_t open = json.find('{'); open != std::string::npos; open = json.find('{', open + 1)) {
        const std::size_t close = json.find('}', open);
        const std::string body = json.substr(open + 1, close - open - 1);
        std::map<std::string, std::string> fields;
        std::size_t at = 0;
        while (at < body.size()) {
            const std::size_t comma = body.find(", \"", at);
            const std::string pair = body.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            const std::size_t colon = pair.find("\": ");
            // colon is the index of the key's closing quote. For "west": 10 it is 5, so the key is
            // the 4 characters from index 1 and the value starts at index 8. Values keep their
            // quotes, which tells the string "7" from the number 7.
            fields[pair.substr(1, colon - 1)] = pair.substr(colon + 3);
            if (comma == std::string::npos) break;
            // Skips the comma and the space, so that the next pair starts at its opening quote, as
            // the substr calls above expect.
            at = comma + 2;
        }
        result.push_back(fields);
    }
    return result;
}

// As JSON writes a string: a Windows path's backslashes are escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

TEST(DescribeCli, jsonGivesWhatTheFixturesWrote) {
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc"), update = dir.file("w.007"), source = dir.file("src.nc"),
                      damaged = dir.file("damaged.002");
    auto g = fixtures::globalGrid(2);
    g.source = "1.06";
    g.zRange[0] = -5000;
    g.zRange[1] = 4000;
    // The range expected below is the stored one, so the grid needs no node values.
    g.writeValues = false;
    fixtures::writeGridFile(gridPath, g);

    fixtures::GridFixture u;  // 10 to 12 E, 40 to 41 N at 60 nodes per degree
    u.source = "1.07";
    u.zRange[0] = -12;
    u.zRange[1] = 34;
    fixtures::writeGridFile(update, u);
    fixtures::writeBytes(update + ".sha256", {'0', ' ', ' ', 'w', '\n'});  // vouches for nothing

    fixtures::GridFixture s;
    s.floats = true;
    s.west = -30, s.east = -25, s.south = -5, s.north = 0, s.n = 4;
    fixtures::writeGridFile(source, s);

    fixtures::writeGridFile(damaged, u);
    auto bytes = fixtures::fileBytes(damaged);
    bytes.resize(bytes.size() / 2);
    fixtures::writeBytes(damaged, bytes);

    // The damaged file stands before the source, so the source's object shows that describe went
    // on after the error.
    const auto r = run({"describe", "--json", gridPath, update, damaged, source});
    EXPECT_EQ(r.status, 2);  // the worst of the four
    EXPECT_EQ(r.err, "NetCDF error: NetCDF: File likely truncated or possibly corrupted.\n");
    const auto all = objects(r.out);
    ASSERT_EQ(all.size(), 4u) << r.out;

    // Whole maps are compared, so a missing or an extra key fails as well. Rows and columns count
    // both edges: 2 degrees at 60 nodes per degree give 121 columns, 1 degree gives 61 rows, and
    // 61 * 121 is 7381. The update's number 7 matches its extension .007, and the version it
    // follows is one below its own 1.07.
    const std::map<std::string, std::string> expected[] = {
        {{"path", quoted(gridPath)}, {"kind", quoted("grid")}, {"version", quoted("1.06")}, {"west", "-180"},
         {"east", "180"}, {"south", "-90"}, {"north", "90"}, {"nodes_per_degree", "2"}, {"rows", "361"},
         {"columns", "721"}, {"nodes", std::to_string(361 * 721)}, {"z_type", quoted("short")},
         {"z_min", "-5000"}, {"z_max", "4000"}, {"checksum", quoted("none")}, {"signature", "null"},
         {"history", "null"}},
        {{"path", quoted(update)}, {"kind", quoted("update")}, {"version", quoted("1.07")}, {"west", "10"},
         {"east", "12"}, {"south", "40"}, {"north", "41"}, {"nodes_per_degree", "60"}, {"rows", "61"},
         {"columns", "121"}, {"nodes", "7381"}, {"z_type", quoted("short")}, {"z_min", "-12"}, {"z_max", "34"},
         {"number", "7"}, {"follows", quoted("1.06")}, {"checksum", quoted("differs")}, {"signature", "null"}},
        {{"path", quoted(damaged)},
         {"error", quoted("NetCDF error: NetCDF: File likely truncated or possibly corrupted.")}},
        {{"path", quoted(source)}, {"kind", quoted("source")}, {"version", quoted("1.00")}, {"west", "-30"},
         {"east", "-25"}, {"south", "-5"}, {"north", "0"}, {"nodes_per_degree", "4"}, {"rows", "21"},
         {"columns", "21"}, {"nodes", "441"}, {"z_type", quoted("float")}, {"z_min", "-9999"},
         {"z_max", "9999"}, {"checksum", quoted("none")}, {"signature", "null"}},
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i], expected[i]);
    }
}

TEST(DescribeCli, textNamesEachFileAndRefusesWhatIsNotOfTheLayout) {
    fixtures::TempDir dir;
    const std::string good = dir.file("w.001"), odd = dir.file("odd.nc");
    fixtures::GridFixture u;
    u.source = "1.01";
    fixtures::writeGridFile(good, u);
    auto o = u;
    o.dimCount = 3;
    fixtures::writeGridFile(odd, o);

    const auto r = run({"describe", odd, good});
    // A readable file of another layout gives 1, where a damaged one gives 2. It comes first, and
    // the good file is still described.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Not TALVO Grid file : Dimensions = 3\n");
    EXPECT_EQ(r.out, good + "\n"
                     "  kind: an update window, number 1, follows version 1.00\n"
                     "  version: 1.01\n"
                     "  edges: west 10, east 12, south 40, north 41 degrees\n"
                     "  nodes: 60 per degree, 61 rows of 121 columns, 7381 values in z\n"
                     "  z: short, stored range -9999 to 9999\n"
                     "  checksum: none\n"
                     "  signature: none\n");
    // No file at all and a misspelt option are both usage errors, with status 64 (EX_USAGE in
    // sysexits.h).
    for (const std::vector<std::string>& args : {std::vector<std::string>{"describe"},
                                                 std::vector<std::string>{"describe", "--jsn", good}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(run(args).status, 64);
    }
}

#ifndef _WIN32
// A name with a quote and a backslash (Windows allows neither quote nor both)
// stays one JSON string.
TEST(DescribeCli, jsonEscapesWhatANameHolds) {
    fixtures::TempDir dir;
    const std::string odd = dir.file("q\"u\\o.001");
    fixtures::GridFixture u;
    u.source = "1.01";
    fixtures::writeGridFile(odd, u);
    const auto r = run({"describe", "--json", odd});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string escaped;
    for (const char c : odd) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // Searches the raw text, since objects() does not undo escapes. The name q"u\o.001 must appear
    // as q\"u\\o.001, and finding "kind" right after it shows that the string ended where it
    // should.
    EXPECT_NE(r.out.find("{\"path\": \"" + escaped + "\", \"kind\": \"update\""), std::string::npos) << r.out;
}
#endif

}  // namespace
