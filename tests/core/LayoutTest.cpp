/*
 * Pins down the grid helpers for versions, update file names and height ranges, mostly through
 * tables of inputs and expected results. An update number becomes a version, the version becomes
 * text, and parseVersion turns text back into a number. nextVersion and compareVersion then decide
 * whether an update follows on from a grid. The locale test alone changes process-wide state, and
 * it puts that back before checking.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>

#include "grid/Layout.hpp"
#include "netcdf/RunTime.hpp"

namespace {

// The version is 1 plus a hundredth of the number: 25 gives 1.25 and 899 gives 9.99. From 900 on
// the whole part takes two digits, leaving room for one decimal, so 1234 gives 13.3.
TEST(Layout, updateNumberGivesVersionAndItsFourCharacterText) {
    struct Case {
        std::uint16_t number;
        const char* text;
    };
    const Case cases[] = {
        {0, "1.00"}, {1, "1.01"}, {7, "1.07"}, {25, "1.25"}, {99, "1.99"},
        {899, "9.99"}, {900, "10.0"}, {1234, "13.3"},  // four characters only from 10.00 on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(grid::versionText(grid::updateVersion(c.number)), c.text);
    }
}

TEST(Layout, formatVersionKeepsTwoDecimalsWithTheSeparatorAsked) {
    EXPECT_EQ(grid::formatVersion(grid::updateVersion(1)), "1.01");
    // Unlike versionText, this keeps both decimals however long the whole part is.
    EXPECT_EQ(grid::formatVersion(grid::updateVersion(1234)), "13.34");
    EXPECT_EQ(grid::formatVersion(grid::updateVersion(1), ','), "1,01");
    EXPECT_EQ(grid::formatVersion(0.5f), "0.50");
}

// Texts go to and come from files: the user's number format must not reach them.
TEST(Layout, versionTextsIgnoreTheProcessLocale) {
    // The last one is the Windows C runtime's name.
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "German_Germany.1252"};
    // A null name only queries the locale. The result is copied because later setlocale calls may
    // overwrite the returned buffer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    // setlocale returns null and changes nothing for a name that isn't installed, so the first
    // success is the locale in force.
    for (const char* name : commaLocales)
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::string text = grid::versionText(grid::updateVersion(7));
    const long double value = grid::parseVersion("1.07");
    // Restored before the expectations, so neither they nor later tests run under the comma
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "1.07");
    EXPECT_NEAR(static_cast<double>(value), 1.07, 1e-12);
}

TEST(Layout, parseVersionReadsPlainDecimalsOnly) {
    struct Good {
        const char* text;
        long double value;
    };
    const Good good[] = {{"1.00", 1.0L}, {"1.07", 1.07L}, {" 1.5 ", 1.5L}, {"+2", 2.0L}, {"-0.25", -0.25L}, {"1e1", 10.0L}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        // Exact equality with long double literals: where long double is wider than double,
        // parsing 1.07 through a double would fail here.
        EXPECT_EQ(grid::parseVersion(c.text), c.value);
    }
    // Several of these, such as inf, nan and 0x1, are accepted by strtold, so the parser has to be
    // stricter than that. The whole text must be a number, which rules out 1.0x and 1e.
    for (const char* bad : {"", " ", "abc", "1,07", "1.0x", "inf", "nan", "0x1", ".", "1.0.0", "+-1", "1e"}) {
        SCOPED_TRACE(bad);
        try {
            grid::parseVersion(bad);
            ADD_FAILURE() << "accepted";
        } catch (const netcdf::ConversionError& e) {
            // The message quotes the text as given, blanks included.
            EXPECT_EQ(e.what(), "'" + std::string(bad) + "' is not a valid floating point value");
        }
    }
}

TEST(Layout, versionCheckTable) {
    using grid::VersionFit;
    struct Case {
        const char* grid;
        const char* update;
        VersionFit fit;
    };
    const Case cases[] = {
        {"1.00", "1.01", VersionFit::Fits},
        {"1.06", "1.07", VersionFit::Fits},  // the float sum lies above 1.07
        {"1.99", "2.00", VersionFit::Fits},
        {"9.99", "10.0", VersionFit::Fits},
        {"1.01", "1.01", VersionFit::AlreadyApplied},
        {"1.01", "1.00", VersionFit::AlreadyApplied},
        {"1.00", "1.02", VersionFit::TooNew},
        {"1.00", "1.01009", VersionFit::Fits},  // within 0.0001
        {"1.00", "1.0102", VersionFit::TooNew},
        {"1.00", "1.0098", VersionFit::AlreadyApplied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.grid) + " + " + c.update);
        // The update's version is compared with the grid's version plus 0.01. For grid 1.00 that
        // is 1.01: 1.01009 is 0.00009 off and fits, 1.0102 is 0.0002 above and too new, 1.0098 is
        // 0.0002 below and already applied.
        EXPECT_EQ(grid::compareVersion(grid::parseVersion(c.update), grid::nextVersion(c.grid)), c.fit);
    }
    // Shows why the tolerance is needed: an exact comparison would put 1.07 below the version
    // expected after 1.06.
    EXPECT_GT(static_cast<long double>(grid::nextVersion("1.06")), 1.07L);
    EXPECT_EQ(grid::formatVersion(grid::nextVersion("1.00")), "1.01");
}

TEST(Layout, updateNumberFromTheExtension) {
    struct Case {
        const char* path;
        // Empty when the extension is no number; a negative number such as -1 is still returned as
        // a value.
        std::optional<std::int16_t> number;
    };
    const Case cases[] = {
        {"grid.7", 7},
        {"grid.007", 7},
        {"/data/updates/grid.025", 25},
        {"grid.1000", 100},  // characters 2 to 4 of the extension
        {"a.b.999", 999},
        {"grid.-1", -1},
        {"grid.abc", std::nullopt},
        {"grid.nc", std::nullopt},
        {"grid.7a", std::nullopt},
        {"grid", std::nullopt},
        {"grid.", std::nullopt},
        {"grid.-", std::nullopt},
        {"dir.001/grid", std::nullopt},  // the dot of a folder is no extension
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(grid::updateNumberFromPath(c.path), c.number);
    }
}

TEST(Layout, updateFileNameReplacesTheExtension) {
    EXPECT_EQ(grid::updateFileName("/src/window.nc", 1), "/src/window.001");
    EXPECT_EQ(grid::updateFileName("window.nc", 25), "window.025");
    EXPECT_EQ(grid::updateFileName("window.grd", 999), "window.999");
    // Three digits are a minimum width, so a longer number is written in full.
    EXPECT_EQ(grid::updateFileName("window.nc", 1000), "window.1000");
    EXPECT_EQ(grid::updateFileName("dir.v2/window", 7), "dir.v2/window.007");
    // Writing and reading agree: 7 becomes .007 and comes back as 7.
    EXPECT_EQ(grid::updateNumberFromPath(grid::updateFileName("window.nc", 7)), 7);
}

TEST(Layout, widenRangeKeepsDepthsAndHeightsApart) {
    struct Case {
        std::initializer_list<std::int16_t> values;
        std::int16_t zmin, zmax;
    };
    const Case cases[] = {
        {{-5, -300, -2}, -300, grid::kZMaxStart},  // sea only
        {{0, 12, 5}, grid::kZMinStart, 12},        // land only
        {{-3, 0}, -3, 0},
        {{}, grid::kZMinStart, grid::kZMaxStart},
    };
    for (const auto& c : cases) {
        // Both limits start afresh per case. A side that gets no value keeps its start constant,
        // as the empty list shows for both.
        std::int16_t zmin = grid::kZMinStart, zmax = grid::kZMaxStart;
        for (auto v : c.values) grid::widenRange(v, zmin, zmax);
        EXPECT_EQ(zmin, c.zmin);
        EXPECT_EQ(zmax, c.zmax);
    }
    // A value never takes part on the other side.
    std::int16_t zmin = 0, zmax = 0;
    grid::widenRange(5, zmin, zmax);
    grid::widenRange(-5, zmin, zmax);
    EXPECT_EQ(zmin, -5);
    EXPECT_EQ(zmax, 5);
    // Values inside the range leave it alone: limits only move outwards.
    zmin = -100, zmax = 100;
    grid::widenRange(-50, zmin, zmax);
    grid::widenRange(50, zmin, zmax);
    EXPECT_EQ(zmin, -100);
    EXPECT_EQ(zmax, 100);
}

}  // namespace
