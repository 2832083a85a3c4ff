/*
 * Damages sound netCDF files in known ways and checks how the command-line program refuses them.
 * SetUp writes a grid and a source and has the program convert the source into an update. The
 * table-driven tests pass the bytes of one of these through a Damage's make, write the result to
 * the same folder and run the commands that read it. Status, stdout and stderr must match exactly,
 * and the grid or the folder listing must stay as it was. The byte edits rely on the classic
 * netCDF header, with its big-endian numbers and names padded to four bytes.
 */
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

namespace {

// A run that hangs (a FIFO waited on) ends after 20 s with status 124.
fixtures::RunResult run(std::vector<std::string> args) {
#ifdef _WIN32
    return fixtures::runProgram(TALVO_GRID_EXE, args, 20);
#else
    // Makes the command "timeout 20 program args...". args is this function's own copy, so the
    // list a test prints in its trace stays as written.
    args.insert(args.begin(), {"20", TALVO_GRID_EXE});
    return fixtures::runProgram("timeout", args);
#endif
}

std::set<std::string> folder(const std::filesystem::path& path) {
    // A set, since directory_iterator gives entries in no fixed order and two listings must
    // compare equal.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.insert(entry.path().filename().string());
    return names;
}

// Big-endian, as the header stores numbers: 0x7fffffff becomes 7f ff ff ff. All four bytes must
// lie inside b.
void set32(std::vector<char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

std::uint32_t get32(const std::vector<char>& b, std::size_t at) {
    std::uint32_t v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
    // the higher bits of v.
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Returns b.size() when the text does not occur, so callers that add to the result rely on its
// being there.
std::size_t find(const std::vector<char>& b, const std::string& text) {
    const auto it = std::search(b.begin(), b.end(), text.begin(), text.end());
    return static_cast<std::size_t>(it - b.begin());
}

std::vector<char> cut(std::vector<char> b, std::size_t length) {
    b.resize(std::min(length, b.size()));
    return b;
}

// Offset of the type of the first variable (x_range, with its units) in a
// file of the layout written in the classic format.
std::size_t firstVariableType(const std::vector<char>& b) {
    // name "x_range" (8), one dimension id, attribute list tag and count,
    // "units" (4 + 8), its type and count, its 11 characters (12).
    return find(b, "x_range") + 8 + 4 + 4 + 4 + 4 + 12 + 4 + 4 + 12;
}

// Each is a prefix and the library's own nc_strerror text, newline included, because stderr is
// compared whole.
const std::string kTruncated = "NetCDF error: NetCDF: File likely truncated or possibly corrupted.\n";
const std::string kUnknownFormat = "NetCDF error: NetCDF: Unknown file format.\n";
const std::string kNameTooLong = "NetCDF error: NetCDF: NC_MAX_NAME exceeded.\n";
const std::string kBadType = "NetCDF error: NetCDF: Not a valid data type or _FillValue type mismatch.\n";

class DamagedFiles : public testing::Test {
protected:
    // Must stay declared before the three paths: members are initialised in declaration order, and
    // their initialisers call dir.file.
    fixtures::TempDir dir;
    const std::string grid = dir.file("grid.nc");
    const std::string update = dir.file("update.001");
    const std::string source = dir.file("source.nc");

    void SetUp() override {
        fixtures::GridFixture g = fixtures::globalGrid(1);
        g.zRange[0] = -100;
        g.zRange[1] = 100;
        fixtures::writeGridFile(grid, g);
        fixtures::GridFixture s;
        s.n = 1;
        s.floats = true;
        s.north = 57;
        fixtures::writeGridFile(source, s);
        // The update as convert makes it.
        const auto made = run({"convert", source, "1"});
        ASSERT_EQ(made.status, 0) << made.err;
        std::filesystem::rename(dir.file("source.001"), update);
    }
};

// One way to damage a file and the answer expected. make gets the sound bytes and returns the
// whole new file; the hand-built headers ignore its argument.
struct Damage {
    const char* name;
    std::function<std::vector<char>(const std::vector<char>& sound)> make;
    std::string err;  // what stderr shows
    int status = 2;
};

// The 20-byte file whose dimension name claims 4096 bytes.
std::vector<char> longNameClaim(const std::vector<char>&) {
    return {'C', 'D', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 1, 0, 0, 0x10, 0};
}

// A classic header whose first dimension has a name of 257 characters.
std::vector<char> name257(const std::vector<char>&) {
    // The last four bytes give the length, 0x101 = 257, one over NC_MAX_NAME. The name is there in
    // full, padded to 260, so the limit is what fails and not a missing byte.
    std::vector<char> b = {'C', 'D', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 1, 0, 0, 1, 1};
    b.resize(b.size() + 260, 'a');
    b.insert(b.end(), {0, 0, 0, 2});
    return b;
}

// CDF-5: a dimension count far beyond the file.
std::vector<char> cdf5Counts(const std::vector<char>&) {
    // CDF-5 counts are 64 bits wide: 0x10 and the seven zeros after it make 2^60 dimensions, in a
    // file of 200 bytes.
    std::vector<char> b = {'C', 'D', 'F', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x10, 0, 0, 0, 0, 0, 0, 0};
    b.resize(200, '\0');
    return b;
}

std::vector<char> badType(const std::vector<char>& sound) {
    auto b = sound;
    const std::size_t at = firstVariableType(b);
    // Checks the hand-counted offset against the fixture's real header before overwriting it.
    // ASSERT macros would not compile here, as they need a function returning void.
    if (get32(b, at) != NC_DOUBLE) ADD_FAILURE() << "x_range's type not found";
    set32(b, at, 12);
    return b;
}

// The grid's xysize claims 2^31 - 1 nodes.
std::vector<char> hugeXYSize(const std::vector<char>& sound) {
    auto b = sound;
    // The name fills 8 bytes with its padding, and the dimension's length comes next. Dimensions
    // precede variables in the header, so the first match is the dimension.
    set32(b, find(b, "xysize") + 8, 0x7fffffff);
    return b;
}

TEST_F(DamagedFiles, gridsAreRefusedAndLeftAsTheyWere) {
    const auto sound = fixtures::fileBytes(grid);
    const std::size_t header = find(sound, "x_range") + 300;  // somewhere past the variable list
    // An empty file has no magic number, so its format is unknown; cut at 4 keeps just the magic
    // number and counts as truncated. One byte short leaves the header whole, so only the size it
    // calls for gives the damage away.
    const Damage damages[] = {
        {"name of 4096 bytes", longNameClaim, kTruncated},
        {"name of 257 bytes", name257, kNameTooLong},
        {"CDF-5 counts beyond the file", cdf5Counts, kTruncated},
        {"type 12", badType, kBadType},
        {"xysize of 2^31 - 1", hugeXYSize, kTruncated},
        {"empty", [](const std::vector<char>&) { return std::vector<char>{}; }, kUnknownFormat},
        {"cut at 4", [](const std::vector<char>& b) { return cut(b, 4); }, kTruncated},
        {"cut at 560", [](const std::vector<char>& b) { return cut(b, 560); }, kTruncated},
        {"cut in the header", [&](const std::vector<char>& b) { return cut(b, header); }, kTruncated},
        {"one byte short", [](const std::vector<char>& b) { return cut(b, b.size() - 1); }, kTruncated},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string bad = dir.file("bad.nc");
        fixtures::writeBytes(bad, d.make(sound));
        const auto before = fixtures::fileBytes(bad);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", bad}, std::vector<std::string>{"upgrade", bad, update}}) {
            SCOPED_TRACE(args[0]);
            const auto r = run(args);
            EXPECT_EQ(r.status, d.status);
            EXPECT_EQ(r.err, d.err);
            // Empty for upgrade too: a bad grid is refused before the update's path is printed,
            // while a bad update is refused after it.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(fixtures::fileBytes(bad), before);
        }
    }
}

TEST_F(DamagedFiles, updatesAreRefusedBeforeTheGridChanges) {
    const auto sound = fixtures::fileBytes(update);
    const auto gridBefore = fixtures::fileBytes(grid);
    const Damage damages[] = {
        {"name of 4096 bytes", longNameClaim, kTruncated},
        {"type 12", badType, kBadType},
        {"cut at 700", [](const std::vector<char>& b) { return cut(b, 700); }, kTruncated},
        {"cut at 100", [](const std::vector<char>& b) { return cut(b, 100); }, kTruncated},
        {"one byte short", [](const std::vector<char>& b) { return cut(b, b.size() - 1); }, kTruncated},
        {"empty", [](const std::vector<char>&) { return std::vector<char>{}; }, kUnknownFormat},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string bad = dir.file("bad.001");
        fixtures::writeBytes(bad, d.make(sound));
        for (const bool pending : {false, true}) {
            std::vector<std::string> args{"upgrade", grid, bad};
            if (pending) args.insert(args.begin() + 1, "--pending");
            SCOPED_TRACE(testing::PrintToString(args));
            const auto r = run(args);
            EXPECT_EQ(r.status, d.status);
            EXPECT_EQ(r.err, d.err);
            EXPECT_EQ(r.out, bad + "\n");
            EXPECT_EQ(fixtures::fileBytes(grid), gridBefore);
        }
    }
}

TEST_F(DamagedFiles, sourcesAreRefusedAndNothingIsCreated) {
    const auto sound = fixtures::fileBytes(source);
    const Damage damages[] = {
        {"name of 4096 bytes", longNameClaim, kTruncated},
        {"type 12", badType, kBadType},
        {"cut at 700", [](const std::vector<char>& b) { return cut(b, 700); }, kTruncated},
        {"one byte short", [](const std::vector<char>& b) { return cut(b, b.size() - 1); }, kTruncated},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string bad = dir.file("bad.nc");
        fixtures::writeBytes(bad, d.make(sound));
        // Listed once bad.nc is there, so a new name afterwards can only be something convert left
        // behind.
        const auto files = folder(dir.path());
        const auto r = run({"convert", bad, "2"});
        EXPECT_EQ(r.status, d.status);
        EXPECT_EQ(r.err, d.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder(dir.path()), files);
    }
}

TEST_F(DamagedFiles, specialPathsAreRefusedAtOnce) {
    // A plain open of a FIFO for reading blocks until a writer comes, and none does here. A
    // program that opened it before checking its type would hit run's time limit and end with 124,
    // not 2.
    const std::string fifo = fixtures::makePipe(dir, "fifo.001");
    const std::string folderPath = dir.file("folder.001");
    std::filesystem::create_directory(folderPath);
    const auto gridBefore = fixtures::fileBytes(grid);
    for (const auto& special : {fifo, folderPath}) {
        SCOPED_TRACE(special);
        const std::string err = "NetCDF error: " + special + " is not a regular file.\n";
        struct Case {
            std::vector<std::string> args;
            std::string out;
        };
        const Case cases[] = {
            {{"info", special}, ""},
            {{"upgrade", special, update}, ""},
            {{"upgrade", grid, special}, special + "\n"},
            {{"upgrade", "--pending", grid, special}, special + "\n"},
            {{"convert", special, "3"}, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.args));
            const auto r = run(c.args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(r.out, c.out);
        }
    }
    EXPECT_EQ(fixtures::fileBytes(grid), gridBefore);
}

// The Windows build has no nccopy, and its netCDF no HDF5 to write netCDF-4 with.
#ifndef _WIN32
TEST_F(DamagedFiles, netcdf4FilesAreNamedAsSuch) {
    const std::string nc4 = dir.file("grid4.nc");
    // Copies the sound grid, so the container format is the one thing info can object to.
    const auto made = fixtures::runProgram("nccopy", {"-k", "netCDF-4", grid, nc4});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto r = run({"info", nc4});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "NetCDF error: netCDF-4 (HDF5) file: the grid layout is classic netCDF (nccopy -k classic converts one)\n");
}
#endif

}  // namespace
