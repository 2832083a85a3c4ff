#pragma once
// A bounded check of a classic netCDF header (CDF-1, CDF-2, CDF-5) before the
// library opens the file: every count and length is compared with the bytes
// that remain before anything is read or allocated for it, and every variable
// must lie inside the file. The library stays the reader of everything else.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netcdf/pasNetCDF.hpp"
#include "platform/UserFile.hpp"

namespace netcdf {

enum class ClassicFormat : std::uint8_t {
    Classic = 1,   // CDF-1: 32-bit offsets
    Offset64 = 2,  // CDF-2: 64-bit offsets
    Data64 = 5,    // CDF-5: 64-bit offsets and counts, unsigned and 64-bit types
};

struct ClassicDimension {
    std::string name;
    std::uint64_t length = 0;  // 0: the record (unlimited) dimension
};

struct ClassicAttribute {
    std::string name;
    TypeCode type = 0;
    std::uint64_t count = 0;   // values
    std::uint64_t offset = 0;  // of the first value in the file
};

struct ClassicVariable {
    std::string name;
    TypeCode type = 0;
    std::vector<std::uint32_t> dimids;
    std::vector<ClassicAttribute> attributes;
    std::uint64_t vsize = 0;  // as stored (CDF-1/2 keep 2^32 - 1 for a bigger one)
    std::uint64_t begin = 0;  // offset of its data; of its first record for a record variable
    std::uint64_t size = 0;   // bytes of its values (of one record for a record variable), unpadded
    bool record = false;
};

struct ClassicHeader {
    ClassicFormat format = ClassicFormat::Classic;
    std::uint64_t numrecs = 0;  // as stored: the library reads it as it stands
    std::vector<ClassicDimension> dimensions;
    std::vector<ClassicAttribute> attributes;  // global
    std::vector<ClassicVariable> variables;
    std::uint64_t headerSize = 0;  // bytes the header takes
    std::uint64_t recordSize = 0;  // bytes from one record to the next
    std::uint64_t fileSize = 0;
};

// Bytes of one value of a type: 0 for a code that is no type of the format.
std::size_t classicTypeSize(TypeCode type, ClassicFormat format);

// Fills out with count bytes at offset of the file; false when the file ends first.
using ReadAt = std::function<bool(std::uint64_t offset, char* out, std::size_t count)>;

// Reads and checks the header of a file of fileSize bytes. A fault raises
// EnetCDFError: the library's text where one of its statuses fits (NC_ENOTNC,
// NC_ETRUNC, NC_EMAXNAME, NC_EBADTYPE, NC_EBADDIM, ...), else a short text
// naming what is damaged; a netCDF-4 file is named as such.
ClassicHeader parseClassicHeader(std::uint64_t fileSize, const ReadAt& read);
ClassicHeader parseClassicHeader(const void* bytes, std::size_t size);

// Opens a file the user names read-only, without blocking on a FIFO or a
// device. A file that cannot be opened raises EnetCDFError with the system's
// text, as the library's own open would; anything but a regular file raises
// EnetCDFError naming the path.
platform::UserFile openNamedFile(const std::string& path);

// The check in front of every open of a file the user names: the header of
// the file fd holds, read through fd itself, at the length it has now.
ClassicHeader checkOpenFile(int fd);

// Opened read-only as openNamedFile does, and checkOpenFile.
ClassicHeader checkUserFile(const std::string& path);

}  // namespace netcdf
