/*
 * Tests the code that copies an update's window of values straight into a grid file through file
 * descriptors. The first test feeds values, in the byte order the netCDF library stores, to the
 * function that widens the height range. The next two run the copy on plain files, one comparing
 * every byte of the result and one using an update that ends too soon. The last checks that an
 * offset for the direct copy is given only when a parsed header matches the library's view of the
 * same file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <netcdf.h>

#ifndef O_BINARY
// Platforms without a text mode lack this flag, and 0 leaves the open flags as they are. Where it
// exists, it keeps bytes that look like line ends from being translated.
#define O_BINARY 0
#endif

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/WindowCopy.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"
#include "support/Fixtures.hpp"

namespace {

using grid::WindowBytes;

// The values as the library stores them: written through it into a file, and
// that file's bytes of z taken as they lie, whatever the host's byte order.
std::vector<std::uint16_t> storedByLibrary(const std::vector<std::int16_t>& values) {
    // To nc_def_dim a length of 0 means NC_UNLIMITED, which would make z a record variable, so an
    // empty list must not reach the library.
    if (values.empty()) return {};
    fixtures::TempDir dir;
    const std::string path = dir.file("z.nc");
    int id = 0, dim = 0, var = 0;
    EXPECT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    EXPECT_EQ(nc_def_dim(id, "n", values.size(), &dim), NC_NOERR);
    EXPECT_EQ(nc_def_var(id, "z", NC_SHORT, 1, &dim, &var), NC_NOERR);
    EXPECT_EQ(nc_enddef(id), NC_NOERR);
    EXPECT_EQ(nc_put_var_short(id, var, values.data()), NC_NOERR);
    EXPECT_EQ(nc_close(id), NC_NOERR);
    const auto header = netcdf::checkUserFile(path);
    const auto bytes = fixtures::fileBytes(path);
    std::vector<std::uint16_t> words(values.size());
    // Copied without swapping: on a little-endian host the stored -3, bytes FF FD, becomes the
    // word 0xFDFF. That is the form widenRangeBigEndian is given.
    std::memcpy(words.data(), bytes.data() + header.variables[0].begin, values.size() * 2);
    return words;
}

TEST(WindowCopy, RangeRuleOnStoredValues) {
    struct Case {
        std::vector<std::int16_t> values;
        std::int16_t zmin, zmax;  // before
        std::int16_t wantMin, wantMax;
    };
    // Only values below zero may lower the minimum, and only zero or above may raise the maximum.
    // The inverted start of 9999 and -9999 shows which side was touched: {-3, 0} replaces both,
    // while {5, 7, 1} leaves the minimum at 9999. An empty list leaves both sides as they came.
    const Case cases[] = {
        {{-3, 0}, 9999, -9999, -3, 0},
        {{5, 7, 1}, 9999, -9999, 9999, 7},                // heights never lower the lowest
        {{-5, -7, -1}, 9999, -9999, -7, -9999},           // depths never raise the highest
        {{-32768, 32767}, -100, 100, -32768, 32767},
        {{-50, 50}, -100, 100, -100, 100},                // inside the range: unchanged
        {{-1}, 3, 0, -1, 0},                              // a lowest above zero still falls to a depth
        {{}, 1, 2, 1, 2},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint16_t> stored = storedByLibrary(c.values);
        // Long runs too, so the many-at-a-time loop meets every value in every lane.
        for (const std::size_t repeat : {std::size_t{1}, std::size_t{37}}) {
            // 37 copies of one, two or three values make 37, 74 or 111 words, none a multiple of
            // four, so a loop working in blocks also has a remainder to handle. Repeating values
            // cannot change the expected range.
            std::vector<std::uint16_t> words;
            for (std::size_t r = 0; r < repeat; ++r) words.insert(words.end(), stored.begin(), stored.end());
            std::int16_t zmin = c.zmin, zmax = c.zmax;
            grid::widenRangeBigEndian(words.data(), words.size(), zmin, zmax);
            EXPECT_EQ(zmin, c.wantMin) << "case with " << c.values.size() << " values, repeat " << repeat;
            EXPECT_EQ(zmax, c.wantMax) << "case with " << c.values.size() << " values, repeat " << repeat;
        }
    }
}

// A "grid" and an "update" as plain files: a header of junk, then the values.
struct Files {
    fixtures::TempDir dir;
    std::string gridPath = dir.file("grid"), updatePath = dir.file("update");
    int grid = -1, update = -1;
    // A descriptor of -1 was not opened. The destructor's body runs before the members are
    // destroyed, so both files are closed before dir goes.
    ~Files() {
        if (grid >= 0) ::close(grid);
        if (update >= 0) ::close(update);
    }
};

TEST(WindowCopy, WritesEachRowAtItsPlaceAndNothingElse) {
    constexpr std::int64_t gridRows = 9, gridColumns = 13;
    // The two starts differ and neither is 0, so swapping them or dropping one puts the values in
    // the wrong place.
    constexpr std::uint64_t gridZ = 100, updateZ = 36;
    struct Window {
        std::int64_t firstRow, rows, firstCol, columns;
    };
    const Window windows[] = {
        {0, 1, 0, 1},           // the north-west corner node
        {8, 1, 12, 1},          // the south-east corner node
        {3, 1, 2, 9},           // one row
        {0, 9, 5, 1},           // one column
        {2, 4, 3, 5},           // inside
        {1, 7, 0, gridColumns}, // whole grid rows: one write per block
        {0, gridRows, 0, gridColumns},
    };
    for (const auto& win : windows) {
        Files f;
        std::vector<char> gridBytes(gridZ + gridRows * gridColumns * 2, '\x5a');
        std::vector<char> updateBytes(updateZ + static_cast<std::size_t>(win.rows * win.columns) * 2, '\x11');
        for (std::int64_t i = 0; i < win.rows * win.columns; ++i) {
            // Even positions hold 3 * i and odd ones -i, giving 0, -1, 6, -3, 12, so every window
            // of more than one value has both heights and depths. The high byte is laid first, as
            // in a classic netCDF file.
            const auto v = static_cast<std::int16_t>(i % 2 ? -i : i * 3);
            updateBytes[updateZ + 2 * i] = static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
            updateBytes[updateZ + 2 * i + 1] = static_cast<char>(v & 0xff);
        }
        fixtures::writeBytes(f.gridPath, gridBytes);
        fixtures::writeBytes(f.updatePath, updateBytes);
        f.grid = ::open(f.gridPath.c_str(), O_RDWR | O_BINARY);
        f.update = ::open(f.updatePath.c_str(), O_RDONLY | O_BINARY);
        const WindowBytes w{updateZ, gridZ, win.firstRow, win.rows, win.firstCol, win.columns, gridColumns};
        // The byte comparison below covers this call too, so prefetching must not change the grid.
        grid::prefetchWindow(f.update, f.grid, w);
        std::int16_t zmin = 9999, zmax = -9999;
        std::vector<std::int64_t> rowsSeen;
        grid::copyWindowBytes(f.update, f.updatePath, f.grid, f.gridPath, w, zmin, zmax,
                              [&](std::int64_t row) { rowsSeen.push_back(row); });

        // The expected file is worked out apart from the copy, starting from the untouched grid.
        // For the window at row 2, column 3, the first value lies at 100 + (2 * 13 + 3) * 2 = 158,
        // and the next row starts 26 bytes further on.
        std::vector<char> want = gridBytes;
        for (std::int64_t r = 0; r < win.rows; ++r)
            for (std::int64_t c = 0; c < win.columns * 2; ++c)
                want[gridZ + ((win.firstRow + r) * gridColumns + win.firstCol) * 2 + c] =
                    updateBytes[updateZ + r * win.columns * 2 + c];
        EXPECT_EQ(fixtures::fileBytes(f.gridPath), want)
            << "window at row " << win.firstRow << ", column " << win.firstCol;
        // Stops the test here on a wrong count, so the loop cannot index past the end. The
        // callback's rows count from 0 within the window, not from the grid's first row.
        ASSERT_EQ(rowsSeen.size(), static_cast<std::size_t>(win.rows));
        for (std::int64_t r = 0; r < win.rows; ++r) EXPECT_EQ(rowsSeen[static_cast<std::size_t>(r)], r);
        const std::int64_t count = win.rows * win.columns;
        // The lowest value sits at the last odd position and the highest at the last even one: 20
        // values give -19 and 18 * 3 = 54, 9 values give -7 and 24. A single value is 0, which
        // does not lower the minimum, so 9999 stays.
        EXPECT_EQ(zmin, count > 1 ? -(count % 2 ? count - 2 : count - 1) : 9999);
        EXPECT_EQ(zmax, (count % 2 ? count - 1 : count - 2) * 3);
    }
}

TEST(WindowCopy, AShortUpdateFailsNamingIt) {
    Files f;
    // In a grid ten columns wide, two rows of three values end at byte 26, well within 200, so
    // only the update can run short.
    fixtures::writeBytes(f.gridPath, std::vector<char>(200, 0));
    fixtures::writeBytes(f.updatePath, std::vector<char>(10, 0));  // holds 5 of the 6 values
    f.grid = ::open(f.gridPath.c_str(), O_RDWR | O_BINARY);
    f.update = ::open(f.updatePath.c_str(), O_RDONLY | O_BINARY);
    std::int16_t zmin = 0, zmax = 0;
    try {
        grid::copyWindowBytes(f.update, f.updatePath, f.grid, f.gridPath, WindowBytes{0, 0, 0, 2, 0, 3, 10}, zmin, zmax,
                              nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + f.updatePath + " : the file ends early");
    }
}

// The direct copy goes only where the header read here and the library agree
// on the file: a header that disagrees in anything the copy relies on sends
// the upgrade to the library's copy.
TEST(WindowCopy, OffsetOnlyWhereHeaderAndLibraryAgree) {
    fixtures::TempDir dir;
    const std::string path = dir.file("update.001");
    fixtures::GridFixture update;
    update.n = 4;
    update.value = [](int row, int col) { return row * 3 - col; };  // no two neighbours alike
    fixtures::writeGridFile(path, update);
    netcdf::tCDF cdf(path, false);
    const platform::UserFile file = platform::openUserFile(path);
    const int fd = file.fd.get();
    const auto begin = cdf.header().variables[5].begin;
    // The untouched header must yield the offset; without this check, a function that refused
    // everything would pass all the cases below.
    EXPECT_EQ(grid::directZOffset(cdf, cdf.header(), fd), begin);

    using Doctor = void (*)(netcdf::ClassicHeader&);
    // Each edit breaks one thing. Some leave z's own entry at index 5 as it was, such as the new
    // name at index 3 or the extra variable at the end, and must be refused all the same.
    const std::pair<const char*, Doctor> cases[] = {
        {"z two bytes on", [](netcdf::ClassicHeader& h) { h.variables[5].begin += 2; }},
        {"z two bytes back", [](netcdf::ClassicHeader& h) { h.variables[5].begin -= 2; }},
        {"z's type", [](netcdf::ClassicHeader& h) { h.variables[5].type = netcdf::kNcInt; }},
        {"z a record variable", [](netcdf::ClassicHeader& h) { h.variables[5].record = true; }},
        {"a variable's name", [](netcdf::ClassicHeader& h) { h.variables[3].name = "spacings"; }},
        {"a variable's dimension", [](netcdf::ClassicHeader& h) { h.variables[0].dimids = {1}; }},
        {"a dimension's length", [](netcdf::ClassicHeader& h) { h.dimensions[1].length += 1; }},
        {"a dimension's name", [](netcdf::ClassicHeader& h) { h.dimensions[0].name = "sides"; }},
        {"a variable too many", [](netcdf::ClassicHeader& h) { h.variables.push_back(h.variables[0]); }},
        {"a variable too few", [](netcdf::ClassicHeader& h) { h.variables.pop_back(); }},
    };
    for (const auto& [name, doctor] : cases) {
        // A fresh copy keeps one case's edit from carrying over into the next.
        netcdf::ClassicHeader header = cdf.header();
        doctor(header);
        EXPECT_EQ(grid::directZOffset(cdf, header, fd), std::nullopt) << name;
    }
    cdf.release();
}

}  // namespace
