/*
 * Tests grid::BuildUpdateFile, which turns a source grid and an update number into a file of
 * 16-bit values beside the source, with a checksum file. Apart from the tests of number texts and
 * of toUpdateValue, a test writes a source from a GridFixture into a TempDir, converts it with a
 * RecordingHost and a GridRecord, and compares outcome, messages, contents or the names left in
 * the folder. Refusals come back as an Outcome with a message, while library errors, arithmetic
 * errors and a cancel arrive as exceptions. ConvertSeams lets two tests look at the folder in the
 * middle of a conversion.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "grid/Checksum.hpp"
#include "grid/Cancel.hpp"
#include "grid/Convert.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/FileSync.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::RecordingHost;
using fixtures::TempDir;
using testing::ElementsAre;
using testing::StartsWith;

constexpr const char* kConverted = " has been converted to TALVO update file version ";

// A floating-point source window: 10 to 12 east, 40 to 41 north, n = 60.
GridFixture sourceFixture() {
    GridFixture fixture;
    fixture.floats = true;
    return fixture;
}

// Lists the folder without entering subfolders. The set makes comparisons independent of the order
// in which the system lists entries, and comparing the whole set also catches a temporary file
// left behind.
std::set<std::string> namesIn(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

#ifndef _WIN32
// Returns what the command prints to standard output; error output and exit status are not part of
// the result. If the pipe cannot be opened the text is empty, and the comparison with the expected
// text fails.
std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    ::pclose(pipe);
    return text;
}
#endif

// Number n gives the version 1 + n / 100 and a three-digit extension: 1 gives 1.01 and .001, 899
// gives 9.99 and .899. Leading zeros do not count, so "0000899" is 899. Only the last extension is
// replaced, which turns w.src.nc into w.src.899.
TEST(Convert, readsTheNumberTextAsTheUpdateNumber) {
    struct Case {
        const char* number;
        const char* source;   // file name of the source
        const char* update;   // file name of the update
        const char* version;  // its "source" attribute
        const char* shown;    // the version in the result line
    };
    const Case cases[] = {
        {"001", "grid.nc", "grid.001", "1.01", "1.01"},
        {"0", "grid.nc", "grid.000", "1.00", "1.00"},
        {"0000899", "grid", "grid.899", "9.99", "9.99"},  // no extension: one is added
        {"899", "w.src.nc", "w.src.899", "9.99", "9.99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        TempDir dir;
        const std::string source = dir.file(c.source);
        fixtures::writeGridFile(source, sourceFixture());
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::BuildUpdateFile(host, record, source, c.number, '.'), grid::Outcome::Done);
        EXPECT_THAT(host.lines, ElementsAre(source + kConverted + c.shown));
        EXPECT_TRUE(host.messages.empty());
        // Expected at 0 after a success, a refusal and an exception alike, so whatever raises it
        // has to be undone on each of these ways out.
        EXPECT_EQ(host.busyDepth, 0);
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{c.source, c.update, c.update + std::string(".sha256")}));
        EXPECT_EQ(fixtures::readGlobalText(dir.file(c.update), "source"), c.version);
    }
}

// Only plain decimal digits up to 65535 get through. Signs, spaces, a point and a hexadecimal
// prefix are refused, though common number parsers take several of them. The last text exceeds
// even 64 bits, so an overflow must not wrap into a valid number. 65535 itself passes this check
// and is refused for its version text instead.
TEST(Convert, refusesABadNumberTextBeforeOpeningAnything) {
    const char* texts[] = {"65536", "-1", "abc", "", "+1", " 1", "1 ", "1.0", "0x10", "99999999999999999999"};
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("'") + text + "'");
        TempDir dir;
        RecordingHost host;
        grid::GridRecord record;
        // Opening this path would raise: the refusal must come first.
        EXPECT_EQ(grid::BuildUpdateFile(host, record, dir.file("missing.nc"), text, '.'), grid::Outcome::Refused);
        EXPECT_THAT(host.messages, ElementsAre("Invalid Version Number"));
        EXPECT_TRUE(host.lines.empty());
        // The count of calls is checked here and not the depth, which could have gone up and come
        // down again.
        EXPECT_EQ(host.busyCalls, 0);
        EXPECT_TRUE(namesIn(dir).empty());
    }
}

// Values are rounded to the nearest integer, ties to even, but a number never becomes 0 by
// rounding: what would round to 0 turns into 1 or -1 by its sign, and both zeros turn into 1. A
// written 0 is left for NaN and for results outside 16 bits.
TEST(Convert, appliesTheValueRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float f;
        std::int16_t v;
    };
    // The range is judged after rounding: 32767.5 goes to the even 32768 and is out, -32768.5 goes
    // to the even -32768 and fits, -32768.6 goes to -32769 and is out. The values of 1e-40 are
    // denormal floats; if they were taken as zero, the negative one would give 1 instead of -1.
    const Case cases[] = {
        {0.3f, 1},        {-0.3f, -1},     {0.5f, 1},          {-0.5f, -1},      {0.0f, 1},
        {-0.0f, 1},       {1e-40f, 1},     {-1e-40f, -1},      {0.49999997f, 1}, {1.5f, 2},
        {2.5f, 2},        {-2.5f, -2},     {-1.5f, -2},        {3.5f, 4},        {2.4999998f, 2},
        {32767.4f, 32767}, {32767.5f, 0},  {-32768.5f, -32768}, {-32768.6f, 0},  {40000.0f, 0},
        {-1e30f, 0},      {nan, 0},        {inf, 0},           {-inf, 0},        {-1234.0f, -1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f);
        EXPECT_EQ(grid::toUpdateValue(c.f), c.v);
    }
}

// A window of more than one block of values, read in blocks and written the same.
TEST(Convert, copiesEveryNodeAndCountsTheValuesWrittenAsZero) {
    TempDir dir;
    GridFixture fixture = sourceFixture();
    // Both edges are nodes, so 5 degrees at 60 nodes each give 5 * 60 + 1 = 301 columns and 4
    // degrees give 241 rows, 72541 values in all.
    fixture.west = -3, fixture.east = 2, fixture.south = -2, fixture.north = 2;  // 301 x 241 nodes
    const int last = fixture.lastRow(), lastCol = fixture.lastCol();
    // The three special values sit in the last three nodes, at the very end of the last block. The
    // others run from -1000.5 to 999.5, each halfway between two integers, so a wrong rounding
    // mode shows. -0.25 is written as -1 and not counted, which leaves the 2 values of the report.
    fixture.value = [&](int row, int col) -> double {
        if (row == last && col == lastCol) return std::nan("");
        if (row == last && col == lastCol - 1) return 40000.0;
        if (row == last && col == lastCol - 2) return -0.25;
        return (row * 7 + col * 3) % 2001 - 1000.5;  // ties: half to even
    };
    const std::string source = dir.file("w.nc");
    fixtures::writeGridFile(source, fixture);
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "12", '.'), grid::Outcome::Done);
    EXPECT_THAT(host.lines, ElementsAre(source + kConverted + "1.12",
                                        "2 values were written as 0: not numbers or outside -32768 to 32767"));

    // The second argument is a variable's id, in order of definition: x_range 0, y_range 1,
    // z_range 2, spacing 3, dimension 4, z 5.
    const auto z = fixtures::readShorts(dir.file("w.012"), 5);
    ASSERT_EQ(z.size(), std::size_t{301} * 241);
    std::size_t mismatches = 0;
    for (int r = fixture.firstRow(); r <= last; ++r)
        for (int c = fixture.firstCol(); c <= lastCol; ++c) {
            // z holds the window row by row, 301 values each, while r and c count nodes of the
            // globe, so the window's first row and column are taken off.
            const std::size_t i = static_cast<std::size_t>(r - fixture.firstRow()) * 301 + (c - fixture.firstCol());
            const double f = fixture.nodeValue(r, c);
            std::int16_t expected;
            // Exact comparison works because 40000, 0.25 and 0.5 have exact binary forms. In the
            // last branch fmod gives -1 for a negative odd number, so the test is against 0:
            // -1000.5 has the odd floor -1001 and goes to -1000, while 2.5 has the even floor 2
            // and goes to 2.
            if (std::isnan(f) || f == 40000.0)
                expected = 0;
            else if (f == -0.25)
                expected = -1;
            else if (f == -0.5 || f == 0.5)
                expected = f < 0 ? -1 : 1;
            else  // k + 0.5 goes to the even one of k and k + 1
                expected = static_cast<std::int16_t>(std::fmod(std::floor(f), 2.0) == 0 ? std::floor(f) : std::ceil(f));
            // Each wrong node is counted, but only the first five are reported, so a shifted
            // layout does not print thousands of lines.
            if (z[i] != expected && ++mismatches <= 5) ADD_FAILURE() << "node " << r << "," << c << ": " << z[i];
        }
    EXPECT_EQ(mismatches, 0u);
}

// The low end takes in only negative values and the high end only values from 0 up, both as
// written to the file. An end without values keeps its sentinel, so 3, 17 and 250 leave low at
// 9999. -4000.6 counts as -4001, and a NaN, written as 0, lifts high from -9999 to 0.
TEST(Convert, recordsTheValueRangeWithItsSentinels) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> values;  // repeated over the window
        std::int16_t low, high;
    };
    const Case cases[] = {
        {"land only", {3, 17.2, 250}, 9999, 250},
        {"sea only", {-3, -4000.6, -12}, -4001, -9999},
        {"sea and one NaN", {-3, nan, -12}, -12, 0},
        {"-3 and 0", {-3, 0}, -3, 1},  // 0 is written as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        GridFixture fixture = sourceFixture();
        fixture.value = [&](int row, int col) { return c.values[static_cast<std::size_t>(row + col) % c.values.size()]; };
        const std::string source = dir.file("w.nc");
        fixtures::writeGridFile(source, fixture);
        RecordingHost host;
        grid::GridRecord record;
        record.ZMin = -1, record.ZMax = 1;  // the user's grid's range: not to be widened
        ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "1", '.'), grid::Outcome::Done);
        EXPECT_THAT(fixtures::readShorts(dir.file("w.001"), 2), ElementsAre(c.low, c.high));
        // The caller's record ends with the same range as the file, sentinels included.
        EXPECT_EQ(record.ZMin, c.low);
        EXPECT_EQ(record.ZMax, c.high);
    }
}

TEST(Convert, worksOutTheWindowFromTheSourceSpacing) {
    struct Case {
        double spacing;
        int n, columns, rows;
    };
    // n is the whole part of 1 / spacing. The float above 1/60 gives about 59.999997 and so 59,
    // not 60, and the window becomes 2 * 59 + 1 = 119 columns by 59 + 1 = 60 rows.
    const Case cases[] = {
        {0.016666666666666666, 60, 121, 61},  // the double nearest 1/60
        {0.01666666753590107, 59, 119, 60},   // the float nearest 1/60 lies above it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        TempDir dir;
        GridFixture fixture = sourceFixture();
        fixture.spacing = c.spacing;
        const std::string source = dir.file("w.nc");
        fixtures::writeGridFile(source, fixture);
        RecordingHost host;
        grid::GridRecord record;
        ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "1", '.'), grid::Outcome::Done);
        const std::string update = dir.file("w.001");
        EXPECT_THAT(fixtures::readDoubles(update, 0), ElementsAre(10.0, 12.0));
        EXPECT_THAT(fixtures::readDoubles(update, 1), ElementsAre(40.0, 41.0));
        // The spacing written is 1 / n from the derived n, so the source's own value is not
        // carried over when it differs.
        EXPECT_THAT(fixtures::readDoubles(update, 3), ElementsAre(1.0 / c.n, 1.0 / c.n));
        EXPECT_THAT(fixtures::readShorts(update, 4), ElementsAre(c.columns, c.rows));
        EXPECT_EQ(fixtures::readShorts(update, 5).size(), static_cast<std::size_t>(c.columns) * c.rows);
    }
    // At n = 60, global node (2950, 11410) is node 10 * 121 + 10 of the window.
    TempDir dir;
    const GridFixture fixture = sourceFixture();
    fixtures::writeGridFile(dir.file("w.nc"), fixture);
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.'), grid::Outcome::Done);
    // Columns count eastward from 180 W and rows southward from 90 N: (10 + 180) * 60 + 10 = 11410
    // and (90 - 41) * 60 + 10 = 2950. A mix-up of row order would put another node at 1220.
    EXPECT_EQ(fixtures::readShorts(dir.file("w.001"), 5).at(1220), fixture.nodeValue(2950, 11410));
}

TEST(Convert, writesTheHeaderOfTheLayout) {
    TempDir dir;
    GridFixture fixture = sourceFixture();
    fixture.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters: cut to 21
    fixtures::writeGridFile(dir.file("grid.nc"), fixture);
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, dir.file("grid.nc"), "7", '.'), grid::Outcome::Done);
    const std::string update = dir.file("grid.007");

#ifndef _WIN32  // the Windows build has no ncdump; the round trip compares these bytes with Linux's
    // One comparison fixes the names, types, order and attributes of the layout. xysize is 121 *
    // 61 = 7381. ncdump takes the name after "netcdf" from the file name without its extension,
    // and the quotes keep the shell from splitting the path.
    EXPECT_EQ(commandOutput("ncdump -h '" + update + "'"),
              "netcdf grid {\n"
              "dimensions:\n"
              "\tside = 2 ;\n"
              "\txysize = 7381 ;\n"
              "variables:\n"
              "\tdouble x_range(side) ;\n"
              "\t\tx_range:units = \"user_x_unit\" ;\n"
              "\tdouble y_range(side) ;\n"
              "\t\ty_range:units = \"user_y_unit\" ;\n"
              "\tshort z_range(side) ;\n"
              "\t\tz_range:units = \"user_z_unit\" ;\n"
              "\tdouble spacing(side) ;\n"
              "\tshort dimension(side) ;\n"
              "\tshort z(xysize) ;\n"
              "\t\tz:scale_factor = 1. ;\n"
              "\t\tz:add_offset = 0. ;\n"
              "\t\tz:node_offset = 0 ;\n"
              "\n"
              "// global attributes:\n"
              "\t\t:title = \"ABCDEFGHIJKLMNOPQRSTU\" ;\n"
              "\t\t:source = \"1.07\" ;\n"
              "}\n");
    EXPECT_EQ(commandOutput("ncdump -k '" + update + "'"), "classic\n");
#endif
    // The order of definition, which ncdump does not show for global attributes.
    int id = -1;
    ASSERT_EQ(nc_open(update.c_str(), NC_NOWRITE, &id), NC_NOERR);
    char name[NC_MAX_NAME + 1] = {};
    ASSERT_EQ(nc_inq_attname(id, NC_GLOBAL, 0, name), NC_NOERR);
    EXPECT_STREQ(name, "title");
    nc_close(id);
}

TEST(Convert, writesTheSourceTitleAsTwentyOneCharacters) {
    struct Case {
        std::string title, written;
    };
    // The written title has 21 characters each time: the first is cut, the second filled with 18
    // zeros after its 3 letters, the third fits exactly. The zeros are added as a counted string
    // because a string built from a plain literal ends at the first zero.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTU"},
        {"abc", std::string("abc") + std::string(18, '\0')},
        {"TALVO One Minute Grid", "TALVO One Minute Grid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        GridFixture fixture = sourceFixture();
        fixture.title = c.title;
        fixtures::writeGridFile(dir.file("w.nc"), fixture);
        RecordingHost host;
        grid::GridRecord record;
        ASSERT_EQ(grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.'), grid::Outcome::Done);
        EXPECT_EQ(fixtures::readGlobalText(dir.file("w.001"), "title"), c.written);
    }
}

// Converts twice over an existing update, first failing, then succeeding. The failure must leave
// the old bytes and no further file, which requires the new update to grow under another name and
// take the final one only at the end.
TEST(Convert, replacesAnEarlierUpdateOnlyWhenComplete) {
    TempDir dir;
    const std::string source = dir.file("w.nc"), update = dir.file("w.001");
    const std::vector<char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    fixtures::writeBytes(update, earlier);

    // Without a title the build fails once the file has been started.
    GridFixture fixture = sourceFixture();
    fixture.title.reset();
    fixtures::writeGridFile(source, fixture);
    RecordingHost host;
    grid::GridRecord record;
    try {
        grid::BuildUpdateFile(host, record, source, "1", '.');
        ADD_FAILURE() << "a source without a title was converted";
    } catch (const netcdf::EnetCDFError& e) {
        EXPECT_THAT(e.what(), StartsWith("NetCDF error: "));
    }
    EXPECT_EQ(fixtures::fileBytes(update), earlier);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc", "w.001"}));
    EXPECT_EQ(host.busyDepth, 0);
    EXPECT_TRUE(host.lines.empty());

    fixtures::writeGridFile(source, sourceFixture());
    ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "1", '.'), grid::Outcome::Done);
    EXPECT_EQ(fixtures::readGlobalText(update, "source"), "1.01");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc", "w.001", "w.001.sha256"}));
}

TEST(Convert, refusesSourcesItCannotHandleAndCreatesNothing) {
    struct Case {
        const char* name;
        void (*deform)(GridFixture&);
        const char* message;
    };
    // The window needs 121 * 61 = 7381 values, so 7380 is one short. At a spacing of 1/128 the
    // same edges need (2 * 128 + 1) * (128 + 1) = 33153. The count of z is thus held against the
    // window worked out from the file, not against a fixed size.
    const Case cases[] = {
        {"three dimensions", [](GridFixture& s) { s.dimCount = 3; }, "Incompatible Grid file : Dimensions = 3"},
        {"XYSIZE", [](GridFixture& s) { s.secondDimName = "XYSIZE"; },
         "Incompatible Grid file : Second dimension<>xysize"},
        {"a 2-D variable", [](GridFixture& s) { s.twoDimensionalVariable = true; },
         "This version is set for single dimension variables"},
        {"one value short", [](GridFixture& s) { s.xysize = 7380; },
         "Incompatible Grid file : z holds 7380 values, the window needs 7381"},
        {"a window of another spacing", [](GridFixture& s) { s.spacing = 1.0 / 128; },
         "Incompatible Grid file : z holds 7381 values, the window needs 33153"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        GridFixture fixture = sourceFixture();
        c.deform(fixture);
        fixtures::writeGridFile(dir.file("w.nc"), fixture);
        const std::vector<char> earlier = {'o', 'l', 'd'};
        fixtures::writeBytes(dir.file("w.001"), earlier);
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.'), grid::Outcome::Refused);
        EXPECT_THAT(host.messages, ElementsAre(c.message));
        EXPECT_TRUE(host.lines.empty());
        EXPECT_EQ(host.busyDepth, 0);
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc", "w.001"}));
        EXPECT_EQ(fixtures::fileBytes(dir.file("w.001")), earlier);
    }
}

// The separator changes only the line shown to the user. The attribute in the file keeps the
// point, so an update does not depend on the settings of whoever builds it.
TEST(Convert, showsTheVersionWithTheUsersDecimalSeparator) {
    TempDir dir;
    const std::string source = dir.file("w.nc");
    fixtures::writeGridFile(source, sourceFixture());
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "1", ','), grid::Outcome::Done);
    EXPECT_THAT(host.lines, ElementsAre(source + kConverted + "1,01"));
    EXPECT_EQ(fixtures::readGlobalText(dir.file("w.001"), "source"), "1.01");
}

// An update whose name is the source's own, by the same name or a second one
// (a hard link): refused before anything is created, the source untouched.
TEST(Convert, refusesToReplaceItsOwnSource) {
    // Number 1 makes the target w.001. In the first pass the source itself has that name; in the
    // second it is another name for the same file, which a comparison of path texts would miss.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a second name" : "the same name");
        TempDir dir;
        const std::string source = dir.file(link ? "w.nc" : "w.001");
        fixtures::writeGridFile(source, sourceFixture());
        if (link) std::filesystem::create_hard_link(source, dir.file("w.001"));
        const auto bytes = fixtures::fileBytes(source);
        const auto names = namesIn(dir);
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::BuildUpdateFile(host, record, source, "1", '.'), grid::Outcome::Refused);
        EXPECT_EQ(host.messages,
                  std::vector<std::string>{dir.file("w.001") + " is the source itself: the update would replace it"});
        EXPECT_EQ(fixtures::fileBytes(source), bytes);
        EXPECT_EQ(namesIn(dir), names);
    }
}

// From 900 on the four characters of "source" give several numbers one text
// (900 to 909 are all 10.0): such a number is refused before anything is opened.
TEST(Convert, refusesNumbersWhoseVersionTextIsNotTheirOwn) {
    struct Case {
        const char* number;
        const char* message;
    };
    // The version is 1 + n / 100, cut to four characters. 899 gives 9.99 and is the last to fit
    // whole; 65535, the highest number the text check lets through, gives 656.35 and ends in the
    // bare point.
    const Case cases[] = {
        {"900", "Update number 900 is too high: its version 10.00 would be stored as 10.0, which does not tell it "
                "from its neighbours; the highest number is 899"},
        {"909", "Update number 909 is too high: its version 10.09 would be stored as 10.0, which does not tell it "
                "from its neighbours; the highest number is 899"},
        {"65535", "Update number 65535 is too high: its version 656.35 would be stored as 656., which does not "
                  "tell it from its neighbours; the highest number is 899"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        TempDir dir;
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::BuildUpdateFile(host, record, dir.file("missing.nc"), c.number, '.'), grid::Outcome::Refused);
        EXPECT_THAT(host.messages, ElementsAre(c.message));
        EXPECT_TRUE(host.lines.empty());
        EXPECT_EQ(host.busyCalls, 0);
        EXPECT_TRUE(namesIn(dir).empty());
    }
}

// The library will not hand a double beyond float range over as a float: the
// source is read as doubles and such values meet the value rule.
TEST(Convert, readsADoubleSourceThroughTheValueRule) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int16_t written;
    };
    // 3.4e38 still fits a float and becomes 0 only for lying outside 16 bits, whereas 1e39 is
    // beyond float range as well. 2.50000001 shows the path taken: rounded straight from double it
    // would give 3. Six of the entries are written as 0, as the report line says.
    const Case cases[] = {
        {inf, 0},    {-inf, 0},        {1e39, 0},           {-1e300, 0},  {3.4e38, 0},
        {std::nan(""), 0}, {2.5, 2},   {-0.3, -1},          {32767.4, 32767}, {1.0000001, 1},
        {-32768.5, -32768}, {2.50000001, 2},  // through float: 2.5, a tie going to 2
    };
    const int count = static_cast<int>(std::size(cases));
    TempDir dir;
    GridFixture fixture = sourceFixture();
    fixture.floats = false;
    fixture.doubles = true;
    fixture.n = 1;
    // At one node per degree, with south equal to north, the window is a single row with one
    // column for each case: 12 nodes from 0 to 11 east.
    fixture.west = 0, fixture.east = count - 1, fixture.south = fixture.north = 40;
    fixture.value = [&](int, int col) { return cases[col - fixture.firstCol()].value; };
    fixtures::writeGridFile(dir.file("w.nc"), fixture);
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.'), grid::Outcome::Done);
    EXPECT_THAT(host.lines, ElementsAre(dir.file("w.nc") + kConverted + "1.01",
                                        "6 values were written as 0: not numbers or outside -32768 to 32767"));
    const auto z = fixtures::readShorts(dir.file("w.001"), 5);
    ASSERT_EQ(z.size(), std::size(cases));
    for (int i = 0; i < count; ++i) EXPECT_EQ(z[i], cases[i].written) << "value " << cases[i].value;
}

// A window that no upgrade would apply gets no update file. The errors of the
// window arithmetic come first, as before.
TEST(Convert, refusesWindowsNoUpgradeApplies) {
    struct Case {
        const char* name;
        int west, south, east, north, n;
        const char* message;  // a refusal; empty for the error below
        const char* error;
    };
    const std::string edges = "Incompatible Grid file : its window, ";
    // Either message or error is set, save in the two full-circle cases, where both are empty and
    // the loop expects the text about row lengths. Equal west and east edges count there as the
    // full circle, 360 * 1 + 1 = 361 columns. A north edge of 91 is a refusal at n = 1 but an
    // exception at n = 60.
    const Case cases[] = {
        {"x_range reversed", 12, 40, 10, 41, 60, "x_range 12 to 10 and y_range 40 to 41, has reversed edges", ""},
        {"y_range reversed, n 1", 10, 41, 12, 40, 1, "x_range 10 to 12 and y_range 41 to 40, has reversed edges", ""},
        {"y_range reversed, n 2", 10, 41, 12, 40, 2, "x_range 10 to 12 and y_range 41 to 40, has reversed edges", ""},
        {"east of 180", 170, 40, 190, 41, 1, "x_range 170 to 190 and y_range 40 to 41, does not lie inside the globe",
         ""},
        {"north of 90 at n 1", 10, 89, 12, 91, 1, "x_range 10 to 12 and y_range 89 to 91, does not lie inside the globe",
         ""},
        {"full circle from 10 E", 10, 40, 10, 41, 1, "", ""},
        {"full circle from 180 W", -180, 40, -180, 41, 1, "", ""},
        {"north of 90 at n 60", 10, 89, 12, 91, 60, "", "Range check error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        GridFixture fixture = sourceFixture();
        fixture.west = c.west, fixture.south = c.south, fixture.east = c.east, fixture.north = c.north;
        fixture.n = c.n;
        // This length matches none of the windows, yet no expected message speaks of z's count:
        // the window is judged first, from the header, so no values need to be written either.
        fixture.xysize = 1000;
        fixture.writeValues = false;
        fixtures::writeGridFile(dir.file("w.nc"), fixture);
        RecordingHost host;
        grid::GridRecord record;
        if (*c.error) {
            try {
                grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.');
                ADD_FAILURE() << "no error";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            EXPECT_EQ(grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.'), grid::Outcome::Refused);
            const std::string expected =
                *c.message ? edges + c.message : "Incompatible Grid file : its rows hold 1 values, its window 361 columns";
            EXPECT_THAT(host.messages, ElementsAre(expected));
        }
        EXPECT_TRUE(host.lines.empty());
        EXPECT_EQ(host.busyDepth, 0);
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc"}));
    }
}

// What the folder holds at each sync: the whole file under its temporary name
// beside the earlier update, then, once renamed, the new update alone.
TEST(Convert, syncsTheWholeFileBeforeItsRenameAndTheFolderAfter) {
    TempDir dir;
    const std::string source = dir.file("w.nc"), update = dir.file("w.001");
    GridFixture fixture = sourceFixture();
    fixture.value = [](int, int) { return 7.0; };
    fixtures::writeGridFile(source, fixture);
    const std::vector<char> earlier = {'o', 'l', 'd'};
    fixtures::writeBytes(update, earlier);
    std::vector<std::string> calls;
    std::string synced;
    grid::ConvertSeams seams;
    // Runs when the new file is complete but still has its temporary name. Lying in the update's
    // own folder, it can be renamed within one file system. That its values can be read here shows
    // they were handed to the file before the sync.
    seams.syncFile = [&](const std::string& file) {
        calls.push_back("file");
        synced = file;
        EXPECT_EQ(std::filesystem::path(file).parent_path(), dir.path());
        EXPECT_EQ(fixtures::fileBytes(update), earlier);  // not renamed yet
        EXPECT_EQ(fixtures::readGlobalText(file, "source"), "1.01");
        EXPECT_THAT(fixtures::readShorts(file, 2), ElementsAre(9999, 7));  // the last write
        EXPECT_EQ(fixtures::readShorts(file, 5), std::vector<std::int16_t>(7381, 7));
        // The real sync still runs and its result is passed on, so the conversion continues as it
        // would without the hook.
        return platform::syncFile(file);
    };
    seams.syncFolder = [&](const std::string& folder) {
        calls.push_back("folder");
        EXPECT_EQ(std::filesystem::path(folder), dir.path());
        // There is no w.001.sha256 yet: the checksum file is written after the folder sync.
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc", "w.001"}));
        EXPECT_EQ(fixtures::readGlobalText(update, "source"), "1.01");
        return platform::syncFolder(folder);
    };
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "1", '.', seams), grid::Outcome::Done);
    EXPECT_THAT(calls, ElementsAre("file", "folder"));
    EXPECT_NE(synced, update);
}

// The checksum vouches for the bytes that were synced and renamed, even when
// the name holds others by the time it is written.
// Windows keeps the new file from being replaced while it is still held open,
// which it is until its folder is synced: the swap below cannot happen there.
#ifndef _WIN32
TEST(Convert, checksumsTheBytesItPutInPlace) {
    TempDir dir;
    const std::string source = dir.file("w.nc"), update = dir.file("w.001"), other = dir.file("other");
    fixtures::writeGridFile(source, sourceFixture());
    std::vector<char> committed;
    grid::ConvertSeams seams;
    // The rename is done by now, so update holds the new bytes. They are kept in committed, and a
    // file holding only x takes over the name before the checksum is made. A checksum taken by
    // reading that name again would be the one of x.
    seams.syncFolder = [&](const std::string& folder) {
        committed = fixtures::fileBytes(update);
        fixtures::writeBytes(other, {'x'});
        std::filesystem::rename(other, update);
        return platform::syncFolder(folder);
    };
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, source, "1", '.', seams), grid::Outcome::Done);
    // The rename left the name other free, and it now receives the kept bytes so that sha256OfFile
    // can hash them. The expected line is the digest, two spaces and the file name without its
    // folder, the form sha256sum reads.
    fixtures::writeBytes(other, committed);
    const auto text = fixtures::fileBytes(update + ".sha256");
    EXPECT_EQ(std::string(text.begin(), text.end()), grid::sha256OfFile(other) + "  w.001\n");
}
#endif

// Windows files carry the folder's access rules, and a read-only one is not replaced.
#ifndef _WIN32
TEST(Convert, givesTheNewFileThePermissionsOfTheOneItReplaces) {
    TempDir dir;
    fixtures::writeGridFile(dir.file("w.nc"), sourceFixture());
    fixtures::writeBytes(dir.file("w.001"), {'o', 'l', 'd'});
    // 0440 gives not even the owner write access. The file can still be replaced, because a rename
    // needs write permission on the folder, not on the file it displaces.
    ASSERT_EQ(::chmod(dir.file("w.001").c_str(), 0440), 0);
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, dir.file("w.nc"), "1", '.'), grid::Outcome::Done);
    struct stat status {};
    ASSERT_EQ(::stat(dir.file("w.001").c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(status.st_mode & 07777, 0440u);
    EXPECT_EQ(fixtures::readGlobalText(dir.file("w.001"), "source"), "1.01");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"w.nc", "w.001", "w.001.sha256"}));
}
#endif

// A cancel leaves nothing behind: no update, no checksum, no temporary file.
TEST(Convert, cancelLeavesNoFile) {
    TempDir dir;
    const std::string source = dir.file("w.nc");
    fixtures::writeGridFile(source, sourceFixture());
    const auto before = namesIn(dir);
    RecordingHost host;
    host.cancelled = true;
    grid::GridRecord record;
    // A cancel arrives as an exception of its own type, so a caller can tell it from a refusal,
    // which is an Outcome, and from a netCDF error.
    try {
        grid::BuildUpdateFile(host, record, source, "1", '.');
        ADD_FAILURE() << "not cancelled";
    } catch (const grid::Cancelled& e) {
        EXPECT_STREQ(e.what(), "Convert cancelled: no update file was written");
    }
    EXPECT_EQ(namesIn(dir), before);
}

}  // namespace
