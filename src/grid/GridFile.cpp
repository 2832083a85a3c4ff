/*
 * Opens a grid, locks and checks it, and writes to it at the offsets its parsed classic header
 * gives. One descriptor serves the lock, the header reads and the catalogue; writes go through
 * writer(), which opens a second one when the first is read-only. Value and header writes both end
 * in writeRaw, and header writes parse the header again so that later offsets follow it. A write
 * marks the grid unsynced; sync() clears the mark, and close() syncs first while it stands.
 */
#include "grid/GridFile.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "grid/Backup.hpp"
#include "grid/Layout.hpp"
#include "grid/WindowCopy.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "platform/DataSync.hpp"
#include "platform/FileLock.hpp"

namespace grid {

using namespace netcdf;

namespace {

// Everything the version text must leave where it was: dimensions, variables
// and where their data lie, the names and types of the global attributes.
bool sameLayout(const ClassicHeader& a, const ClassicHeader& b) {
    if (a.format != b.format || a.numrecs != b.numrecs || a.dimensions.size() != b.dimensions.size() ||
        a.variables.size() != b.variables.size() || a.attributes.size() != b.attributes.size() ||
        a.recordSize != b.recordSize)
        return false;
    for (std::size_t i = 0; i < a.dimensions.size(); ++i)
        if (a.dimensions[i].name != b.dimensions[i].name || a.dimensions[i].length != b.dimensions[i].length)
            return false;
    for (std::size_t i = 0; i < a.attributes.size(); ++i)
        if (a.attributes[i].name != b.attributes[i].name || a.attributes[i].type != b.attributes[i].type) return false;
    for (std::size_t i = 0; i < a.variables.size(); ++i) {
        const auto &x = a.variables[i], &y = b.variables[i];
        // Equal begins are what shows that no variable's data moved. Its attributes are compared
        // by number only.
        if (x.name != y.name || x.type != y.type || x.dimids != y.dimids || x.begin != y.begin || x.size != y.size ||
            x.record != y.record || x.attributes.size() != y.attributes.size())
            return false;
    }
    return true;
}

}  // namespace

GridFile::GridFile(std::string path, platform::UserFile file, SyncData syncData)
    : m_path(std::move(path)), m_file(std::move(file)), m_syncData(std::move(syncData)) {}

GridFile::~GridFile() = default;

// The lock is taken before the header is read, so that a program that honours it is not part way
// through an update meanwhile. A lock held elsewhere gives a message and null; a file that cannot
// be opened raises a netCDF error.
std::unique_ptr<GridFile> GridFile::open(Host& host, GridRecord& record, const std::string& path, Access access,
                                         SyncData syncData, const std::function<void()>& locked) {
    platform::UserFile file;
    try {
        file = access == Access::Read ? platform::openUserFile(path) : platform::openUserFileForUpdate(path);
    } catch (const platform::NotRegularFile& e) {
        throw EnetCDFError(std::string("NetCDF error: ") + e.what());
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    bool taken = false;
    try {
        taken = platform::tryLockFile(file.fd.get());
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot lock " + path + " : " + e.code().message());
    }
    if (!taken) {
        host.message(path + " is being updated by another program");
        return nullptr;
    }
    std::unique_ptr<GridFile> grid(new GridFile(path, std::move(file), std::move(syncData)));
    if (locked) locked();
    // Taken before the header check: a change after it is seen before any version is written.
    grid->m_checked = platform::fileIdentity(grid->fd());
    grid->m_catalogue = std::make_unique<tCDF>(path, grid->fd());
    grid->m_header = grid->m_catalogue->header();
    if (!InspectGrid(host, *grid->m_catalogue, record)) {
        grid->m_catalogue->release();
        return nullptr;
    }
    return grid;
}

std::string GridFile::headerBytes() const {
    std::string bytes(static_cast<std::size_t>(m_header.headerSize), '\0');
    try {
        // A false from readAt is raised as a truncated file: it now ends before the header length
        // that was checked.
        if (!platform::readAt(fd(), 0, bytes.data(), bytes.size())) raiseNcStatus(NC_ETRUNC);
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    return bytes;
}

std::string GridFile::version() const {
    const auto text = globalText(m_header, fd(), kSourceName);
    if (!text) raiseNcStatus(NC_ENOTATT);
    // The text is cut at its first NUL; without one, find gives npos and substr keeps the whole.
    return text->substr(0, text->find('\0'));
}

std::optional<std::uint64_t> GridFile::shortZ() const { return directZOffset(*m_catalogue, m_header, fd()); }

void GridFile::requireWritable() const {
    if (m_file.writable) return;
    // A read-only descriptor alone is no refusal: when writeDenied gives zero, writer() can reopen
    // the file later.
    if (const int denied = platform::writeDenied(m_path, fd())) raiseNcStatus(denied);
}

void GridFile::requireSameFile() const {
    if (!platform::stillSameFile(m_path, fd(), m_checked))
        throw std::runtime_error("Cannot update " + m_path +
                                 " : another program replaced, moved or resized it during the upgrade;"
                                 " its version is left as it was");
}

int GridFile::writer() {
    // Marked before the write is tried, so that close() also syncs after a write that failed part
    // way.
    m_written = m_unsynced = true;
    if (m_file.writable) return fd();
    if (!m_writer) {
        try {
            m_writer = platform::reopenForWriting(fd());
        } catch (const std::system_error& e) {
            raiseNcStatus(e.code());  // as the library's own open for writing says it
        }
    }
    return m_writer.get();
}

void GridFile::writeRaw(std::uint64_t offset, std::string_view bytes) {
    const int out = writer();
    try {
        platform::writeAt(out, offset, bytes.data(), bytes.size());
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot write " + m_path + " : " + e.code().message());
    }
}

void GridFile::writeValues(int varid, std::uint64_t first, std::span<const std::int16_t> values) {
    if (varid < 0 || static_cast<std::size_t>(varid) >= m_header.variables.size()) raiseNcStatus(NC_ENOTVAR);
    const ClassicVariable& var = m_header.variables[static_cast<std::size_t>(varid)];
    const std::size_t size = classicTypeSize(var.type, m_header.format);
    const bool known = var.type == kNcShort || var.type == kNcInt || var.type == kNcFloat || var.type == kNcDouble;
    if (!known || var.dimids.size() > 1) raiseNcStatus(NC_EBADTYPE);
    // Never past the variable's end: a record beyond the last would lengthen the file.
    const std::uint64_t count = var.record         ? m_header.numrecs
                                : var.dimids.empty() ? 1
                                                     : m_header.dimensions[var.dimids[0]].length;
    // Written as a subtraction so that a large first cannot wrap the sum. With count 2 and first
    // 1, one value fits and two raise; first equal to count passes only with no values.
    if (first > count || values.size() > count - first) raiseNcStatus(NC_EINVALCOORDS);
    // A fixed variable's elements lie side by side, so they are joined into one write. As doubles,
    // element 1 starts 8 bytes after begin.
    if (!var.record) {
        std::string bytes;
        bytes.reserve(values.size() * size);
        for (const std::int16_t v : values) bytes += encodeValue(v, var.type);
        writeRaw(var.begin + first * size, bytes);
        return;
    }
    // Elements of a record variable lie recordSize bytes apart, and other variables' data may lie
    // between them, so each is written alone. With recordSize 12, element 2 is at begin + 24.
    for (std::size_t i = 0; i < values.size(); ++i)
        writeRaw(var.begin + (first + i) * m_header.recordSize, encodeValue(values[i], var.type));
}

std::optional<std::string> GridFile::spliceVersion(const std::string& headerBytes, const ClassicHeader& header,
                                                   std::string_view text) {
    try {
        // The new header is built in memory and parsed as if it stood at the start of a file of
        // the same length, so that a text that breaks the layout is found before a byte is
        // written. A parse error counts as no fit.
        std::string out = headerWithSource(headerBytes, header, text);
        const ClassicHeader parsed = parseClassicHeader(header.fileSize, [&](std::uint64_t at, char* into, std::size_t n) {
            // The parser reads ahead in windows: what lies past the header is not looked at.
            std::memset(into, 0, n);
            if (at < out.size()) std::memcpy(into, out.data() + at, std::min<std::size_t>(n, out.size() - at));
            return true;
        });
        if (parsed.headerSize != out.size() || !sameLayout(parsed, header)) return std::nullopt;
        // Data may start right at the header's end but not before it: with data at 1024, a header
        // of 1024 bytes passes and one of 1028 does not.
        for (const auto& var : header.variables)
            if (var.begin < out.size()) return std::nullopt;
        return out;
    } catch (const EnetCDFError&) {
        return std::nullopt;
    }
}

void GridFile::writeVersion(std::string_view text) {
    const auto bytes = spliceVersion(headerBytes(), m_header, text);
    if (!bytes)
        throw std::runtime_error("Cannot update " + m_path + " : its header has no room for the version text " +
                                 std::string(text));
    writeRaw(0, *bytes);
    // The new text may change the header's length, and headerBytes() and version() go by m_header.
    reread();
}

void GridFile::writeHeader(const std::string& bytes) {
    writeRaw(0, bytes);
    reread();
}

void GridFile::reread() { m_header = checkOpenFile(fd()); }

void GridFile::sync() {
    try {
        if (m_syncData)
            m_syncData(fd());
        else
            platform::syncData(fd());
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot write " + m_path + " : " + e.code().message());
    }
    // Reached only when the sync succeeded; after a failure the mark stays and close() tries
    // again.
    m_unsynced = false;
}

void GridFile::close() {
    if (m_catalogue) {
        m_catalogue->release();
        m_catalogue.reset();
    }
    if (m_written && m_unsynced) sync();
    m_writer = platform::FileDescriptor{};
}

}  // namespace grid
