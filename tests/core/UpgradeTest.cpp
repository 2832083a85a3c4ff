/*
 * Applies one update file to one grid file and checks nodes, z_range, version, messages and open
 * descriptors afterwards. Most tests shape two GridFixture values, write them as files, run the
 * upgrade and compare the result with the fixture or with bytes saved beforehand. The order under
 * test is: check the update, copy its window row by row, sync, store range and version, sync,
 * report. An interrupted run therefore keeps the old version and accepts the same update again.
 * UpgradeSeams lets tests stop, observe or redirect the steps, while the hosts record output,
 * cancel, or click again in the middle of a run.
 */
#include <gtest/gtest.h>
#include <netcdf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#else
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "grid/History.hpp"
#include "grid/Upgrade.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/DataSync.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::RecordingHost;
using grid::Outcome;

// A global grid at n nodes per degree, version 1.00, z_range [-100, 100].
GridFixture gridFixture(int n) {
    // The stored range is kept narrow so that a test can widen either end with ordinary values, or
    // stay inside it on purpose.
    GridFixture fixture = fixtures::globalGrid(n);
    fixture.zRange[0] = -100;
    fixture.zRange[1] = 100;
    return fixture;
}

// An update of version 1.01 for the window 10..12 E, 40..41 N at n nodes per degree.
GridFixture updateFixture(int n) {
    // The window itself comes from the fixture's defaults. At n = 1 it covers rows 49 to 50 and
    // columns 190 to 192, which makes six nodes; several tests below count on that size.
    GridFixture fixture;
    fixture.n = n;
    fixture.source = "1.01";
    return fixture;
}

// Values for a window, row by row from the north-west node.
std::function<double(int, int)> windowValues(const GridFixture& fixture, std::vector<int> values) {
    // First row, first column and width are captured as they are now, so the window must be set
    // before this is called. In the default window at n = 1, node (50, 191) picks values[(50 - 49)
    // * 3 + 191 - 190], the fifth value. A list that is too short throws from at() instead of
    // reading past its end.
    return [values = std::move(values), first = fixture.firstRow(), west = fixture.firstCol(), columns = fixture.columns()](
               int row, int col) { return values.at(static_cast<std::size_t>((row - first) * columns + col - west)); };
}

// Reads a single node of variable 5, the z variable, through a fresh read-only open, so it sees
// what is in the file and not what a writer still buffers. The library converts other numeric
// types to short, which lets the tests use it on int, float and double grids as well.
std::int16_t nodeAt(const std::string& path, std::size_t index) {
    int id = -1;
    std::int16_t value = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    EXPECT_EQ(nc_get_var1_short(id, 5, &index, &value), NC_NOERR);
    nc_close(id);
    return value;
}

using fixtures::openDescriptors;

struct Applied {
    Outcome outcome;
    RecordingHost host;
};

class Upgrade : public testing::Test {
protected:
    // Must stay above the two paths: members are initialised in the order of declaration, and both
    // paths are made from dir.
    fixtures::TempDir dir;
    const std::string gridPath = dir.file("grid.nc");
    // The ending has to be a number, or the update would be refused by its name before it is
    // opened.
    const std::string updatePath = dir.file("update.001");
    grid::GridRecord record;
    RecordingHost host;

    // Writes both files anew, so calling it again also undoes what an earlier upgrade did to the
    // grid.
    void write(const GridFixture& grid, const GridFixture& update) {
        fixtures::writeGridFile(gridPath, grid);
        fixtures::writeGridFile(updatePath, update);
    }
    Outcome apply() { return grid::upgradeGrid(host, record, gridPath, updatePath); }
};

TEST_F(Upgrade, copiesTheWindowNodeForNodeAndStoresTheNewVersion) {
    const GridFixture grid = gridFixture(4);
    GridFixture update = updateFixture(4);
    // With four nodes per degree the window becomes rows 192 to 200 and columns 760 to 772.
    update.north = 42;
    update.east = 13;
    update.value = [](int row, int col) { return (row * 31 + col * 17) % 401 - 250; };  // -250 .. 150
    write(grid, update);
    const auto before = fixtures::readShorts(gridPath, 5);

    ASSERT_EQ(apply(), Outcome::Done);

    const auto after = fixtures::readShorts(gridPath, 5);
    const int columns = 360 * 4 + 1;
    // The search starts from the grid's stored range because an update can widen that range but
    // not narrow it.
    std::int16_t zmin = -100, zmax = 100;
    for (int row = update.firstRow(); row <= update.lastRow(); ++row)
        for (int col = update.firstCol(); col <= update.lastCol(); ++col) {
            const auto value = static_cast<std::int16_t>(update.nodeValue(row, col));
            zmin = std::min(zmin, value);
            zmax = std::max(zmax, value);
        }
    // These two check the test's own data: if the formula stopped passing both ends, the z_range
    // comparison below would prove nothing about widening.
    ASSERT_LT(zmin, -100);
    ASSERT_GT(zmax, 100);
    for (int row = 0; row <= 180 * 4; ++row)
        for (int col = 0; col < columns; ++col) {
            const auto index = static_cast<std::size_t>(row * columns + col);
            // Looks at the whole grid and not just the window, so a row written at a wrong offset
            // shows up as a changed node outside it.
            const bool inside = row >= update.firstRow() && row <= update.lastRow() && col >= update.firstCol() &&
                                col <= update.lastCol();
            ASSERT_EQ(after[index], inside ? update.nodeValue(row, col) : before[index]) << row << ", " << col;
        }
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.01");
    EXPECT_EQ(fixtures::readShorts(gridPath, 2), (std::vector<std::int16_t>{zmin, zmax}));
    EXPECT_EQ(record.ZMin, zmin);
    EXPECT_EQ(record.ZMax, zmax);
    EXPECT_EQ(netcdf::toString(record.GridVersion), "1.01");
    // Rows 192 to 200: only 198 is a multiple of 33.
    EXPECT_EQ(host.lines, (std::vector<std::string>{updatePath + " is not signed", updatePath, "Updating . done",
                                                    gridPath + " has been updated to version 1.01"}));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.busyDepth, 0);
    // One call sets the busy state and one clears it, which is why the depth is back at zero.
    EXPECT_EQ(host.busyCalls, 2);
    EXPECT_EQ(host.eventRounds, 2);  // after the update's release and after the grid's
}

