#pragma once
// Files for tests, written with raw nc_* calls so that the program's writer
// and reader cannot share a mistake with them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// A fresh folder named after the running test, removed at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable for this process and the programs it starts.
void setEnvironment(const char* name, const char* value);

// A name that opens without blocking and is no regular file: a FIFO in dir,
// or on Windows a named pipe whose server this process holds open until it ends.
std::string makePipe(const TempDir& dir, const std::string& name);

// The open handles or descriptors of this process.
std::size_t openDescriptors();

// One file of the grid layout: a window of whole degrees (the whole globe for
// the user's grid). The defaults give a well-formed update at n = 60.
struct GridFixture {
    int west = 10, south = 40, east = 12, north = 41;
    int n = 60;
    std::optional<double> spacing;  // default 1.0 / n
    bool floats = false;            // z as NC_FLOAT (a source window) instead of NC_SHORT
    bool doubles = false;           // z as NC_DOUBLE (a source window of doubles)
    std::optional<int> zType;       // an nc_type for z in place of those three
    std::optional<int> zRangeType;  // an nc_type for z_range in place of NC_SHORT
    std::optional<std::string> title = "TALVO One Minute Grid";
    std::optional<std::string> source = "1.00";
    // Node value at global (row, col); the default is a small pattern of both signs.
    std::function<double(int row, int col)> value;
    std::int16_t zRange[2] = {-9999, 9999};
    bool writeValues = true;  // false leaves z at the fill value (fast for big grids)
    bool cdf5 = false;        // the 64-bit data format, which also has unsigned and 64-bit types

    // Deformations, for refusals.
    int dimCount = 2;                    // 3 adds a dimension "extra"
    std::string secondDimName = "xysize";
    bool xRangeAlongXYSize = false;      // x_range dimensioned by xysize instead of side
    bool yRangeAlongXYSize = false;
    bool zRangeAlongXYSize = false;
    bool twoDimensionalVariable = false; // adds a 2-D variable after z
    std::optional<std::size_t> xysize;   // default columns * rows
    int variableCount = 6;               // fewer drops the last ones
    bool sideUnlimited = false;          // side as the record dimension: the edges become records

    int firstRow() const { return (90 - north) * n; }
    int lastRow() const { return (90 - south) * n; }
    int firstCol() const { return (west + 180) * n; }
    int lastCol() const { return (east + 180) * n; }
    int columns() const { return lastCol() - firstCol() + 1; }
    int rows() const { return lastRow() - firstRow() + 1; }
    double nodeValue(int row, int col) const;
};

// The whole globe at n nodes per degree, version 1.00.
GridFixture globalGrid(int n);

// Update n (1 or 2) that the feed tests serve for globalGrid(4): 30n to 30n+20 E,
// 0 to 10 N, version 1.0n; at 81 x 41 nodes it comes in several pieces.
GridFixture feedUpdate(int n);

void writeGridFile(const std::string& path, const GridFixture& fixture);

// Readers, also raw.
std::vector<std::int16_t> readShorts(const std::string& path, int varid);
std::vector<double> readDoubles(const std::string& path, int varid);
std::string readGlobalText(const std::string& path, const std::string& name);
std::vector<char> fileBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<char>& bytes);

}  // namespace fixtures
