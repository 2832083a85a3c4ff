/*
 * Moves a window of z values between files as raw bytes and works out what the grid will hold
 * before such a move. directZOffset decides whether a file's z may be addressed by byte offset at
 * all; the offsets in WindowBytes rest on that answer. copyWindowBytes then reads the update block
 * by block, widens the value range and writes each row at its place in the grid. PlannedRows
 * writes nothing: it lays earlier windows over the grid's stored row in memory.
 */
#include "grid/WindowCopy.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "grid/Layout.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

// About this many bytes of update rows per read: large enough that a system
// call costs little per value, small enough that memory stays fixed.
constexpr std::int64_t kBlockBytes = std::int64_t{1} << 20;

// An error of 0 stands for a file that ended too soon, since no system error exists to describe
// it.
[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + " : " +
                             (error ? std::strerror(error) : "the file ends early"));
}

// Folds both ways a read can fail, a false return and a system_error, into one runtime_error that
// names the file.
void readFully(int fd, const std::string& path, void* into, std::size_t bytes, std::uint64_t at) {
    try {
        if (platform::readAt(fd, at, static_cast<char*>(into), bytes)) return;
    } catch (const std::system_error& e) {
        fail("Cannot read", path, e.code().value());
    }
    fail("Cannot read", path, 0);
}

void writeFully(int fd, const std::string& path, const void* from, std::size_t bytes, std::uint64_t at) {
    try {
        platform::writeAt(fd, at, static_cast<const char*>(from), bytes);
    } catch (const std::system_error& e) {
        fail("Cannot write", path, e.code().value());
    }
}

// Byte position in the grid of the window row's first value; row counts from the window's top.
// With gridColumns 361, firstRow 10, firstCol 5 and row 2 it is (12 * 361 + 5) * 2 = 8674 bytes
// past gridZ.
std::uint64_t gridOffset(const WindowBytes& w, std::int64_t row) {
    return w.gridZ + static_cast<std::uint64_t>(((w.firstRow + row) * w.gridColumns + w.firstCol) * 2);
}

bool sameShape(const netcdf::tCDF& cdf, const netcdf::ClassicHeader& header) {
    if (header.dimensions.size() != static_cast<std::size_t>(cdf.DimCount) ||
        header.variables.size() != static_cast<std::size_t>(cdf.VarCount))
        return false;
    for (std::size_t d = 0; d < header.dimensions.size(); ++d) {
        const auto& ours = header.dimensions[d];
        // A header length of 0 marks the record dimension, whose real length is numrecs; the
        // library's figure is compared with that.
        const std::uint64_t length = ours.length == 0 ? header.numrecs : ours.length;
        if (ours.name != netcdf::toString(cdf.Dimensions[d].Name) || length != cdf.Dimensions[d].Length) return false;
    }
    for (std::size_t v = 0; v < header.variables.size(); ++v) {
        const auto& ours = header.variables[v];
        const auto& theirs = cdf.Variables[v];
        // The catalogue holds variables of at most one dimension.
        const std::int32_t first = ours.dimids.empty() ? netcdf::tCDF::kNoDimension : std::int32_t(ours.dimids[0]);
        if (ours.name != netcdf::toString(theirs.Name) || ours.type != theirs.VarType || ours.dimids.size() > 1 ||
            first != theirs.FirstDimId)
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> directZOffset(const netcdf::tCDF& cdf, const netcdf::ClassicHeader& header, int fd) {
    // sameShape has matched the variable counts, so the VarCount test also guards the index into
    // header.variables below.
    if (!sameShape(cdf, header) || cdf.VarCount <= kZ) return std::nullopt;
    const auto& z = header.variables[kZ];
    if (z.type != netcdf::kNcShort || z.record || z.dimids.size() != 1) return std::nullopt;
    const std::uint64_t length = header.dimensions[z.dimids[0]].length;
    // The zero test must come before the probes, where length - 1 would wrap around. The size
    // tests keep each probed offset inside z and inside the file as the header describes it.
    if (length == 0 || z.size != length * 2 || z.begin + z.size > header.fileSize) return std::nullopt;
    // Length 5 probes indexes 0, 2 and 4; length 1 probes index 0 three times.
    for (const std::uint64_t index : {std::uint64_t{0}, length / 2, length - 1}) {
        std::int16_t viaLibrary = 0;
        netcdf::ncGetVar1Short(cdf.DatasetId, kZ, index, viaLibrary);
        unsigned char stored[2];
        try {
            if (!platform::readAt(fd, z.begin + index * 2, reinterpret_cast<char*>(stored), 2)) return std::nullopt;
        } catch (const std::system_error&) {
            return std::nullopt;  // the library's own reads will say what is wrong
        }
        // Stored bytes FF 38 form 0xFF38, which is -200 as a signed short. One mismatch is enough
        // to give up the direct path.
        if (static_cast<std::int16_t>(static_cast<std::uint16_t>((stored[0] << 8) | stored[1])) != viaLibrary)
            return std::nullopt;
    }
    return z.begin;
}

void widenRangeBigEndian(const std::uint16_t* words, std::size_t count, std::int16_t& zmin, std::int16_t& zmax) {
    // The file's bytes as they lie in memory, high byte first, whatever the
    // host's own order. Masks instead of branches, so that the compiler runs
    // it many values at a time: a negative value offers itself to the lowest,
    // any other to the highest.
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    // Each bound starts at the far end, so the first real candidate replaces it.
    std::int16_t lo = std::numeric_limits<std::int16_t>::max(), hi = std::numeric_limits<std::int16_t>::min();
    for (std::size_t k = 0; k < count; ++k) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1]));
        const auto sign = static_cast<std::int16_t>(v >> 15);  // all ones for a depth
        // The unwanted sign becomes a neutral value: 5 gives depth 32767 and height 5, while -200
        // gives depth -200 and height -32768.
        const auto depth = static_cast<std::int16_t>(v | (~sign & 0x7fff));
        const auto height = static_cast<std::int16_t>((v & ~sign) | (sign & -0x8000));
        lo = std::min(lo, depth);
        hi = std::max(hi, height);
    }
    // The sign tests drop bounds no value has touched: without negatives lo is still 32767 and
    // zmin stays as it was. The same holds for hi and zmax when all values are negative.
    if (lo < 0 && lo < zmin) zmin = lo;
    if (hi >= 0 && hi > zmax) zmax = hi;
}