TEST_F(Upgrade, versionTable) {
    struct Case {
        const char* grid;
        const char* update;
        Outcome outcome;
        std::vector<std::string> lines;  // after the update path
        std::vector<std::string> messages;
        const char* stored;
    };
    const std::string done = " has been updated to version ";
    // The next version is the grid's plus 0.01. From 9.99 that is 10.00, which the result line
    // prints with two decimals, while the file keeps the update's own four characters, 10.0. An
    // equal or older update is answered with a line, a skipped version with a message naming the
    // one that is due.
    const Case cases[] = {
        {"1.00", "1.01", Outcome::Done, {"Updating . done", gridPath + done + "1.01"}, {}, "1.01"},
        {"1.06", "1.07", Outcome::Done, {"Updating . done", gridPath + done + "1.07"}, {}, "1.07"},
        {"9.99", "10.0", Outcome::Done, {"Updating . done", gridPath + done + "10.00"}, {}, "10.0"},
        {"1.01", "1.01", Outcome::Refused, {"This update has already been applied"}, {}, "1.01"},
        {"1.01", "1.00", Outcome::Refused, {"This update has already been applied"}, {}, "1.01"},
        {"1.00", "1.02", Outcome::Refused, {}, {"Please update with version 1.01"}, "1.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.grid) + " + " + c.update);
        GridFixture grid = gridFixture(1), update = updateFixture(1);
        grid.source = c.grid;
        update.source = c.update;
        update.north = 57;  // rows 33 to 50: one dot
        write(grid, update);
        // Taken after the files are written, so a refusal can be held to leaving them untouched to
        // the byte.
        const auto bytes = fixtures::fileBytes(gridPath);
        host = RecordingHost();

        EXPECT_EQ(apply(), c.outcome);

        // An update that passed its checks is said to be unsigned before it is applied.
        std::vector<std::string> lines;
        if (c.outcome == Outcome::Done) lines.push_back(updatePath + " is not signed");
        // The path appears even for a refused update, since it is shown before the versions are
        // compared.
        lines.push_back(updatePath);
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(host.lines, lines);
        EXPECT_EQ(host.messages, c.messages);
        EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), c.stored);
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
        }
        EXPECT_EQ(host.busyDepth, 0);
    }
}

TEST_F(Upgrade, longerSourceTextIsCutToTheFourCharacterVersion) {
    GridFixture grid = gridFixture(1);
    grid.source = "1.0000";
    write(grid, updateFixture(1));
    ASSERT_EQ(apply(), Outcome::Done);
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.01");
    // The record keeps the old characters after the fourth until the next inspection.
    EXPECT_EQ(netcdf::toString(record.GridVersion), "1.0100");
}

TEST_F(Upgrade, updateFileNameMustCarryANumber) {
    write(gridFixture(1), updateFixture(1));
    for (const char* name : {"grid.7", "grid.007"}) {
        SCOPED_TRACE(name);
        // The previous name has already brought the grid to 1.01, and a second run on it would be
        // refused as applied. The grid is therefore written again for each name.
        fixtures::writeGridFile(gridPath, gridFixture(1));
        std::filesystem::copy_file(updatePath, dir.file(name));
        host = RecordingHost();
        EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, dir.file(name)), Outcome::Done);
    }
    // Refused by name alone: these files do not even exist.
    for (const char* name : {"grid.abc", "grid.nc", "grid", "grid."}) {
        SCOPED_TRACE(name);
        host = RecordingHost();
        EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, dir.file(name)), Outcome::Refused);
        EXPECT_EQ(host.messages, std::vector<std::string>{"Invalid update grid file"});
        EXPECT_TRUE(host.lines.empty());
        // The name is checked before the busy state is set, so there is nothing to clear either.
        EXPECT_EQ(host.busyCalls, 0);
    }
}

// The full grid at one minute, without its values written: only the window is touched.
TEST_F(Upgrade, oneDotForRows2940To3000) {
    GridFixture grid = fixtures::globalGrid(60);
    // The grid has 10801 rows of 21601 nodes, some 233 million, so filling it would cost far more
    // than the test itself.
    grid.writeValues = false;
    write(grid, updateFixture(60));

    ASSERT_EQ(apply(), Outcome::Done);

    // The progress line is replaced in place: once for the dot at row 2970, which is 90 * 33, and
    // once more when the copy is done.
    EXPECT_EQ(host.replaced, (std::vector<std::string>{"Updating .", "Updating . done"}));
    const GridFixture update = updateFixture(60);
    // The index is row * 21601 + column, 21601 being 360 * 60 + 1. Besides a node inside the
    // window, its first and last nodes are read, where an error of one row or column would show.
    EXPECT_EQ(nodeAt(gridPath, 2950u * 21601 + 11410), update.nodeValue(2950, 11410));
    EXPECT_EQ(nodeAt(gridPath, 2940u * 21601 + 11400), update.nodeValue(2940, 11400));
    EXPECT_EQ(nodeAt(gridPath, 3000u * 21601 + 11520), update.nodeValue(3000, 11520));
}

