/*
 * Checks how an area in degrees becomes a window of rows and columns, and how a node of that
 * window becomes an index into the grid's values. The cells per degree come from the spacing, the
 * window from the area and those cells, and the indexes from the window and its row length. Rows
 * count down from 90 north and columns east from -180, with both ends included. Values that do not
 * fit must raise an error with a fixed message instead of wrapping round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "grid/rArea.hpp"
#include "netcdf/RunTime.hpp"

namespace {

constexpr double kSixtieth = 1.0 / 60;

TEST(Area, getEastReadsAFullCircleWhenWestMeetsEastOverALatitudeBand) {
    struct Case {
        double west, south, east, north, expected;
    };
    // When west equals east and south differs from north, getEast answers west + 360, so 10 gives
    // 370. The other three edges come back as given.
    const Case cases[] = {
        {10, 40, 12, 41, 12},
        {10, 40, 10, 41, 370},     // full circle from the west edge
        {10, 40, 10, 40, 10},      // a single point stays one
        {-180, -90, -180, 90, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.west << ' ' << c.south << ' ' << c.east << ' ' << c.north);
        grid::tAreaDefObj area(0, c.west, c.south, c.east, c.north);
        EXPECT_EQ(area.getEast(), c.expected);
        EXPECT_EQ(area.getWest(), c.west);
        EXPECT_EQ(area.getSouth(), c.south);
        EXPECT_EQ(area.getNorth(), c.north);
    }
}

TEST(Area, listReadsTheLastAreaAddedAndDropsBackToThePrevious) {
    grid::tAreaDefObj area(0, 1, 2, 3, 4);
    EXPECT_FALSE(area.HasPrevious());
    area.AddArea(0, 10, 20, 30, 40);
    EXPECT_TRUE(area.HasPrevious());
    EXPECT_EQ(area.getWest(), 10);
    EXPECT_EQ(area.getNorth(), 40);
    // Each area owns the next one and points back to the one before, so dropping the last frees it
    // and leaves Next empty.
    EXPECT_EQ(area.First->Next.get(), area.Current);
    EXPECT_EQ(area.Current->Prev, area.First.get());
    area.DropLast();
    EXPECT_FALSE(area.HasPrevious());
    EXPECT_EQ(area.getWest(), 1);
    EXPECT_EQ(area.Current->Next, nullptr);
    area.DropLast();  // nothing before the first: no effect
    EXPECT_EQ(area.getEast(), 3);
    area.AddArea(0, 5, 6, 7, 8);
    area.AddArea(0, 9, 10, 11, 12);  // the owner frees all three (the sanitizer build checks)
}

struct WindowCase {
    double west, south, east, north, spacing;
    int n, firstRow, lastRow, firstCol, lastCol;
};

TEST(Area, cellWindowTable) {
    // Traced for the first case: rows (90 - 41) * 60 = 2940 to (90 - 40) * 60 = 3000, columns (10
    // + 180) * 60 = 11400 to (12 + 180) * 60 = 11520. In the full circle east counts as 370, so
    // the last column is 550 * 60 = 33000. Half a cell is added before the fraction is cut off.
    const WindowCase cases[] = {
        {10, 40, 12, 41, kSixtieth, 60, 2940, 3000, 11400, 11520},
        {-180, -90, 180, 90, kSixtieth, 60, 0, 10800, 0, 21600},
        {10, 40, 10, 41, kSixtieth, 60, 2940, 3000, 11400, 33000},  // full circle
        {10, 40, 10, 40, kSixtieth, 60, 3000, 3000, 11400, 11400},
        {10, 40, 12, 91, 1.0, 1, 0, 50, 190, 192},                  // -0.5 truncates to 0
        {10, 40, 12, 41, 0.1, 9, 441, 450, 1710, 1728},             // 1/0.1 is just below 10 in extended
        {10, 40, 12, 41, 0.0166666666666667, 59, 2891, 2950, 11210, 11328},
        {-180, -90, 180, 90, 0.25, 4, 0, 720, 0, 1440},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.west << ' ' << c.south << ' ' << c.east << ' ' << c.north << " at "
                                        << c.spacing);
        const grid::tAreaDefObj area(0, c.west, c.south, c.east, c.north);
        const grid::CellWindow w = grid::cellWindow(area, c.spacing);
        EXPECT_EQ(w.CellsPerDegree, c.n);
        EXPECT_EQ(w.FirstRow, c.firstRow);
        EXPECT_EQ(w.LastRow, c.lastRow);
        EXPECT_EQ(w.FirstCol, c.firstCol);
        EXPECT_EQ(w.LastCol, c.lastCol);
    }
}

TEST(Area, cellsPerDegreeNeedsExtendedPrecision) {
    EXPECT_EQ(grid::CellsPerDegree(kSixtieth), 60);
    // The double nearest 0.1 lies slightly above it, so the quotient is slightly below 10 and is
    // cut to 9. Division in doubles rounds it up to 10 first, and every row and column would then
    // come out differently.
    EXPECT_EQ(grid::CellsPerDegree(0.1), 9);
    EXPECT_EQ(static_cast<int>(std::trunc(1.0 / 0.1)), 10);  // what doubles would give
    EXPECT_EQ(grid::CellsPerDegree(0.0166666666666667), 59);
    EXPECT_EQ(grid::CellsPerDegree(0.25), 4);
    EXPECT_EQ(grid::CellsPerDegree(2.0), 0);
}

TEST(Area, cellWindowErrors) {
    struct Case {
        double west, south, east, north, spacing;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cells per degree must lie from 1 to 255, so 1/256 is out of range and 2.0, cut to 0,
    // ends as a division by zero. At 60 cells a north edge of 91 gives row -60 + 0.5, which stays
    // negative, unlike the -0.5 at one cell a degree. East 1000 gives (1000 + 180) * 60 = 70800.
    const Case cases[] = {
        {10, 40, 12, 41, 0.0, "Floating point division by zero"},
        {10, 40, 12, 41, -0.0, "Floating point division by zero"},
        {10, 40, 12, 41, 2.0, "Floating point division by zero"},  // n = 0
        {10, 40, 12, 41, -kSixtieth, "Range check error"},
        {10, 40, 12, 41, 1.0 / 256, "Range check error"},
        {10, 40, 12, 41, nan, "Range check error"},
        {10, 40, 12, 91, kSixtieth, "Range check error"},     // north of the pole
        {-181, 40, 12, 41, kSixtieth, "Range check error"},   // west of -180
        {10, 40, 1000, 41, kSixtieth, "Range check error"},   // last column above 65535
        {10, 40, 12, nan, kSixtieth, "Range check error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.west << ' ' << c.south << ' ' << c.east << ' ' << c.north << " at "
                                        << c.spacing);
        const grid::tAreaDefObj area(0, c.west, c.south, c.east, c.north);
        try {
            grid::cellWindow(area, c.spacing);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Area, indexesOfTheWorkedWindow) {
    const grid::tAreaDefObj area(0, 10, 40, 12, 41);
    const grid::CellWindow w = grid::cellWindow(area, kSixtieth);
    const std::int32_t rowLength = grid::RowLength(10, 12, 60);
    EXPECT_EQ(rowLength, 121);
    // (2950 - 2940) * 121 + (11410 - 11400) = 1220. Over the globe a row has 360 * 60 + 1 = 21601
    // nodes, so the next line is 2950 * 21601 + 11410.
    EXPECT_EQ(grid::windowIndex(2950, 11410, w, rowLength), 1220);
    EXPECT_EQ(grid::globalIndex(2950, 11410, 60), 63734360);
    EXPECT_EQ(grid::globalIndex(10800, 21600, 60), 233312400);  // last node of the globe
    EXPECT_EQ(grid::RowLength(10, 10, 60), 1);                   // no full-circle rule here
}

TEST(Area, indexArithmeticOverflowIsAnError) {
    // Southern rows of a global grid overflow 32 bits once n exceeds 182.
    EXPECT_EQ(grid::globalIndex(180 * 182, 360 * 182, 182), 2146533480);
    // 32940 * 65881 = 2170120140, past the 32-bit limit of 2147483647 even at column 0.
    EXPECT_THROW(grid::globalIndex(180 * 183, 0, 183), netcdf::IntegerOverflow);
    grid::CellWindow w;
    EXPECT_THROW(grid::windowIndex(65535, 0, w, 65535 * 255 + 1), netcdf::IntegerOverflow);
    try {
        grid::globalIndex(45900, 0, 255);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Integer overflow");
    }
}

}  // namespace