void prefetchWindow(int updateFd, int gridFd, const WindowBytes& w) {
    // Advice only: a refusal costs speed, never data.
    platform::adviseWillNeed(updateFd, w.updateZ, static_cast<std::uint64_t>(w.rows * w.columns * 2));
    // Full-width rows lie end to end in the grid, so one request covers them; narrower windows
    // need one per row.
    if (w.columns == w.gridColumns) {
        platform::adviseWillNeed(gridFd, gridOffset(w, 0), static_cast<std::uint64_t>(w.rows * w.columns * 2));
        return;
    }
    for (std::int64_t r = 0; r < w.rows; ++r)
        platform::adviseWillNeed(gridFd, gridOffset(w, r), static_cast<std::uint64_t>(w.columns * 2));
}

void copyWindowBytes(int updateFd, const std::string& updatePath, int gridFd, const std::string& gridPath,
                     const WindowBytes& w, std::int16_t& zmin, std::int16_t& zmax,
                     const std::function<void(std::int64_t row)>& afterRow, const BytesRead& read) {
    // Leaves the range and both files untouched for an empty window, and keeps the division by
    // rowBytes below from meeting zero.
    if (w.rows <= 0 || w.columns <= 0) return;
    const std::int64_t rowBytes = w.columns * 2;
    // With 3601 columns a row takes 7202 bytes and a block holds 145 rows. A row longer than
    // kBlockBytes gives 0, which the clamp lifts to 1 so the loop advances.
    const std::int64_t blockRows = std::clamp<std::int64_t>(kBlockBytes / rowBytes, 1, w.rows);
    std::vector<std::uint16_t> block(static_cast<std::size_t>(blockRows * w.columns));
    const bool wholeRows = w.columns == w.gridColumns;
    for (std::int64_t first = 0; first < w.rows; first += blockRows) {
        // The last block may be shorter: 300 rows in blocks of 145 go as 145, 145 and 10.
        const std::int64_t count = std::min(blockRows, w.rows - first);
        const auto bytes = static_cast<std::size_t>(count * rowBytes);
        readFully(updateFd, updatePath, block.data(), bytes, w.updateZ + static_cast<std::uint64_t>(first * rowBytes));
        if (read) read(block.data(), bytes);
        // Covers the whole block before its first row is written, so after an exception the range
        // may include values that never reached the grid.
        widenRangeBigEndian(block.data(), static_cast<std::size_t>(count * w.columns), zmin, zmax);
        if (wholeRows) {
            // Grid rows follow each other: the block goes in one write.
            writeFully(gridFd, gridPath, block.data(), bytes, gridOffset(w, first));
            // The whole block is already in the grid when the first of these calls comes; if
            // afterRow throws, the block's later rows have been written too.
            if (afterRow)
                for (std::int64_t i = 0; i < count; ++i) afterRow(first + i);
            continue;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            writeFully(gridFd, gridPath, block.data() + i * w.columns, static_cast<std::size_t>(rowBytes),
                       gridOffset(w, first + i));
            if (afterRow) afterRow(first + i);
        }
    }
}


// Starts from the grid's stored values and lets each earlier window overwrite its share of out.
// Windows are taken in list order, so where two overlap the later one wins, as it would on disk.
// After a false return or an exception, out may be partly filled.
bool PlannedRows::read(std::int64_t row, std::int64_t firstCol, std::int64_t count, char* out) const {
    const auto at = m_gridZ + static_cast<std::uint64_t>((row * m_gridColumns + firstCol) * 2);
    if (!platform::readAt(m_gridFd, at, out, static_cast<std::size_t>(count * 2))) return false;
    for (const WindowSource& w : m_earlier) {
        if (row < w.firstRow || row >= w.firstRow + w.rows) continue;
        // Overlap as a half-open column range: asking for 20 values from column 10 against a
        // window of 10 columns from 25 gives 25 to 30, five values placed 30 bytes into out.
        const std::int64_t from = std::max(firstCol, w.firstCol);
        const std::int64_t to = std::min(firstCol + count, w.firstCol + w.columns);
        if (from >= to) continue;
        // A window's rows are packed at its own width, not the grid's: row 7 of a window starting
        // at row 5 with 10 columns begins 40 bytes past w.z.
        const auto src = w.z + static_cast<std::uint64_t>(((row - w.firstRow) * w.columns + (from - w.firstCol)) * 2);
        if (!platform::readAt(w.fd, src, out + (from - firstCol) * 2, static_cast<std::size_t>((to - from) * 2)))
            return false;
    }
    return true;
}

}  // namespace grid