TEST_F(Upgrade, zRangeIsWrittenOnlyWhenAnEndWidens) {
    struct Case {
        // Six values, row by row from the north-west, to match the default window of two rows and
        // three columns.
        std::vector<int> values;
        std::int16_t zmin, zmax;
    };
    const Case cases[] = {
        {{-50, 0, 50, -1, 2, 3}, -100, 100},     // nothing widens
        {{-150, 0, 50, -1, 2, 3}, -150, 100},    // the lowest
        {{-50, 0, 150, -1, 2, 3}, -100, 150},    // the highest
        {{0, 500, 3, 4, 5, 6}, -100, 500},       // heights never lower the lowest
        {{-500, -1, -2, -3, -4, -5}, -500, 100}, // depths never raise the highest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values[0] << ' ' << c.values[2]);
        GridFixture update = updateFixture(1);
        update.value = windowValues(update, c.values);
        write(gridFixture(1), update);
        // The record is checked along with the file below, because the upgrade has to keep both in
        // step.
        ASSERT_EQ(apply(), Outcome::Done);
        EXPECT_EQ(fixtures::readShorts(gridPath, 2), (std::vector<std::int16_t>{c.zmin, c.zmax}));
        EXPECT_EQ(record.ZMin, c.zmin);
        EXPECT_EQ(record.ZMax, c.zmax);
    }
}

// A z_range along xysize reads as 0 and 0; what the fixture left in its first
// two elements (the fill value) shows whether they were written.
TEST_F(Upgrade, zRangeNotAlongSideWidensFromZero) {
    GridFixture grid = gridFixture(1);
    grid.zRangeAlongXYSize = true;
    GridFixture update = updateFixture(1);

    // All zeros widen nothing when the range reads as 0 and 0, so the two elements must stay as
    // the file was created.
    update.value = windowValues(update, {0, 0, 0, 0, 0, 0});
    write(grid, update);
    ASSERT_EQ(apply(), Outcome::Done);
    auto range = fixtures::readShorts(gridPath, 2);
    EXPECT_EQ(range[0], NC_FILL_SHORT);
    EXPECT_EQ(range[1], NC_FILL_SHORT);

    // Here -5 lies below the assumed 0 and 7 above it, so both ends are written.
    update.value = windowValues(update, {-5, 0, 7, 1, 2, 3});
    write(grid, update);
    ASSERT_EQ(apply(), Outcome::Done);
    range = fixtures::readShorts(gridPath, 2);
    EXPECT_EQ(range[0], -5);
    EXPECT_EQ(range[1], 7);
}

