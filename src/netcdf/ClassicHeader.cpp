#include "netcdf/ClassicHeader.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "platform/UserFile.hpp"

namespace netcdf {

namespace {

constexpr std::uint32_t kAbsent = 0, kDimensionTag = 0x0A, kVariableTag = 0x0B, kAttributeTag = 0x0C;
// Bytes read from the file at a time: headers are small, attribute values are skipped.
constexpr std::size_t kWindow = 4096;

[[noreturn]] void damaged(const std::string& what) { throw EnetCDFError("NetCDF error: damaged header: " + what); }

// A name as it can be shown in a message.
std::string printable(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

std::uint64_t padded(std::uint64_t n) { return n + (4 - n % 4) % 4; }

// Reads the file front to back. Every read first checks that the bytes are
// there, in a subtraction that cannot overflow.
class Cursor {
public:
    Cursor(std::uint64_t size, const ReadAt& read) : m_size(size), m_read(read) {}

    std::uint64_t position() const { return m_pos; }
    std::uint64_t remaining() const { return m_size - m_pos; }
    void need(std::uint64_t count) const {
        if (count > remaining()) raiseNcStatus(NC_ETRUNC);
    }

    void bytes(char* out, std::size_t count) {
        need(count);
        while (count > 0) {
            if (m_pos < m_start || m_pos - m_start >= m_window.size()) refill();
            const auto at = static_cast<std::size_t>(m_pos - m_start);
            const std::size_t n = std::min(count, m_window.size() - at);
            std::memcpy(out, m_window.data() + at, n);
            out += n;
            count -= n;
            m_pos += n;
        }
    }

    void skip(std::uint64_t count) {
        need(count);
        m_pos += count;
    }

    std::uint32_t u32() {
        unsigned char b[4];
        bytes(reinterpret_cast<char*>(b), sizeof b);
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }

    std::uint64_t u64() {
        const std::uint64_t high = u32();
        return high << 32 | u32();
    }

private:
    void refill() {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, remaining()));
        m_window.resize(count);
        // The file may have shrunk since its size was taken.
        if (!m_read(m_pos, m_window.data(), count)) raiseNcStatus(NC_ETRUNC);
        m_start = m_pos;
    }

    std::uint64_t m_size;
    const ReadAt& m_read;
    std::uint64_t m_pos = 0;
    std::uint64_t m_start = 0;
    std::vector<char> m_window;
};

// Tables grow only as their elements are read, never by a count from the file:
// memory stays in proportion to the header's bytes.
class Parser {
public:
    Parser(std::uint64_t fileSize, const ReadAt& read) : m_read(read), m_in(fileSize, read) {
        m_header.fileSize = fileSize;
    }

    ClassicHeader parse() {
        readMagic();
        const std::uint64_t numrecs = wide() ? m_in.u64() : m_in.u32();
        readDimensions();
        readAttributes(m_header.attributes);
        readVariables();
        m_header.headerSize = m_in.position();
        placeVariables(numrecs);
        return std::move(m_header);
    }

private:
    bool wide() const { return m_header.format == ClassicFormat::Data64; }

    // A count or length: 32 bits, or 64 in CDF-5.
    std::uint64_t count() { return wide() ? m_in.u64() : m_in.u32(); }

    void readMagic() {
        char magic[4] = {};
        if (m_in.remaining() < sizeof magic) notClassic();
        m_in.bytes(magic, sizeof magic);
        if (std::memcmp(magic, "CDF", 3) != 0) notClassic();
        switch (magic[3]) {
            case 1: m_header.format = ClassicFormat::Classic; break;
            case 2: m_header.format = ClassicFormat::Offset64; break;
            case 5: m_header.format = ClassicFormat::Data64; break;
            default: raiseNcStatus(NC_ENOTNC);
        }
    }

