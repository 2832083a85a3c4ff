/*
 * Tests the parsing and checking of classic netCDF headers with files the netCDF library writes
 * and with byte vectors built by hand. Library files come mainly from writeSample and are read
 * both as a ClassicHeader and as raw bytes, so parsed sizes and offsets can be held against the
 * bytes they point to. Hand-made headers, many of them oneVariable's with one field overwritten,
 * go through failure, which turns the parser's verdict into a string. The last tests give
 * checkUserFile paths that are missing, are no regular files or hold HDF5.
 */
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netcdf/ClassicHeader.hpp"
#include "support/Fixtures.hpp"

namespace {

using netcdf::ClassicFormat;
using netcdf::ClassicHeader;

// ASSERT_EQ returns from the function it stands in, here ok itself, which must therefore return
// void. A failed library call is recorded as fatal, but the caller runs on to its next line.
void ok(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

std::string statusText(int status) { return std::string("NetCDF error: ") + nc_strerror(status); }

// Gives the parser's verdict as text, so good and bad input can share one table. Only EnetCDFError
// is caught; an exception of another type leaves the function and fails the test. For an empty
// vector data() may be null, with size 0.
std::string failure(const std::vector<char>& bytes) {
    try {
        netcdf::parseClassicHeader(bytes.data(), bytes.size());
    } catch (const netcdf::EnetCDFError& e) {
        return e.what();
    }
    return "accepted";
}

// Writes, through the library, a file with a record dimension, fixed and
// record variables of several types, and attributes on both levels.
void writeSample(const std::string& path, int cmode) {
    // Ids follow the order of definition: time is dimension 0, side 1, xysize 2, and the variables
    // run from x_range 0 to level 3. The tests index the parsed vectors by these numbers, so a
    // definition added in the middle shifts them.
    int id = -1, time = 0, side = 0, xysize = 0;
    ok(nc_create(path.c_str(), cmode, &id));
    ok(nc_def_dim(id, "time", NC_UNLIMITED, &time));
    ok(nc_def_dim(id, "side", 2, &side));
    ok(nc_def_dim(id, "xysize", 7, &xysize));
    ok(nc_put_att_text(id, NC_GLOBAL, "source", 4, "1.00"));
    const double scale = 1.0;
    ok(nc_put_att_double(id, NC_GLOBAL, "scale", NC_DOUBLE, 1, &scale));
    int x = 0, z = 0, stamp = 0, level = 0;
    ok(nc_def_var(id, "x_range", NC_DOUBLE, 1, &side, &x));
    ok(nc_put_att_text(id, x, "units", 11, "user_x_unit"));
    ok(nc_def_var(id, "z", NC_SHORT, 1, &xysize, &z));
    ok(nc_def_var(id, "stamp", NC_INT, 1, &time, &stamp));
    const int levelDims[] = {time, side};
    ok(nc_def_var(id, "level", NC_BYTE, 2, levelDims, &level));
    ok(nc_enddef(id));
    const double edges[] = {10, 12};
    ok(nc_put_var_double(id, x, edges));
    const short values[] = {-3, -2, -1, 0, 1, 2, 0x1234};
    ok(nc_put_var_short(id, z, values));
    // Writing record r grows the unlimited dimension to r + 1, so three passes leave numrecs at 3,
    // with stamps 100, 101 and 102.
    for (std::size_t r = 0; r < 3; ++r) {
        const int s = static_cast<int>(100 + r);
        ok(nc_put_var1_int(id, stamp, &r, &s));
        const std::size_t start[] = {r, 0}, count[] = {1, 2};
        const signed char pair[] = {1, 2};
        ok(nc_put_vara_schar(id, level, start, count, pair));
    }
    ok(nc_close(id));
}

// The bytes pass through unsigned char because plain char may be signed: 0xfd would widen to a
// negative int and spoil the high bits. Bytes ff fd give 0xff << 8 | 0xfd = 0xfffd. The caller
// makes sure that at + 1 lies inside bytes.
std::uint16_t bigEndian16(const std::vector<char>& bytes, std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

TEST(ClassicHeader, readsWhatTheLibraryWritesInEachClassicFormat) {
    fixtures::TempDir dir;
    struct Case {
        int cmode;
        ClassicFormat format;
    };
    // cmode alone picks the format: CDF-1 without a flag, then CDF-2 and CDF-5. Field widths in
    // the header differ between them, so offsets move while the names, counts and sizes expected
    // below stay the same.
    for (const Case c : {Case{NC_CLOBBER, ClassicFormat::Classic}, Case{NC_CLOBBER | NC_64BIT_OFFSET, ClassicFormat::Offset64},
                         Case{NC_CLOBBER | NC_64BIT_DATA, ClassicFormat::Data64}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const std::string path = dir.file("sample.nc");
        writeSample(path, c.cmode);
        const auto bytes = fixtures::fileBytes(path);

        const ClassicHeader h = netcdf::checkUserFile(path);

        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.fileSize, bytes.size());
        EXPECT_EQ(h.numrecs, 3u);
        ASSERT_EQ(h.dimensions.size(), 3u);
        EXPECT_EQ(h.dimensions[0].name, "time");
        EXPECT_EQ(h.dimensions[0].length, 0u);
        EXPECT_EQ(h.dimensions[2].name, "xysize");
        EXPECT_EQ(h.dimensions[2].length, 7u);
        ASSERT_EQ(h.attributes.size(), 2u);
        EXPECT_EQ(h.attributes[0].name, "source");
        EXPECT_EQ(h.attributes[0].type, NC_CHAR);
        EXPECT_EQ(h.attributes[0].count, 4u);
        EXPECT_EQ(std::string(&bytes[h.attributes[0].offset], 4), "1.00");
        ASSERT_EQ(h.variables.size(), 4u);

        const auto& x = h.variables[0];
        EXPECT_EQ(x.name, "x_range");
        EXPECT_EQ(x.type, NC_DOUBLE);
        EXPECT_EQ(x.dimids, std::vector<std::uint32_t>{1});
        ASSERT_EQ(x.attributes.size(), 1u);
        EXPECT_EQ(x.attributes[0].name, "units");
        EXPECT_EQ(x.size, 16u);
        EXPECT_FALSE(x.record);

        // The data offset is where the library put the values: big-endian shorts.
        const auto& z = h.variables[1];
        EXPECT_EQ(z.type, NC_SHORT);
        EXPECT_EQ(z.size, 14u);
        EXPECT_EQ(z.vsize, 16u);  // stored padded to four bytes
        EXPECT_GE(z.begin, h.headerSize);
        // -3 in two's complement is 0xfffd. The seventh short, index 6, lies 6 * 2 = 12 bytes
        // further on.
        EXPECT_EQ(bigEndian16(bytes, z.begin), 0xfffdu);
        EXPECT_EQ(bigEndian16(bytes, z.begin + 12), 0x1234u);

        // Records interleave: stamp (4 bytes) then level (2 bytes, padded to 4).
        const auto& stamp = h.variables[2];
        const auto& level = h.variables[3];
        EXPECT_TRUE(stamp.record);
        EXPECT_TRUE(level.record);
        EXPECT_EQ(level.dimids, (std::vector<std::uint32_t>{0, 1}));
        EXPECT_EQ(h.recordSize, 8u);
        EXPECT_EQ(level.begin, stamp.begin + 4);
        // Record 2 starts 2 * 8 = 16 bytes after record 0. Its byte 3 is the low byte of the
        // big-endian stamp 100 + 2, and one byte into level's part lies the second value of the
        // pair.
        EXPECT_EQ(static_cast<unsigned char>(bytes[stamp.begin + 2 * h.recordSize + 3]), 102u);
        EXPECT_EQ(bytes[level.begin + 2 * h.recordSize + 1], 2);
        EXPECT_EQ(stamp.begin + 2 * h.recordSize + 8, bytes.size());
    }
}

// NC_USHORT and NC_INT64 are valid in CDF-5, while the table of damaged headers has ushort refused
// in CDF-1. The file is closed straight from define mode, which nc_close ends itself. Sizes are 3
// * 2 = 6, without padding, and 3 * 8 = 24.
TEST(ClassicHeader, typesOfTheSixtyFourBitDataFormat) {
    fixtures::TempDir dir;
    const std::string path = dir.file("cdf5.nc");
    int id = -1, d = 0, u = 0, w = 0;
    ok(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_DATA, &id));
    ok(nc_def_dim(id, "n", 3, &d));
    ok(nc_def_var(id, "u", NC_USHORT, 1, &d, &u));
    ok(nc_def_var(id, "w", NC_INT64, 1, &d, &w));
    ok(nc_close(id));
    const ClassicHeader h = netcdf::checkUserFile(path);
    ASSERT_EQ(h.variables.size(), 2u);
    EXPECT_EQ(h.variables[0].type, NC_USHORT);
    EXPECT_EQ(h.variables[0].size, 6u);
    EXPECT_EQ(h.variables[1].type, NC_INT64);
    EXPECT_EQ(h.variables[1].size, 24u);
}

// Big-endian helpers for headers made by hand.
void put32(std::vector<char>& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
}
void put64(std::vector<char>& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v >> 32));
    put32(b, static_cast<std::uint32_t>(v));
}
// Stores the unpadded length, the characters, then zeros up to a four-byte boundary: "n" gives 1
// and 'n', 0, 0, 0. The padding goes by the size of the whole buffer, so the fields before the
// name must leave that a multiple of four.
void putName(std::vector<char>& b, const std::string& name) {
    put32(b, static_cast<std::uint32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    while (b.size() % 4) b.push_back('\0');
}
void putName64(std::vector<char>& b, const std::string& name) {
    put64(b, name.size());
    b.insert(b.end(), name.begin(), name.end());
    while (b.size() % 4) b.push_back('\0');
}
// Overwrites in place and never grows the buffer, so a case damages one field and the other
// offsets still hold.
void set32(std::vector<char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A CDF-1 header: one dimension "n" of length, one variable "v" of type and
// begin, then as many data bytes as dataBytes.
std::vector<char> oneVariable(std::uint32_t length, std::uint32_t type, std::size_t dataBytes, std::string name = "v") {
    // With the one-letter name the fields lie at fixed offsets: dimension tag 8, dimension count
    // 12, dimension length 24, dimension id 56, type 68, begin 76, first data byte 80. A longer
    // variable name moves only what follows it, so cases may use 8 and 12 directly.
    std::vector<char> b = {'C', 'D', 'F', 1};
    put32(b, 0);
    put32(b, 0x0A);
    put32(b, 1);
    putName(b, "n");
    put32(b, length);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0x0B);
    put32(b, 1);
    putName(b, name);
    put32(b, 1);
    put32(b, 0);  // dimid
    put32(b, 0);
    put32(b, 0);  // no attributes
    put32(b, type);
    put32(b, length * 2);
    // The size is read before put32 appends, so 4 is added for this field itself: 76 + 4 = 80 for
    // the name "v".
    put32(b, static_cast<std::uint32_t>(b.size() + 4));  // begin: right after the header
    b.resize(b.size() + dataBytes, '\x7f');
    return b;
}

// Offset of the 4 bytes of the variable's type in oneVariable's header.
std::size_t typeOffset(const std::vector<char>& b, std::size_t dataBytes) { return b.size() - dataBytes - 12; }

TEST(ClassicHeader, damagedHeadersEachGiveTheirMessage) {
    const std::string truncated = statusText(NC_ETRUNC);
    struct Case {
        const char* name;
        std::function<std::vector<char>()> bytes;
        std::string message;
    };
    // From typeOffset, 12 bytes back is the dimension id, before an empty attribute list of 8
    // bytes, and 8 bytes on is begin. Three shorts take 6 bytes, padded to 8, so the sound case
    // needs 8 data bytes, and 7 or 6 count as truncated. The name cases put the limit at 256
    // characters, the value of NC_MAX_NAME.
    const Case cases[] = {
        {"sound", [] { return oneVariable(3, NC_SHORT, 8); }, "accepted"},
        {"empty", [] { return std::vector<char>{}; }, statusText(NC_ENOTNC)},
        {"three bytes", [] { return std::vector<char>{'C', 'D', 'F'}; }, statusText(NC_ENOTNC)},
        {"version byte 3", [] { auto b = oneVariable(3, NC_SHORT, 8); b[3] = 3; return b; }, statusText(NC_ENOTNC)},
        {"text", [] { const std::string t = "not a netCDF file at all"; return std::vector<char>(t.begin(), t.end()); },
         statusText(NC_ENOTNC)},
        // A 20-byte file whose dimension name claims 4096 bytes: too short for even one dimension.
        {"name of 4096 bytes", [] { return std::vector<char>{'C', 'D', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 1, 0, 0, 0x10, 0}; },
         truncated},
        {"name of 4096 bytes in a longer file",
         [] {
             // With 64 bytes there is room for one dimension, so the name's length is reached. It
             // is refused as too long before being held against the 44 bytes left, which would
             // give truncation.
             std::vector<char> b{'C', 'D', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 1, 0, 0, 0x10, 0};
             b.resize(64);
             return b;
         },
         statusText(NC_EMAXNAME)},
        {"name of 257 bytes", [] { return oneVariable(3, NC_SHORT, 8, std::string(257, 'v')); }, statusText(NC_EMAXNAME)},
        {"name of 256 bytes", [] { return oneVariable(3, NC_SHORT, 8, std::string(256, 'v')); }, "accepted"},
        {"type 12", [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, typeOffset(b, 8), 12); return b; },
         statusText(NC_EBADTYPE)},
        {"type 0", [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, typeOffset(b, 8), 0); return b; },
         statusText(NC_EBADTYPE)},
        {"ushort in CDF-1", [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, typeOffset(b, 8), NC_USHORT); return b; },
         statusText(NC_EBADTYPE)},
        {"data one byte short", [] { return oneVariable(3, NC_SHORT, 7); }, truncated},
        {"data without its padding", [] { return oneVariable(3, NC_SHORT, 6); }, truncated},
        {"dimension longer than the data", [] { return oneVariable(1000, NC_SHORT, 8); }, truncated},
        {"dimension count beyond the file",
         [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, 12, 0x10000000); return b; }, truncated},
        {"dimension id 7", [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, typeOffset(b, 8) - 12, 7); return b; },
         statusText(NC_EBADDIM)},
        {"wrong list tag", [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, 8, 0x0B); return b; },
         "NetCDF error: damaged header: the tag of its dimension list"},
        {"begin inside the header",
         [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, typeOffset(b, 8) + 8, 8); return b; },
         "NetCDF error: damaged header: variable v starts inside it"},
        {"begin past the end",
         [] { auto b = oneVariable(3, NC_SHORT, 8); set32(b, typeOffset(b, 8) + 8, 0xfffffff0); return b; }, truncated},
        {"CDF-5 dimension count of 2^62",
         [] {
             // 64 bytes cannot hold 2^62 dimensions. That count times a smallest entry size of any
             // multiple of four wraps to 0 in 64 bits and would seem to fit, so the check must not
             // rest on the wrapped product.
             std::vector<char> b = {'C', 'D', 'F', 5};
             put64(b, 0);
             put32(b, 0x0A);
             put64(b, std::uint64_t{1} << 62);
             b.resize(64, '\0');
             return b;
         },
         truncated},
        {"CDF-5 variable of 2^61 int64 values",
         [] {
             // 2^61 values of 8 bytes make 2^64, which wraps to 0 in 64 bits. The status expected
             // is a variable too large, not truncation, so the overflow has to be noticed while
             // the size is worked out.
             std::vector<char> b = {'C', 'D', 'F', 5};
             put64(b, 0);
             put32(b, 0x0A);
             put64(b, 1);
             put64(b, 1);
             b.insert(b.end(), {'n', 0, 0, 0});
             put64(b, std::uint64_t{1} << 61);
             put32(b, 0);
             put64(b, 0);
             put32(b, 0x0B);
             put64(b, 1);
             put64(b, 1);
             b.insert(b.end(), {'v', 0, 0, 0});
             put64(b, 1);
             put64(b, 0);
             put32(b, 0);
             put64(b, 0);
             put32(b, NC_INT64);
             put64(b, 0);
             put64(b, b.size() + 8);
             return b;
         },
         statusText(NC_EVARSIZE)},
        // Lengths whose product is 2^64 - 1: no multiplication overflows, but the
        // size padded to four bytes would wrap to 0.
        {"CDF-5 variable of 2^64 - 1 bytes",
         [] {
             // The variable uses all seven dimensions, d0 to d6, and NC_BYTE keeps the factor for
             // the type at 1, so the product of the lengths is the size in bytes.
             const std::uint64_t lengths[] = {3, 5, 17, 257, 641, 65537, 6700417};
             std::vector<char> b = {'C', 'D', 'F', 5};
             put64(b, 0);
             put32(b, 0x0A);
             put64(b, std::size(lengths));
             for (std::size_t d = 0; d < std::size(lengths); ++d) {
                 putName64(b, "d" + std::to_string(d));
                 put64(b, lengths[d]);
             }
             put32(b, 0);
             put64(b, 0);
             put32(b, 0x0B);
             put64(b, 1);
             putName64(b, "v");
             put64(b, std::size(lengths));
             for (std::size_t d = 0; d < std::size(lengths); ++d) put64(b, d);
             put32(b, 0);
             put64(b, 0);
             put32(b, NC_BYTE);
             put64(b, 0);
             put64(b, b.size() + 8);
             return b;
         },
         statusText(NC_EVARSIZE)},
        {"HDF5 signature", [] { std::vector<char> b = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'}; b.resize(600); return b; },
         "NetCDF error: netCDF-4 (HDF5) file: the grid layout is classic netCDF (nccopy -k classic converts one)"},
        {"HDF5 signature after a user block",
         [] {
             // HDF5 allows its signature after a user block, at 512 bytes or a doubling of that.
             // The file starts with zeros, so a look at the start alone would find no netCDF file
             // rather than an HDF5 one.
             std::vector<char> b(512, '\0');
             b.insert(b.end(), {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'});
             return b;
         },
         "NetCDF error: netCDF-4 (HDF5) file: the grid layout is classic netCDF (nccopy -k classic converts one)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.bytes()), c.message);
    }
}

// Every cut of a library-written file fails cleanly; only the whole file passes.
TEST(ClassicHeader, everyTruncationIsRefused) {
    fixtures::TempDir dir;
    for (const int cmode : {NC_CLOBBER, NC_CLOBBER | NC_64BIT_OFFSET, NC_CLOBBER | NC_64BIT_DATA}) {
        SCOPED_TRACE(cmode);
        const std::string path = dir.file("sample.nc");
        writeSample(path, cmode);
        const auto whole = fixtures::fileBytes(path);
        EXPECT_EQ(failure(whole), "accepted");
        // Below four bytes the magic number is incomplete and the bytes count as no netCDF file;
        // from four on they count as cut short. The two longest cuts lose only the padding of
        // level's last record and are refused all the same.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const std::vector<char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(failure(cut), statusText(length < 4 ? NC_ENOTNC : NC_ETRUNC)) << length;
        }
    }
}

// The kind of file has to be settled before its contents are read: on POSIX systems opening a pipe
// for reading waits for a writer, and /dev/null reads as empty, which the parser would call not
// netCDF. Except for the missing file, the message names the path as passed.
TEST(ClassicHeader, userFilesThatAreNotRegularFilesOrMissing) {
    fixtures::TempDir dir;
    const std::string fifo = fixtures::makePipe(dir, "fifo.nc");
#ifdef _WIN32
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing.nc"), "NetCDF error: No such file or directory"},
        {dir.path().string(), "NetCDF error: " + dir.path().string() + " is not a regular file"},
        {fifo, "NetCDF error: " + fifo + " is not a regular file"},  // and no wait for a writer
        {device, "NetCDF error: " + device + " is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            netcdf::checkUserFile(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const netcdf::EnetCDFError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// The Windows build's netCDF has no HDF5 to write a netCDF-4 file with.
#ifndef _WIN32
TEST(ClassicHeader, netcdf4FileIsNamedAsSuch) {
    // Uses a complete HDF5 file written by the library, where the table of damaged headers has
    // only the bare signature followed by zeros or nothing.
    fixtures::TempDir dir;
    const std::string path = dir.file("grid4.nc");
    int id = -1, d = 0, v = 0;
    ok(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id));
    ok(nc_def_dim(id, "side", 2, &d));
    ok(nc_def_var(id, "x_range", NC_DOUBLE, 1, &d, &v));
    ok(nc_close(id));
    try {
        netcdf::checkUserFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const netcdf::EnetCDFError& e) {
        EXPECT_STREQ(e.what(),
                     "NetCDF error: netCDF-4 (HDF5) file: the grid layout is classic netCDF (nccopy -k classic "
                     "converts one)");
    }
}
#endif

}  // namespace