// Runs one deformed pair of files per case and expects a refusal: the outcome Refused, the given
// text, an unchanged grid, and no descriptor or busy state left behind. Cases that end in an
// exception belong to the next test.
TEST_F(Upgrade, refusalsLeaveTheGridByteForByte) {
    // The 64-bit data format has types of its own: a z that cannot take the
    // update's values must be refused before the first node, not fail midway.
    const auto cdf5GridZ = [](nc_type type) {
        return [type](GridFixture& g, GridFixture&) {
            g.cdf5 = true;
            g.zType = type;
            // The value 1 fits each of the types used here, signed or not, so the fixture file
            // itself can be written.
            g.value = [](int, int) { return 1; };
        };
    };
    struct Case {
        const char* name;
        // Changes the grid or the update before either is written; the rest of both fixtures stays
        // valid, so the refusal can be traced to this one change.
        std::function<void(GridFixture& grid, GridFixture& update)> deform;
        std::vector<std::string> lines;  // after the update path
        std::vector<std::string> messages;
    };
    const std::string notApplied = "Update not applied: ";
    // The numbers in the messages follow from one node per degree. Columns run from 0 at 180 W to
    // 360 at 180 E, so 179 to 181 E gives 359 to 361, one too many. From 10 E round to 10 E gives
    // 190 to 190 + 360 = 550. The default window ends at node 50 * 361 + 192 = 18242, beyond a z
    // of 1000 values.
    const Case cases[] = {
        {"update of three dimensions", [](GridFixture&, GridFixture& u) { u.dimCount = 3; },
         {"Incompatible Grid file : Dimensions = 3"}, {}},
        {"update with XYSIZE", [](GridFixture&, GridFixture& u) { u.secondDimName = "XYSIZE"; },
         {"Incompatible Grid file : Second dimension<>xysize"}, {}},
        {"already applied", [](GridFixture& g, GridFixture&) { g.source = "1.01"; },
         {"This update has already been applied"}, {}},
        {"skips a version", [](GridFixture&, GridFixture& u) { u.source = "1.02"; },
         {}, {"Please update with version 1.01"}},
        {"x_range along xysize", [](GridFixture&, GridFixture& u) { u.xRangeAlongXYSize = true; },
         {}, {notApplied + "its x_range does not run along the first dimension"}},
        {"y_range along xysize", [](GridFixture&, GridFixture& u) { u.yRangeAlongXYSize = true; },
         {}, {notApplied + "its y_range does not run along the first dimension"}},
        {"other spacing", [](GridFixture&, GridFixture& u) { u.n = 2; },
         {}, {notApplied + "it has 2 nodes per degree, the grid 1"}},
        {"grid gives no n", [](GridFixture& g, GridFixture&) { g.spacing = 2.0; g.xysize = 1000; },
         {}, {notApplied + "it has 1 nodes per degree, the grid none"}},
        {"east of 180", [](GridFixture&, GridFixture& u) { u.west = 179; u.east = 181; },
         {},
         {notApplied + "its window, rows 49 to 50 and columns 359 to 361, does not lie inside the grid, "
                       "rows 0 to 180 and columns 0 to 360"}},
        {"full circle from 10 E", [](GridFixture&, GridFixture& u) { u.west = u.east = 10; },
         {},
         {notApplied + "its window, rows 49 to 50 and columns 190 to 550, does not lie inside the grid, "
                       "rows 0 to 180 and columns 0 to 360"}},
        {"full circle from 180 W", [](GridFixture&, GridFixture& u) { u.west = u.east = -180; },
         {}, {notApplied + "its z holds 2 values, its window 2 rows of 361 columns"}},
        {"z too short", [](GridFixture&, GridFixture& u) { u.xysize = 5; },
         {}, {notApplied + "its z holds 5 values, its window 2 rows of 3 columns"}},
        {"z too long", [](GridFixture&, GridFixture& u) { u.xysize = 7; },
         {}, {notApplied + "its z holds 7 values, its window 2 rows of 3 columns"}},
        {"grid z too short", [](GridFixture& g, GridFixture&) { g.xysize = 1000; },
         {},
         {notApplied + "the grid's z holds 1000 values, too few for its window, which ends at node 18242"}},
        {"update z of ints", [](GridFixture&, GridFixture& u) { u.zType = NC_INT; },
         {}, {notApplied + "its z is int, not short"}},
        {"grid z of bytes", [](GridFixture& g, GridFixture&) { g.zType = NC_BYTE; g.value = [](int, int) { return 1; }; },
         {}, {notApplied + "the grid's z is byte, which does not hold every 16-bit value"}},
        {"grid z_range of bytes", [](GridFixture& g, GridFixture&) { g.zRangeType = NC_BYTE; },
         {}, {notApplied + "the grid's z_range is byte, which does not hold every 16-bit value"}},
        {"grid z of ushort", cdf5GridZ(NC_USHORT),
         {}, {notApplied + "the grid's z is ushort, which does not hold every 16-bit value"}},
        {"grid z of uint", cdf5GridZ(NC_UINT),
         {}, {notApplied + "the grid's z is uint, which does not hold every 16-bit value"}},
        {"grid z of int64", cdf5GridZ(NC_INT64),
         {}, {notApplied + "the grid's z is int64, which does not hold every 16-bit value"}},
        {"grid z of uint64", cdf5GridZ(NC_UINT64),
         {}, {notApplied + "the grid's z is uint64, which does not hold every 16-bit value"}},
        {"update with a 2-D variable", [](GridFixture&, GridFixture& u) { u.twoDimensionalVariable = true; },
         {}, {"This version is set for single dimension variables"}},
        {"grid with a 2-D variable", [](GridFixture& g, GridFixture&) { g.twoDimensionalVariable = true; },
         {}, {"This version is set for single dimension variables"}},
        {"grid of three dimensions", [](GridFixture& g, GridFixture&) { g.dimCount = 3; },
         {}, {"Not TALVO Grid file : Dimensions = 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture grid = gridFixture(1), update = updateFixture(1);
        c.deform(grid, update);
        write(grid, update);
        const auto bytes = fixtures::fileBytes(gridPath);
        host = RecordingHost();
        // Counted once the fixtures are written, so a difference later on is due to the upgrade
        // alone.
        const auto descriptors = openDescriptors();

        // An exception is recorded as a failure but does not leave the test, so the comparison of
        // the grid's bytes still runs for this case and the cases after it.
        try {
            EXPECT_EQ(apply(), Outcome::Refused);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();  // and on to the grid's bytes
        }

        EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
        EXPECT_EQ(host.messages, c.messages);
        // A grid refused before the update is opened leaves no update line;
        // a refusal of the update shows no progress line.
        const bool gridRefused = std::string_view(c.name).starts_with("grid") && c.messages.size() == 1 &&
                                 !c.messages[0].starts_with(notApplied);
        std::vector<std::string> lines;
        if (!gridRefused) lines.push_back(updatePath);
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(host.lines, lines);
        EXPECT_EQ(host.busyDepth, 0);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

// These faults end the command with an exception instead of a refusal. The error text is compared,
// and the host must have been given no message, must no longer be busy, and must have no file left
// open.
TEST_F(Upgrade, errorsEndTheCommandBeforeAnyNodeIsWritten) {
    struct Case {
        const char* name;
        std::function<void(GridFixture& grid, GridFixture& update)> deform;
        std::string message;
    };
    // Some cases rest on derived numbers. A north edge of 91 at 60 nodes per degree gives row (90
    // - 91) * 60 = -60, and this range error comes even though the spacing also differs from the
    // grid's. A variable count of 5 leaves variables 0 to 4 and so drops z, which is number 5.
    // Where a window is reversed or leaves the globe, xysize is set by hand.
    const Case cases[] = {
        {"x_range 10 to 9", [](GridFixture&, GridFixture& u) { u.east = 9; u.xysize = 4; }, "Range check error"},
        {"y_range 41 to 40", [](GridFixture&, GridFixture& u) { u.south = 41; u.north = 40; u.xysize = 4; },
         "Range check error"},
        {"update spacing 2", [](GridFixture&, GridFixture& u) { u.spacing = 2.0; }, "Floating point division by zero"},
        {"update spacing 0", [](GridFixture&, GridFixture& u) { u.spacing = 0.0; }, "Floating point division by zero"},
        {"north of the pole", [](GridFixture&, GridFixture& u) { u.n = 60; u.north = 91; u.xysize = 4; },
         "Range check error"},
        {"update version text", [](GridFixture&, GridFixture& u) { u.source = "abc"; },
         "'abc' is not a valid floating point value"},
        {"grid version text", [](GridFixture& g, GridFixture&) { g.source = "x.yz"; },
         "'x.yz' is not a valid floating point value"},
        {"update without source", [](GridFixture&, GridFixture& u) { u.source.reset(); },
         "NetCDF error: NetCDF: Attribute not found"},
        {"update without z", [](GridFixture&, GridFixture& u) { u.variableCount = 5; },
         "NetCDF error: NetCDF: Variable not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture grid = gridFixture(1), update = updateFixture(1);
        c.deform(grid, update);
        write(grid, update);
        const auto bytes = fixtures::fileBytes(gridPath);
        host = RecordingHost();
        const auto descriptors = openDescriptors();
        try {
            apply();
            // Reached when the upgrade returns normally, whatever its outcome, so a refusal counts
            // as a failure here too.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.busyDepth, 0);
        EXPECT_EQ(openDescriptors(), descriptors);
    }

    host = RecordingHost();
    try {
        grid::upgradeGrid(host, record, gridPath, dir.file("missing.001"));
        ADD_FAILURE() << "no error";
    } catch (const netcdf::EnetCDFError& e) {
        EXPECT_STREQ(e.what(), "NetCDF error: No such file or directory");
    }
    // The path is shown before the file is opened, so even a missing update is named.
    EXPECT_EQ(host.lines, std::vector<std::string>{dir.file("missing.001")});
}

// Shows why the version is stored last: a run that stops in the middle leaves a grid that still
// says 1.00, so the same update passes the version check and writes the whole window again. The
// result must equal that of a run without a stop.
TEST_F(Upgrade, interruptedCopyKeepsTheOldVersionAndApplyingAgainFinishesIt) {
    GridFixture update = updateFixture(4);
    update.east = 20;
    update.north = 45;
    // Over rows 180 to 200 and columns 760 to 800 this runs from 1340 down to 1200. The highest
    // end of z_range must rise in the end, which makes it visible that the stopped run has not
    // stored it yet.
    update.value = [](int row, int col) { return 3000 - row * 5 - col; };
    write(gridFixture(4), update);
    const std::string straightPath = dir.file("straight.nc");
    // The copy is made before either run, so both start from the same bytes.
    std::filesystem::copy_file(gridPath, straightPath);
    ASSERT_EQ(grid::upgradeGrid(host, record, straightPath, updatePath), Outcome::Done);

    host = RecordingHost();
    std::vector<int> rowsWritten;
    grid::UpgradeSeams seams;
    // Called after a row has been written. Throwing at the third call stops the command with rows
    // 180 to 182 in the file and 183 to 200 still old.
    seams.afterRow = [&](std::uint16_t row) {
        rowsWritten.push_back(row);
        if (rowsWritten.size() == 3) throw std::runtime_error("stopped");
    };
    std::vector<bool> direct;
    seams.copyChosen = [&](bool d) { direct.push_back(d); };
    EXPECT_THROW(grid::upgradeGrid(host, record, gridPath, updatePath, seams), std::runtime_error);
    EXPECT_EQ(direct, std::vector<bool>{true});  // the files' bytes, straight
    EXPECT_EQ(rowsWritten, (std::vector<int>{180, 181, 182}));
    // The busy state must be cleared on the way out of an exception too.
    EXPECT_EQ(host.busyDepth, 0);
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.00");
    EXPECT_EQ(fixtures::readShorts(gridPath, 2), (std::vector<std::int16_t>{-100, 100}));
    const auto firstCol = static_cast<std::size_t>(update.firstCol());
    // A row has 360 * 4 + 1 = 1441 nodes. Row 182 is the last one written and row 183 the first
    // one not reached.
    EXPECT_EQ(nodeAt(gridPath, 182 * 1441 + firstCol), update.nodeValue(182, update.firstCol()));
    EXPECT_NE(nodeAt(gridPath, 183 * 1441 + firstCol), update.nodeValue(183, update.firstCol()));

    host = RecordingHost();
    ASSERT_EQ(apply(), Outcome::Done);
    EXPECT_EQ(fixtures::fileBytes(gridPath), fixtures::fileBytes(straightPath));
}

// The direct copy of the files' bytes and the library's copy leave the same
// grid, byte for byte, wherever the window lies and whether or not it widens the range.
TEST_F(Upgrade, directAndLibraryCopiesGiveTheSameGrid) {
    struct Case {
        const char* name;
        // Edges in whole degrees; at four nodes per degree, 179 to 180 E covers five columns.
        int west, south, east, north;
        bool widens;
    };
    const Case cases[] = {
        {"north-west corner", -180, 89, -179, 90, true},
        {"south-east corner", 179, -90, 180, -89, true},
        {"along the east edge", 170, -10, 180, 10, false},
        {"one row", -20, 30, 40, 30, true},
        {"one node", 5, 5, 5, 5, false},
        {"whole grid rows", -180, -30, 180, 30, true},
        {"the whole globe", -180, -90, 180, 90, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture update = updateFixture(4);
        update.west = c.west, update.south = c.south, update.east = c.east, update.north = c.north;
        const bool widens = c.widens;
        // The remainder less 95 lies between -95 and 95, inside the grid's range of -100 to 100.
        // Times 5 it reaches as far as -475 and 475, so the same pattern serves both kinds of
        // case.
        update.value = [widens](int row, int col) { return ((row * 7 + col * 3) % 191 - 95) * (widens ? 5 : 1); };
        write(gridFixture(4), update);
        const std::string viaLibrary = dir.file("library.nc");
        // Removed first: MinGW's copy_file refuses to overwrite whatever it is told.
        std::filesystem::remove(viaLibrary);
        std::filesystem::copy_file(gridPath, viaLibrary);

        // The library's copy goes to its own file and the direct one to the grid; both files begin
        // with the same bytes.
        for (const bool library : {true, false}) {
            grid::UpgradeSeams seams;
            seams.libraryCopy = library;
            std::vector<bool> direct;
            seams.copyChosen = [&](bool d) { direct.push_back(d); };
            host = RecordingHost();
            ASSERT_EQ(grid::upgradeGrid(host, record, library ? viaLibrary : gridPath, updatePath, seams),
                      Outcome::Done);
            // Confirms that the requested way was really taken. If both runs used the same copy,
            // the comparison of bytes would pass without showing anything.
            EXPECT_EQ(direct, std::vector<bool>{!library});
        }
        EXPECT_EQ(fixtures::fileBytes(gridPath), fixtures::fileBytes(viaLibrary));
        const auto range = fixtures::readShorts(gridPath, 2);
        // Holds the table to its word: a case marked as widening must really change the stored
        // range, and the others must not.
        EXPECT_EQ(range != (std::vector<std::int16_t>{-100, 100}), c.widens);
    }
}

// Makes a file unwritable even for root; undone at scope end.
#ifdef _WIN32
// Windows: the read-only attribute, which no open for writing passes.
class Unwritable {
public:
    explicit Unwritable(std::string path) : m_path(std::move(path)) {
        m_done = ::_chmod(m_path.c_str(), _S_IREAD) == 0;
        // Wine run as root writes such a file all the same: then there is nothing to test.
        const int fd = m_done ? ::_open(m_path.c_str(), _O_RDWR) : -1;
        // The open succeeded despite the attribute, so it is taken off again and m_done cleared;
        // the caller then sees false and skips its test.
        if (fd >= 0) {
            ::_close(fd);
            ::_chmod(m_path.c_str(), _S_IREAD | _S_IWRITE);
            m_done = false;
        }
    }
    // Restores writing only if the constructor succeeded, so the file can be rewritten and removed
    // afterwards.
    ~Unwritable() {
        if (m_done) ::_chmod(m_path.c_str(), _S_IREAD | _S_IWRITE);
    }
    explicit operator bool() const { return m_done; }

private:
    std::string m_path;
    bool m_done = false;
};
#else
// Linux: permission bits do not stop root, so root gets the immutable flag instead, while other
// users get a read-only mode. Callers must ask the bool conversion before relying on the lock,
// because setting the flag can fail for want of the capability or of support in the file system.
class Unwritable {
public:
    explicit Unwritable(std::string path) : m_path(std::move(path)) {
        if (::geteuid() != 0) {
            m_done = ::chmod(m_path.c_str(), 0444) == 0;
            // Tells the destructor to restore the mode and not to touch the flag.
            m_immutable = false;
            return;
        }
        m_done = setImmutable(true);
    }
    ~Unwritable() {
        // A failed constructor changed nothing that needs undoing. After a successful one the undo
        // matters beyond the test: an immutable file can be neither written nor deleted, even by
        // root.
        if (!m_done) return;
        if (m_immutable)
            setImmutable(false);
        else
            ::chmod(m_path.c_str(), 0644);
    }
    explicit operator bool() const { return m_done; }

private:
    // Sets or clears the flag and returns whether that worked; it does not throw, so the
    // destructor can use it.
    bool setImmutable(bool on) {
        // Read-only is enough for these ioctls, and it has to be: an immutable file cannot be
        // opened for writing, so the flag could not be cleared otherwise.
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Changes one bit of the flags just read, so other attributes of the file survive.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // Skipped if reading failed, since flags would then not hold the file's real attributes.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    std::string m_path;
    bool m_immutable = true;
    bool m_done = false;
};
#endif

// The grid is opened for writing only once the update has passed its checks:
// on a grid that cannot be written, a refused update still gets its refusal.
TEST_F(Upgrade, unwritableGridFailsOnlyOnceTheUpdateHasPassedItsChecks) {
    struct Case {
        const char* name;
        const char* gridVersion;
        // An empty list also marks the case in which the update passes and the grid's open must
        // fail; the checks below branch on it.
        std::vector<std::string> lines;  // after the update path
    };
    const Case cases[] = {
        // The grid, not the update, is at fault: no update path line.
        {"update that fits", "1.00", {}},
        {"already applied", "1.01", {"This update has already been applied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture grid = gridFixture(1);
        grid.source = c.gridVersion;
        write(grid, updateFixture(1));
        const auto bytes = fixtures::fileBytes(gridPath);
        const auto descriptors = openDescriptors();
        host = RecordingHost();
        // Stays empty unless the upgrade throws, which is how a refusal is told from a failed
        // open.
        std::string error;
        {
            // The inner scope ends the lock before the grid is compared and before the next case
            // writes it again.
            const Unwritable locked(gridPath);
            if (!locked) GTEST_SKIP() << "cannot make a file unwritable here";
            try {
                // For the update that fits, apply() has to throw before any comparison takes
                // place. For the one already applied, it has to return without trying to open the
                // grid for writing.
                EXPECT_EQ(apply(), Outcome::Refused);
            } catch (const netcdf::EnetCDFError& e) {
                error = e.what();
            }
        }
        // Two texts are accepted because a read-only file gives "Permission denied" and an
        // immutable one "Operation not permitted".
        if (c.lines.empty())
            EXPECT_TRUE(error == "NetCDF error: Permission denied" || error == "NetCDF error: Operation not permitted")
                << error;
        else
            EXPECT_EQ(error, "");
        std::vector<std::string> lines;
        // The grid, not the update, is at fault: the update passed every check of its own.
        if (c.lines.empty()) lines.push_back(updatePath + " is not signed");
        else lines.push_back(updatePath);
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(host.lines, lines);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.busyDepth, 0);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
    }
    write(gridFixture(1), updateFixture(1));
    host = RecordingHost();
    EXPECT_EQ(apply(), Outcome::Done);  // nothing left half-open
}

// Answers the dialog, and clicks Upgrade again whenever events are processed.
class ClickingHost final : public grid::Host {
public:
    // Keeps a reference to the record, so the record must outlive the host.
    ClickingHost(grid::GridRecord& record, std::string grid) : m_record(record), m_grid(std::move(grid)) {}
    void appendLine(std::string_view) override {}
    void replaceLastLine(std::string_view) override {}
    void message(std::string_view) override {}
    void errorBox(std::string_view) override {}
    void setBusy(bool) override {}
    // Enters the click handler again from inside the running command, as a real event loop would,
    // and keeps what it returned.
    void processEvents() override { nested.push_back(grid::btnUpgradeClick(*this, m_record, m_grid)); }
    std::optional<std::string> openFile() override {
        // Counts the dialogs opened, so a nested click that got as far as asking for a file would
        // be noticed.
        ++dialogs;
        return answer;
    }
    std::optional<std::string> answer;
    int dialogs = 0;
    std::vector<Outcome> nested;

private:
    grid::GridRecord& m_record;
    std::string m_grid;
};

TEST_F(Upgrade, clickHandledDuringTheCommandStartsNoSecondOne) {
    write(gridFixture(1), updateFixture(1));
    ClickingHost clicking(record, gridPath);
    clicking.answer = updatePath;
    EXPECT_EQ(grid::btnUpgradeClick(clicking, record, gridPath), Outcome::Done);
    EXPECT_EQ(clicking.dialogs, 1);
    // Events are processed twice in a run, after the update's release and after the grid's. Both
    // nested clicks are turned away before a dialog opens, hence one dialog in total.
    EXPECT_EQ(clicking.nested, (std::vector<Outcome>{Outcome::Cancelled, Outcome::Cancelled}));
    // The running mark must be gone once the command ends, or later clicks would be turned away as
    // well.
    EXPECT_FALSE(grid::upgradeRunning());
}

TEST_F(Upgrade, cancellingTheDialogChangesNothing) {
    write(gridFixture(1), updateFixture(1));
    const auto bytes = fixtures::fileBytes(gridPath);
    // An empty answer stands for a dialog closed without a choice. The command must end there,
    // before the busy state and the first line.
    host.dialogAnswers.push_back(std::nullopt);
    EXPECT_EQ(grid::btnUpgradeClick(host, record, gridPath), Outcome::Cancelled);
    EXPECT_EQ(host.busyCalls, 0);
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(fixtures::fileBytes(gridPath), bytes);
}

// What a second reader finds in the file at each sync: the library's buffers
// must have been written by then, and the sync must come where it protects.
// Both copies: the direct one writes past the library, the library's own must
// be flushed first.
TEST_F(Upgrade, windowReachesTheDiskBeforeTheVersionAndTheResultLineComesLast) {
    GridFixture update = updateFixture(1);
    update.value = windowValues(update, {-500, 0, 7, 1, 2, 300});  // widens both ends
    // What the file and the host show at the moment of one sync.
    struct Seen {
        std::string source;
        std::vector<std::int16_t> range;
        bool window;
        std::size_t lines;
    };
    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library copy" : "direct copy");
        write(gridFixture(1), update);
        host = RecordingHost();
        std::vector<std::string> calls;
        std::vector<Seen> seen;
        grid::UpgradeSeams seams;
        seams.libraryCopy = library;
        seams.afterRow = [&](std::uint16_t) { calls.push_back("row"); };
        // Stands in for the real sync but still calls it, then reads the file through separate
        // opens. Values that the writer still held in its buffers would be missing here.
        seams.syncData = [&](int fd) {
            calls.push_back("sync");
            platform::syncData(fd);
            bool window = true;
            for (int row = update.firstRow(); row <= update.lastRow(); ++row)
                for (int col = update.firstCol(); col <= update.lastCol(); ++col)
                    window = window &&
                             nodeAt(gridPath, static_cast<std::size_t>(row * 361 + col)) == update.nodeValue(row, col);
            seen.push_back({fixtures::readGlobalText(gridPath, "source"), fixtures::readShorts(gridPath, 2), window,
                            host.lines.size()});
        };

        ASSERT_EQ(grid::upgradeGrid(host, record, gridPath, updatePath, seams), Outcome::Done);

        // Two rows, a sync for the window, then a sync for range and version. If the version could
        // reach the disk first, a power loss might leave a grid that claims 1.01 with old nodes,
        // and the same update would then be refused as already applied.
        EXPECT_EQ(calls, (std::vector<std::string>{"row", "row", "sync", "sync"}));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].window);
        EXPECT_EQ(seen[0].source, "1.00");
        // The window already holds -500 and 300 at this point, yet the range is still the old one,
        // so it is stored after the first sync.
        EXPECT_EQ(seen[0].range, (std::vector<std::int16_t>{-100, 100}));
        EXPECT_EQ(seen[1].source, "1.01");
        EXPECT_EQ(seen[1].range, (std::vector<std::int16_t>{-500, 300}));
        EXPECT_EQ(seen[0].lines, 3u);  // not signed, the update path and the progress line
        // Still three lines at the second sync: the result is announced once range and version
        // have been synced too.
        EXPECT_EQ(seen[1].lines, 3u);
        EXPECT_EQ(host.lines.back(), gridPath + " has been updated to version 1.01");
    }
}

TEST_F(Upgrade, failedSyncEndsTheCommandWithTheOldVersion) {
    write(gridFixture(1), updateFixture(1));
    grid::UpgradeSeams seams;
    // Throws at the first sync, the one after the window, so the command never gets to storing the
    // version.
    seams.syncData = [](int) { throw std::system_error(EIO, std::generic_category()); };
    try {
        grid::upgradeGrid(host, record, gridPath, updatePath, seams);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The bare system error has been given the grid's path on its way out, so the user learns
        // which file could not be written.
        EXPECT_STREQ(e.what(), ("Cannot write " + gridPath + " : Input/output error").c_str());
    }
    EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.00");
    EXPECT_EQ(host.lines.size(), 3u);  // no result line
    EXPECT_EQ(host.busyDepth, 0);
    // The nodes of the failed run are already in the grid, but its version is still 1.00, so the
    // update is accepted and written again.
    EXPECT_EQ(apply(), Outcome::Done);  // the lock went with the command
}

// Wider types than short hold every value of an update.
TEST_F(Upgrade, gridOfWiderTypesIsUpdated) {
    for (const int type : {NC_INT, NC_FLOAT, NC_DOUBLE}) {
        SCOPED_TRACE(type);
        GridFixture grid = gridFixture(1);
        grid.zType = type;
        grid.zRangeType = type;
        GridFixture update = updateFixture(1);
        // The two limits of a 16-bit value, placed at columns 190 and 192 of row 49. They show
        // that the conversion to the wider type and back loses nothing, in z as well as in
        // z_range.
        update.value = windowValues(update, {-32768, 0, 32767, 1, 2, 3});
        write(grid, update);
        host = RecordingHost();
        ASSERT_EQ(apply(), Outcome::Done);
        EXPECT_EQ(nodeAt(gridPath, 49 * 361 + 190), -32768);
        EXPECT_EQ(nodeAt(gridPath, 49 * 361 + 192), 32767);
        EXPECT_EQ(fixtures::readShorts(gridPath, 2), (std::vector<std::int16_t>{-32768, 32767}));
    }
}

// A cancel is honoured before the first write, and in the middle of a window
// leaves the grid in the state its line names: the old version asking for the
// same update again, or with a backup the grid as it was. Past the last row it
// comes too late, and the update is applied whole.
TEST_F(Upgrade, cancelLeavesTheGridInTheStateItNames) {
    GridFixture update = updateFixture(4);
    update.east = 20;
    update.north = 45;  // rows 180 to 200
    // The values lie between 1200 and 1340, above the grid's range, so the finished update also
    // changes z_range.
    update.value = [](int row, int col) { return 3000 - row * 5 - col; };
    write(gridFixture(4), update);
    const std::string original = dir.file("original.nc");
    const std::string straight = dir.file("straight.nc");
    std::filesystem::copy_file(gridPath, original);
    std::filesystem::copy_file(gridPath, straight);
    // An upgrade without any cancel gives the bytes that each case must reach in the end.
    ASSERT_EQ(grid::upgradeGrid(host, record, straight, updatePath), Outcome::Done);
    const std::string backupPath = gridPath + ".undo.001";

    // The moment at which the cancel is raised: once the checks are done, at the second time the
    // host is asked, after the third row, or after row 200, the last one.
    enum class At { Checked, AfterBackup, ThirdRow, LastRow };
    struct Case {
        const char* name;
        At at;
        bool backup;
        Outcome outcome;
        std::string line;  // the last line; empty: the result line
        bool asBefore;     // the grid byte for byte as before
    };
    const std::string during = "Upgrade cancelled while " + updatePath + " was being written: " + gridPath;
    const Case cases[] = {
        {"before the first write", At::Checked, false, Outcome::Cancelled,
         "Upgrade cancelled before " + updatePath + " was written: " + gridPath + " keeps version 1.00", true},
        // Asked before the backup is written, and again once it is.
        {"after the backup, before the window", At::AfterBackup, true, Outcome::Cancelled,
         "Upgrade cancelled before " + updatePath + " was written: " + gridPath + " keeps version 1.00", true},
        {"during, no backup", At::ThirdRow, false, Outcome::Cancelled,
         during + " keeps version 1.00 with part of the update's window written; apply the same update again to "
                  "complete it",
         false},
        {"during, with a backup", At::ThirdRow, true, Outcome::Cancelled,
         during + " is back as it was before it, from " + backupPath + ", and keeps version 1.00", true},
        {"after the last row", At::LastRow, false, Outcome::Done, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten, not copied over: MinGW's copy_file will not replace a file.
        fixtures::writeBytes(gridPath, fixtures::fileBytes(original));
        // History and backup of the previous case are removed so that a new backup gets the number
        // 001 again, the name the expected lines contain.
        std::filesystem::remove(grid::historyPath(gridPath));
        std::filesystem::remove(backupPath);
        host = RecordingHost();
        grid::UpgradeSeams seams;
        seams.atStage = [&](grid::UpgradeStage s) {
            if (c.at == At::Checked && s == grid::UpgradeStage::Checked) host.cancelled = true;
        };
        // The first time the host is asked comes before the backup is written and the second after
        // it, so cancelling at the second leaves a backup but no row.
        if (c.at == At::AfterBackup) host.cancelAtAsk = 2;
        int rows = 0;
        seams.afterRow = [&](std::uint16_t row) {
            ++rows;
            // Raised from within the copy, after the row is in the file. Row 200 is the window's
            // last, and no cancel is taken after it.
            if ((c.at == At::ThirdRow && rows == 3) || (c.at == At::LastRow && row == 200)) host.cancelled = true;
        };
        grid::UpgradeOptions options;
        options.backup = c.backup;
        EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, updatePath, seams, options), c.outcome);
        ASSERT_FALSE(host.lines.empty());
        if (!c.line.empty()) {
            EXPECT_EQ(host.lines.back(), c.line);
        }
        EXPECT_EQ(host.busyDepth, 0);
        if (c.asBefore) {
            EXPECT_EQ(fixtures::fileBytes(gridPath), fixtures::fileBytes(original));
        }
        if (c.at == At::AfterBackup) {
            EXPECT_EQ(rows, 0);
            EXPECT_TRUE(std::filesystem::exists(backupPath));
        }
        if (c.at == At::ThirdRow) {
            EXPECT_EQ(rows, 3);  // stopped at the row it was asked at
            // Three rows of 200 - 180 + 1 = 21 have been reported.
            EXPECT_EQ(host.lastProgress, (std::pair<std::int64_t, std::int64_t>{3, 21}));
            EXPECT_EQ(fixtures::readGlobalText(gridPath, "source"), "1.00");
        }
        // Whatever the cancel left, the same update applied again gives the grid the update makes.
        if (c.outcome == Outcome::Cancelled) {
            host = RecordingHost();
            // Runs with empty seams and a new host, since the old ones would cancel again. It
            // starts either from the original grid or from one with three rows already written.
            ASSERT_EQ(grid::upgradeGrid(host, record, gridPath, updatePath, {}, options), Outcome::Done);
        }
        // Holds for all cases: the late cancel has applied the update already, and the others have
        // just done so in the second run.
        EXPECT_EQ(fixtures::fileBytes(gridPath), fixtures::fileBytes(straight));
    }
}

}  // namespace