    // The HDF5 signature may stand at 0, 512, 1024, 2048, ... bytes.
    [[noreturn]] void notClassic() {
        static constexpr char kHdf5[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
        for (std::uint64_t at = 0; at + sizeof kHdf5 <= m_header.fileSize; at = at == 0 ? 512 : at * 2) {
            char found[sizeof kHdf5];
            if (m_read(at, found, sizeof found) && std::memcmp(found, kHdf5, sizeof kHdf5) == 0)
                throw EnetCDFError(
                    "NetCDF error: netCDF-4 (HDF5) file: the grid layout is classic netCDF "
                    "(nccopy -k classic converts one)");
        }
        raiseNcStatus(NC_ENOTNC);
    }

    // A list starts with its tag and its element count; an absent list has tag
    // and count 0. Returns the count, each element taking at least minBytes.
    std::uint64_t listHeader(std::uint32_t tag, const char* what, std::uint64_t minBytes) {
        const std::uint32_t found = m_in.u32();
        const std::uint64_t n = count();
        if (found != tag && !(found == kAbsent && n == 0)) damaged("the tag of its " + std::string(what) + " list");
        if (n > m_in.remaining() / minBytes) raiseNcStatus(NC_ETRUNC);
        return n;
    }

    std::string name() {
        const std::uint64_t length = count();
        if (length > NC_MAX_NAME) raiseNcStatus(NC_EMAXNAME);
        m_in.need(padded(length));
        std::string text(static_cast<std::size_t>(length), '\0');
        m_in.bytes(text.data(), text.size());
        m_in.skip(padded(length) - length);
        return text;
    }

    TypeCode type() {
        const std::uint32_t code = m_in.u32();
        if (code > 0xff || classicTypeSize(static_cast<TypeCode>(code), m_header.format) == 0)
            raiseNcStatus(NC_EBADTYPE);
        return static_cast<TypeCode>(code);
    }

    // The smallest element: a name count and, after the name, one more count or type.
    std::uint64_t smallest() const { return wide() ? 16 : 8; }

    void readDimensions() {
        const std::uint64_t n = listHeader(kDimensionTag, "dimension", smallest());
        bool unlimited = false;
        for (std::uint64_t d = 0; d < n; ++d) {
            ClassicDimension dim;
            dim.name = name();
            dim.length = count();
            if (dim.length == 0) {
                if (unlimited) raiseNcStatus(NC_EUNLIMIT);
                unlimited = true;
            }
            m_header.dimensions.push_back(std::move(dim));
        }
    }

    void readAttributes(std::vector<ClassicAttribute>& table) {
        const std::uint64_t n = listHeader(kAttributeTag, "attribute", smallest() + 4);
        for (std::uint64_t a = 0; a < n; ++a) {
            ClassicAttribute att;
            att.name = name();
            att.type = type();
            att.count = count();
            const std::size_t size = classicTypeSize(att.type, m_header.format);
            if (att.count > m_in.remaining() / size) raiseNcStatus(NC_ETRUNC);
            att.offset = m_in.position();
            m_in.skip(padded(att.count * size));
            table.push_back(std::move(att));
        }
    }

    void readVariables() {
        const std::uint64_t n = listHeader(kVariableTag, "variable", smallest() + 4);
        const std::uint64_t idBytes = wide() ? 8 : 4;
        for (std::uint64_t v = 0; v < n; ++v) {
            ClassicVariable var;
            var.name = name();
            const std::uint64_t ndims = count();
            if (ndims > NC_MAX_VAR_DIMS) raiseNcStatus(NC_EMAXDIMS);
            if (ndims > m_in.remaining() / idBytes) raiseNcStatus(NC_ETRUNC);
            for (std::uint64_t d = 0; d < ndims; ++d) {
                const std::uint64_t id = count();
                if (id >= m_header.dimensions.size()) raiseNcStatus(NC_EBADDIM);
                var.dimids.push_back(static_cast<std::uint32_t>(id));
            }
            readAttributes(var.attributes);
            var.type = type();
            var.vsize = count();
            var.begin = m_header.format == ClassicFormat::Classic ? m_in.u32() : m_in.u64();
            m_header.variables.push_back(std::move(var));
        }
    }

    // Sizes from the dimensions (the stored vsize is not trusted), then every
    // variable's data must lie after the header and inside the file.
    void placeVariables(std::uint64_t numrecs) {
        std::uint64_t recordSize = 0;
        std::size_t records = 0;
        for (auto& var : m_header.variables) {
            std::uint64_t size = classicTypeSize(var.type, m_header.format);
            for (std::size_t i = 0; i < var.dimids.size(); ++i) {
                const std::uint64_t length = m_header.dimensions[var.dimids[i]].length;
                if (length == 0) {
                    if (i != 0) raiseNcStatus(NC_EUNLIMPOS);
                    var.record = true;
                    continue;
                }
                if (__builtin_mul_overflow(size, length, &size)) raiseNcStatus(NC_EVARSIZE);
            }
            if (size > (std::uint64_t{1} << 62)) raiseNcStatus(NC_EVARSIZE);  // keeps the padding from overflowing
            var.size = size;
            if (var.begin < m_header.headerSize) damaged("variable " + printable(var.name) + " starts inside it");
            if (var.record) {
                ++records;
                if (__builtin_add_overflow(recordSize, padded(size), &recordSize)) raiseNcStatus(NC_EVARSIZE);
            }
        }
        // A single record variable is packed: its records follow each other unpadded.
        if (records == 1)
            for (const auto& var : m_header.variables)
                if (var.record) recordSize = var.size;
        m_header.recordSize = recordSize;

        // The library takes the stored count as it stands, the "streaming"
        // 0xFFFFFFFF included, and pads a file it opened for writing up to it
        // when it closes it: every record counted must be in the file.
        m_header.numrecs = numrecs;

        // The file holds every variable with its padding, as the library writes
        // it: shorter, the library would lengthen it when it closes a file it
        // opened for writing.
        for (const auto& var : m_header.variables) {
            std::uint64_t end = var.begin;
            if (var.record) {
                if (numrecs == 0) continue;
                std::uint64_t skipped = 0;
                if (__builtin_mul_overflow(numrecs - 1, recordSize, &skipped) ||
                    __builtin_add_overflow(end, skipped, &end))
                    raiseNcStatus(NC_ETRUNC);
            }
            const std::uint64_t size = var.record && records == 1 ? var.size : padded(var.size);
            if (__builtin_add_overflow(end, size, &end) || end > m_header.fileSize) raiseNcStatus(NC_ETRUNC);
        }
    }

    const ReadAt& m_read;
    Cursor m_in;
    ClassicHeader m_header;
};

}  // namespace

std::size_t classicTypeSize(TypeCode type, ClassicFormat format) {
    switch (type) {
        case NC_BYTE: case NC_CHAR: return 1;
        case NC_SHORT: return 2;
        case NC_INT: case NC_FLOAT: return 4;
        case NC_DOUBLE: return 8;
        default: break;
    }
    if (format != ClassicFormat::Data64) return 0;
    switch (type) {
        case NC_UBYTE: return 1;
        case NC_USHORT: return 2;
        case NC_UINT: return 4;
        case NC_INT64: case NC_UINT64: return 8;
        default: return 0;
    }
}

ClassicHeader parseClassicHeader(std::uint64_t fileSize, const ReadAt& read) {
    return Parser(fileSize, read).parse();
}

ClassicHeader parseClassicHeader(const void* bytes, std::size_t size) {
    const auto* data = static_cast<const char*>(bytes);
    const ReadAt read = [data, size](std::uint64_t offset, char* out, std::size_t count) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(out, data + offset, count);
        return true;
    };
    return parseClassicHeader(size, read);
}

platform::UserFile openNamedFile(const std::string& path) {
    try {
        return platform::openUserFile(path);
    } catch (const platform::NotRegularFile& e) {
        throw EnetCDFError(std::string("NetCDF error: ") + e.what());
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
}

ClassicHeader checkOpenFile(int fd) {
    try {
        return parseClassicHeader(platform::fileIdentity(fd).length,
                                  [fd](std::uint64_t offset, char* out, std::size_t count) {
                                      return platform::readAt(fd, offset, out, count);
                                  });
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());  // a failed read
    }
}

ClassicHeader checkUserFile(const std::string& path) {
    const platform::UserFile file = openNamedFile(path);
    return checkOpenFile(file.fd.get());
}

}  // namespace netcdf
