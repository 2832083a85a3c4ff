#pragma once
// The window's values moved from an update's bytes straight into the grid's:
// both store z as big-endian 16-bit values, so nothing is converted on the way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "netcdf/ClassicHeader.hpp"
#include "netcdf/rCDF.hpp"

namespace grid {

// Where the window lies in each file. Offsets are those of z's first value;
// rows and columns count the window's nodes, gridColumns the grid's row length.
struct WindowBytes {
    std::uint64_t updateZ = 0;
    std::uint64_t gridZ = 0;
    std::int64_t firstRow = 0;
    std::int64_t rows = 0;
    std::int64_t firstCol = 0;
    std::int64_t columns = 0;
    std::int64_t gridColumns = 0;
};

// Where the values of a catalogued file's z start, read through fd, when the
// checked header and the library agree on the file: the same dimensions and
// lengths, the same variables with their names, types and shapes, z a fixed
// (not record) short variable, and its first, middle and last values the same
// read either way. Nothing otherwise: the library then copies.
std::optional<std::uint64_t> directZOffset(const netcdf::tCDF& cdf, const netcdf::ClassicHeader& header, int fd);

// Asks the system for every grid row the window touches and for the update's
// values at once, so the disk works on them together instead of in turn.
void prefetchWindow(int updateFd, int gridFd, const WindowBytes& window);

// Reads the update in blocks of whole rows (one read each) and writes each row
// at its place in the grid (one write; one per block when the window spans
// whole grid rows), widening zmin and zmax by the range rule as it goes.
// afterRow gets the window row (0-based) after each row has been written; what
// it raises ends the copy. read, when given, is handed each block of the
// update's bytes as read, in order, before it is written: the bytes that reach
// the grid are the bytes hashed. Raises std::runtime_error naming the file for
// a failed or short read or write.
using BytesRead = std::function<void(const void* bytes, std::size_t count)>;
void copyWindowBytes(int updateFd, const std::string& updatePath, int gridFd, const std::string& gridPath,
                     const WindowBytes& window, std::int16_t& zmin, std::int16_t& zmax,
                     const std::function<void(std::int64_t row)>& afterRow, const BytesRead& read = {});

// The range rule over count 16-bit values as the file stores them (big-endian,
// read byte by byte on any host): negatives lower zmin, values of zero or more
// raise zmax.
void widenRangeBigEndian(const std::uint16_t* words, std::size_t count, std::int16_t& zmin, std::int16_t& zmax);


// The values of one window, row after row, as a file stores them (big-endian shorts at z).
struct WindowSource {
    int fd = -1;
    std::uint64_t z = 0;
    std::int64_t firstRow = 0, rows = 0, firstCol = 0, columns = 0;
};

// The grid's window rows as they will be once each of the earlier windows has
// been written over them, in order: what a plan compares before anything is
// written. The grid's z must be stored as big-endian shorts at gridZ.
class PlannedRows {
public:
    PlannedRows(int gridFd, std::uint64_t gridZ, std::int64_t gridColumns, std::vector<WindowSource> earlier)
        : m_gridFd(gridFd), m_gridZ(gridZ), m_gridColumns(gridColumns), m_earlier(std::move(earlier)) {}
    // count values of row from column firstCol on into out (2 bytes each);
    // false when a file ends first. Raises std::system_error for a failed read.
    bool read(std::int64_t row, std::int64_t firstCol, std::int64_t count, char* out) const;

private:
    int m_gridFd;
    std::uint64_t m_gridZ;
    std::int64_t m_gridColumns;
    std::vector<WindowSource> m_earlier;
};

}  // namespace grid
