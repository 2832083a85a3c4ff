/*
 * Keeps the old values of a grid window in a small netCDF file of its own and can tell later
 * whether such a file fits a given upgrade. backupRefusal and backupUnfit give the reason why a
 * backup cannot be made. writeBackup lays out the file through the library with zeros for the
 * digests, copies the stored values unconverted by file offset, and then writes the digests over
 * the zeros before the commit. keptBackup recomputes the same digests, so writer and checker share
 * finishContents and windowDigests and must stay in step.
 */
#include "grid/Backup.hpp"


#include <netcdf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "grid/AtomicFile.hpp"
#include "grid/WindowCopy.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/DataSync.hpp"
#include "platform/Digest.hpp"
#include "platform/FileSync.hpp"
#include "platform/FreeSpace.hpp"
#include "platform/TempFiles.hpp"
#include "platform/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {

// Bytes of a backup besides its values: the header with its names, units and
// titles, and the small variables, with room to spare.
constexpr std::uint64_t kBackupOverhead = 4096;

// About this many bytes of rows per read and write.
constexpr std::int64_t kBlockBytes = std::int64_t{1} << 20;

// Rounds up to a multiple of four, as the classic netCDF format pads attribute values: 5 gives 8,
// and 8 stays 8 because the outer % 4 turns the 4 into 0.
std::uint64_t padded(std::uint64_t n) { return n + (4 - n % 4) % 4; }

[[noreturn]] void cannotWrite(const std::string& path, const std::error_code& error) {
    throw std::runtime_error("Cannot write " + path + " : " + error.message());
}

[[noreturn]] void cannotWrite(const std::string& path, const std::system_error& e) { cannotWrite(path, e.code()); }

std::string folderOf(const std::string& path) {
    const std::string folder = parentFolder(path);
    // An empty parent means the current folder, which needs a name for the space query and the
    // messages.
    return folder.empty() ? std::string(".") : folder;
}

// The pointer leads into header, so it is good only as long as header lives; null means that there
// is no such attribute.
const ClassicAttribute* findGlobal(const ClassicHeader& header, std::string_view name) {
    for (const auto& att : header.attributes)
        if (att.name == name) return &att;
    return nullptr;
}

// The first byte is the most significant, as classic netCDF files store numbers: 01 02 gives 258.
// At most 8 bytes fit the result.
std::uint64_t bigEndian(const unsigned char* b, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | b[i];
    return v;
}

// The inverse of bigEndian: 258 in two bytes appends 01, then 02. Bits above the given width are
// dropped without notice, so the caller picks a width that holds the value.
void putBigEndian(std::string& out, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Closes a dataset id on the error paths; a failed close there is not the
// failure to report.
class Dataset {
public:
    explicit Dataset(int id) : m_id(id) {}
    ~Dataset() {
        if (m_id >= 0) nc_close(m_id);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    int id() const { return m_id; }
    // The id is given up before the call, so that the destructor does not close it a second time
    // if ncClose throws.
    void close() { ncClose(std::exchange(m_id, -1)); }

private:
    int m_id;
};

// The backup's header and small variables, through the library; z is left
// unfilled, for the window's bytes to go straight in.
void createBackupFile(const std::string& path, const WindowEdges& e, std::string_view oldVersion,
                      std::span<const double> zRange, std::string_view broughtVersion, const WindowDigests& window,
                      std::string_view eventId) {
    // Both edges belong to the window, hence the + 1: columns 10 to 12 are three.
    const std::int32_t columns = e.window.LastCol - e.window.FirstCol + 1;
    const std::int32_t rows = e.window.LastRow - e.window.FirstRow + 1;
    {
        Dataset file(ncCreate(path, kNcClobber));
        ncSetFill(file.id(), NC_NOFILL);
        std::int32_t side = 0, xysize = 0;
        ncDefDim(file.id(), ncName(kSideName), 2, side);
        ncDefDim(file.id(), ncName(kXYSizeName), static_cast<std::size_t>(checkedMul(columns, rows)), xysize);
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kTitleName), "backup of a grid window");
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kSourceName), oldVersion);
        ncPutAttDouble(file.id(), kNcGlobal, ncName(kBackupZRangeName), kNcDouble, zRange.size(), zRange.data());
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kBackupBringsName), broughtVersion);
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kBackupWindowDigestName), window.whole);
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kBackupRowDigestsName), window.rows);
        // Filled in once the values are written and their digest known.
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kBackupContentsDigestName), std::string(kDigestDigits, '0'));
        // Stays all zeros in a new backup. Like the event id below, it is not among the parts that
        // finishContents hashes, so a later change of it leaves the contents digest valid.
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kBackupUndoMarkName), std::string(kDigestDigits, '0'));
        ncPutAttBytes(file.id(), kNcGlobal, ncName(kBackupEventName), eventId);
        defineLayoutVariables(file.id(), side, xysize, kNcShort);
        file.close();  // a new file leaves define mode by being closed
    }
    Dataset file(ncOpen(path, kNcWrite));
    const int id = file.id();
    // The fill mode belongs to the open dataset and not to the file, so it has to be set again
    // after reopening.
    ncSetFill(id, NC_NOFILL);
    const double edges[4] = {double(e.west), double(e.east), double(e.south), double(e.north)};
    ncPutVar1Double(id, kXRange, 0, edges[0]);
    ncPutVar1Double(id, kXRange, 1, edges[1]);
    ncPutVar1Double(id, kYRange, 0, edges[2]);
    ncPutVar1Double(id, kYRange, 1, edges[3]);
    ncPutVar1Double(id, kSpacing, 0, e.spacing);
    ncPutVar1Double(id, kSpacing, 1, e.spacing);
    // The sizes are stored as 16-bit values. A full row of a one minute grid, 360 * 60 + 1 = 21601
    // columns, still fits.
    ncPutVar1Short(id, kDimension, 0, narrow<std::int16_t>(columns));
    ncPutVar1Short(id, kDimension, 1, narrow<std::int16_t>(rows));
    file.close();  // lengthens the file to hold every variable
}

}  // namespace

std::string backupPath(const std::string& gridPath, std::uint16_t number) {
    char extension[16];
    // The width of three is a minimum: 7 gives ".undo.007" and 1234 gives ".undo.1234". The
    // longest, ".undo.65535", takes 11 characters and the terminator, so it fits the buffer.
    std::snprintf(extension, sizeof extension, ".undo.%03u", static_cast<unsigned>(number));
    return gridPath + extension;
}

// An estimate made from sizes alone, before the file exists: two bytes a node, one digest a row,
// the version text and the fixed overhead. For 1000 nodes in 10 rows and a text of 5 characters
// that is 2000 + 640 + 8 + 4096 = 6744 bytes.
std::uint64_t backupBytes(std::int64_t nodes, std::int64_t rows, std::size_t versionTextLength) {
    return padded(static_cast<std::uint64_t>(nodes) * 2) + static_cast<std::uint64_t>(rows) * kDigestDigits +
           padded(versionTextLength) + kBackupOverhead;
}

// Returns the reason to refuse, or nothing when all the backups may be written; it throws only
// when the free space cannot be told. It creates and reserves nothing, so writeBackup still
// commits with NoReplace in case a file turns up in the meantime.
std::optional<std::string> backupRefusal(const std::string& gridPath, std::span<const PlannedBackup> backups,
                                         const RoomInFolder& roomOf) {
    std::uint64_t total = 0;
    for (const auto& backup : backups) {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as existing. A path
        // whose state cannot be read is refused too, because only not_found passes.
        if (std::filesystem::symlink_status(backup.path, error).type() != std::filesystem::file_type::not_found)
            return backup.path + " exists already: a backup is never replaced (move it away first)";
        total += backup.bytes;
    }
    const std::string folder = folderOf(gridPath);
    platform::Room room;
    try {
        room = roomOf ? roomOf(folder) : platform::roomInFolder(folder);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot tell the free space of " + folder + " : " + e.code().message());
    }
    // The file limit holds for each backup by itself, the free space for their sum: two backups of
    // 3 GB pass a limit of 4 GB but need 6 GB free.
    if (room.fileLimit)
        for (const auto& backup : backups)
            if (backup.bytes > *room.fileLimit)
                return "no room for the backup " + backup.path + ": it needs " + std::to_string(backup.bytes) +
                       " bytes (two a node of the window), and this program may write files of at most " +
                       std::to_string(*room.fileLimit) + " bytes";
    if (total > room.available)
        return "no room for " + std::string(backups.size() == 1 ? "the backup " + backups[0].path : "the backups") +
               ": " + (backups.size() == 1 ? "it needs " : "they need ") + std::to_string(total) +
               " bytes (two a node of the window), and " + folder + " has " + std::to_string(room.available) +
               " bytes free";
    return std::nullopt;
}

std::optional<std::string> backupUnfit(const tCDF& grid, int gridFd) {
    const ClassicHeader& header = grid.header();
    // The size test stands first because the tests after it index the variables with kZ. Short
    // values are required since writeBackup copies two bytes a node without converting them.
    if (header.variables.size() <= kZ || header.variables[kZ].type != kNcShort || header.variables[kZ].record)
        return "the grid's z is not stored as short values, so a backup would not give them back exactly";
    if (!directZOffset(grid, header, gridFd)) return "the grid's z cannot be read as it is stored, for its backup";
    if (!findGlobal(header, kSourceName) || findGlobal(header, kSourceName)->type != kNcChar)
        return "the grid has no text \"source\" to keep in its backup";
    // An undo checks the range it gives back: a reversed one could never be given back.
    const std::vector<double> range = storedZRange(header, gridFd);
    // Written as a negation so that a NaN at either end is refused too, since every comparison
    // with NaN is false. A range of fewer than two values is not judged.
    if (range.size() == 2 && !(range[0] <= range[1]))
        return "the grid's z_range is reversed, so its backup could not be checked when it is taken back";
    return std::nullopt;
}

// Nothing is returned for a missing attribute or one that is not text, whereas an attribute of
// length zero gives an empty text. A file that ends before the text does raises NC_ETRUNC.
std::optional<std::string> globalText(const ClassicHeader& header, int fd, std::string_view name) {
    const ClassicAttribute* att = findGlobal(header, name);
    if (att == nullptr || att->type != kNcChar) return std::nullopt;
    std::string text(static_cast<std::size_t>(att->count), '\0');
    try {
        if (!platform::readAt(fd, att->offset, text.data(), text.size())) raiseNcStatus(NC_ETRUNC);
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    return text;
}

// Reads the first count values of a variable straight from the file and widens them to double,
// which holds every short, int and float exactly.
std::vector<double> readValues(const ClassicHeader& header, int fd, int varid, std::size_t count) {
    if (varid < 0 || static_cast<std::size_t>(varid) >= header.variables.size()) raiseNcStatus(NC_ENOTVAR);
    const ClassicVariable& var = header.variables[static_cast<std::size_t>(varid)];
    const std::size_t size = classicTypeSize(var.type, header.format);
    const bool known = var.type == kNcShort || var.type == kNcInt || var.type == kNcFloat || var.type == kNcDouble;
    // The values of a record variable do not lie in one run, so begin plus an index would find the
    // wrong bytes.
    if (!known || var.record) raiseNcStatus(NC_EBADTYPE);
    // Both sides are in bytes: three shorts need 6, so a variable of 4 bytes refuses them before
    // anything is read.
    if (count * size > var.size) raiseNcStatus(NC_EINVALCOORDS);
    std::vector<unsigned char> bytes(count * size);
    try {
        if (!platform::readAt(fd, var.begin, reinterpret_cast<char*>(bytes.data()), bytes.size()))
            raiseNcStatus(NC_ETRUNC);
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t raw = bigEndian(bytes.data() + i * size, size);
        switch (var.type) {
            // Going through the unsigned type of the same width brings the sign back: the bytes FF
            // FE are read as 65534 and become -2.
            case kNcShort: values.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw))); break;
            case kNcInt: values.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw))); break;
            case kNcFloat: values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(raw))); break;
            default: values.push_back(std::bit_cast<double>(raw)); break;
        }
    }
    return values;
}

// Tells whether encodeValue can store v in this type and lose nothing, which makes it the test to
// pass before calling that. As a short, 12.5 fails for its fraction, 32768 for its size and NaN
// because it fails every comparison.
bool storesExactly(double v, TypeCode type) {
    switch (type) {
        case kNcShort: return v >= -32768 && v <= 32767 && v == std::trunc(v);
        case kNcInt: return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
        case kNcFloat:
            if (std::isnan(v) || std::isinf(v)) return true;
            // The range is tested first because converting a double beyond the range of float is
            // undefined. Then 0.5 passes and 0.1 fails, since a float cannot hold all the digits
            // of the double 0.1.
            return std::fabs(v) <= std::numeric_limits<float>::max() && static_cast<double>(static_cast<float>(v)) == v;
        case kNcDouble: return true;
        default: return false;
    }
}

// Gives the value's bytes as they stand in the file: -2 as a short is FF FE. The value must fit
// the type, because converting one out of range to an integer is undefined; any type not named is
// written as a double.
std::string encodeValue(double v, TypeCode type) {
    std::string out;
    switch (type) {
        case kNcShort: putBigEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2); break;
        case kNcInt: putBigEndian(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4); break;
        case kNcFloat: putBigEndian(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4); break;
        default: putBigEndian(out, std::bit_cast<std::uint64_t>(v), 8); break;
    }
    return out;
}

// Returns a copy of the header with the text of the source attribute replaced, its count and
// padding included. Going from 5 to 9 characters takes the padded text from 8 to 12 bytes, so all
// that follows moves by 4. The begin offsets of the variables are copied as they stand, so the
// longer header must still end before the first of them.
std::string headerWithSource(const std::string& headerBytes, const ClassicHeader& header, std::string_view text) {
    const ClassicAttribute* source = findGlobal(header, kSourceName);
    if (source == nullptr || source->type != kNcChar) raiseNcStatus(NC_ENOTATT);
    // The value count stands right before the values.
    const std::size_t countBytes = header.format == ClassicFormat::Data64 ? 8 : 4;
    const auto at = static_cast<std::size_t>(source->offset);
    const auto end = static_cast<std::size_t>(source->offset + padded(source->count));
    // The first test keeps the subtraction below from wrapping round, the second keeps the final
    // append within headerBytes.
    if (at < countBytes || end > headerBytes.size()) raiseNcStatus(NC_ETRUNC);
    std::string out = headerBytes.substr(0, at - countBytes);
    putBigEndian(out, text.size(), countBytes);
    out.append(text);
    out.append(static_cast<std::size_t>(padded(text.size()) - text.size()), '\0');
    out.append(headerBytes, end, std::string::npos);
    return out;
}

// Two lowercase digits a byte, high half first: A7 becomes "a7", and 32 bytes become 64 digits.
// Digests are compared as text, so the case of the letters matters.
std::string hexDigest(const std::array<std::uint8_t, 32>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

namespace {

// Each part after its length, so that no two contents read alike.
void feed(platform::Sha256& digest, std::string_view bytes) {
    std::string length;
    // Without the lengths, "ab" followed by "c" would hash the same as "a" followed by "bc".
    putBigEndian(length, bytes.size(), 8);
    digest.update(length.data(), length.size());
    digest.update(bytes.data(), bytes.size());
}

// Expects a digest that has already taken in the window's values and adds what else identifies the
// backup. The order of the parts and their encoding as doubles are fixed by the digests in
// existing backups: with either changed, keptBackup would no longer accept them.
std::string finishContents(platform::Sha256& digest, const std::vector<double>& zRange, std::string_view oldVersion,
                           std::string_view brought, const WindowEdges& e) {
    std::string range, edges;
    for (const double v : zRange) range += encodeValue(v, kNcDouble);
    for (const double v : {double(e.west), double(e.east), double(e.south), double(e.north), e.spacing})
        edges += encodeValue(v, kNcDouble);
    feed(digest, range);
    feed(digest, oldVersion);
    feed(digest, brought);
    feed(digest, edges);
    return hexDigest(digest.finish());
}

}  // namespace

// One pass over the values serves three users: the digest, the optional callback, which gets each
// block as stored, and the range. lo and hi are widened from whatever the caller put in them, so
// the caller has to set their start. bytes counts two a value and is therefore even.
std::string contentsDigest(int fd, std::uint64_t z, std::uint64_t bytes, const std::vector<double>& zRange,
                           std::string_view oldVersion, std::string_view brought, const WindowEdges& edges,
                           std::int16_t& lo, std::int16_t& hi,
                           const std::function<void(const void*, std::size_t)>& read) {
    platform::Sha256 digest;
    // Whole values per block: the range rule reads them two bytes at a time.
    std::vector<std::uint16_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kBlockBytes) / 2));
    try {
        for (std::uint64_t done = 0; done < bytes;) {
            // Full blocks come first and the rest last: 3000000 bytes are read as 1048576, 1048576
            // and 902848.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() * 2, bytes - done));
            if (!platform::readAt(fd, z + done, reinterpret_cast<char*>(block.data()), n)) raiseNcStatus(NC_ETRUNC);
            // Where the blocks end does not affect the digest, so it matches the one that
            // writeBackup builds from blocks of whole rows.
            digest.update(block.data(), n);
            if (read) read(block.data(), n);
            widenRangeBigEndian(block.data(), n / 2, lo, hi);
            done += n;
        }
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    return finishContents(digest, zRange, oldVersion, brought, edges);
}

// Gives one digest for each row and one for the whole window, whose rows must lie one after
// another from z on. rows and columns must be at least 1, as the block size divides by the row
// length and is clamped between 1 and rows.
WindowDigests windowDigests(int fd, std::uint64_t z, std::int64_t rows, std::int64_t columns) {
    platform::Sha256 whole;
    WindowDigests out;
    const auto rowBytes = static_cast<std::size_t>(columns * 2);
    // Whole rows only, as many as fit the block: 1000 columns make 2000 bytes a row and so 524
    // rows a block. A row longer than a block is still read in one piece.
    const std::int64_t blockRows = std::clamp<std::int64_t>(kBlockBytes / static_cast<std::int64_t>(rowBytes), 1, rows);
    std::vector<char> block(static_cast<std::size_t>(blockRows) * rowBytes);
    try {
        for (std::int64_t first = 0; first < rows; first += blockRows) {
            const std::int64_t count = std::min(blockRows, rows - first);
            if (!platform::readAt(fd, z + static_cast<std::uint64_t>(first) * rowBytes, block.data(),
                                  static_cast<std::size_t>(count) * rowBytes))
                raiseNcStatus(NC_ETRUNC);
            for (std::int64_t r = 0; r < count; ++r) {
                platform::Sha256 row;
                row.update(block.data() + static_cast<std::size_t>(r) * rowBytes, rowBytes);
                const auto digest = row.finish();
                // The whole from the rows' digests: one pass of the hash over the values, not two.
                whole.update(digest.data(), digest.size());
                // The digests stand end to end without a separator, so that of row r begins at r *
                // kDigestDigits. The whole is hashed from the raw 32 bytes of each digest, not
                // from this text.
                out.rows += hexDigest(digest);
            }
        }
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    out.whole = hexDigest(whole.finish());
    return out;
}

std::optional<std::vector<double>> globalDoubles(const ClassicHeader& header, int fd, std::string_view name) {
    const ClassicAttribute* att = findGlobal(header, name);
    // The count comes from the file, so it is capped before memory is set aside for it. A longer
    // attribute is treated like a missing one.
    if (att == nullptr || att->type != kNcDouble || att->count > 16) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(att->count) * 8);
    try {
        if (!platform::readAt(fd, att->offset, reinterpret_cast<char*>(bytes.data()), bytes.size()))
            raiseNcStatus(NC_ETRUNC);
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code());
    }
    std::vector<double> values;
    for (std::size_t i = 0; i < att->count; ++i) values.push_back(std::bit_cast<double>(bigEndian(bytes.data() + i * 8, 8)));
    return values;
}

std::vector<double> storedZRange(const ClassicHeader& header, int fd) {
    const ClassicVariable& var = header.variables.at(kZRange);
    // A scalar has no dimension to look up and counts as one value. The result has at most two
    // values and may have fewer, which is why backupUnfit looks at the size before it compares the
    // ends.
    const std::size_t length = var.record           ? static_cast<std::size_t>(header.numrecs)
                               : var.dimids.empty() ? 1
                                                    : static_cast<std::size_t>(header.dimensions[var.dimids[0]].length);
    if (var.record) raiseNcStatus(NC_EBADTYPE);
    return readValues(header, fd, kZRange, std::min<std::size_t>(2, length));
}

// Values match when their bits agree or when they compare equal: a NaN matches the same NaN, which
// == alone would deny, and 0.0 matches -0.0, whose bits differ.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i]) && a[i] != b[i]) return false;
    return true;
}

// True only when the file at path holds what this upgrade would have to keep, even if the grid
// already has some of the update's values. Header texts and edges are compared before the digests
// and the nodes, which mean reading the whole window. Every doubt, exceptions included, ends in
// false.
bool keptBackup(const std::string& path, const BackupExpectation& e) {
    std::error_code error;
    // The path itself must be a regular file: a link is not followed, so even one that leads to a
    // good backup is not accepted.
    if (std::filesystem::symlink_status(platform::fsPath(path), error).type() != std::filesystem::file_type::regular)
        return false;
    try {
        const tCDF backup(path, false);
        const int fd = backup.fd();
        const ClassicHeader& header = backup.header();
        const auto backupZ = directZOffset(backup, header, fd);
        const std::int64_t nodes = e.edges.nodes();
        // One without the event id that the history records is of an earlier build: not kept.
        const auto event = globalText(header, fd, kBackupEventName);
        if (!event || event->size() != 32) return false;
        // The number of dimensions is tested before the second one, the node count, is read.
        // globalText gives nothing for a missing attribute, and nothing is unequal to any text, so
        // a missing text fails just as a different one does.
        if (!backupZ || header.dimensions.size() != 2 || header.dimensions[1].length != static_cast<std::uint64_t>(nodes) ||
            globalText(header, fd, kSourceName) != e.oldVersion ||
            globalText(header, fd, kBackupBringsName) != e.brought)
            return false;
        const auto zRange = globalDoubles(header, fd, kBackupZRangeName);
        if (!zRange || !sameValues(*zRange, e.zRange)) return false;
        double x[2] = {}, y[2] = {}, spacing = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            ncGetVar1Double(backup.DatasetId, kXRange, i, x[i]);
            ncGetVar1Double(backup.DatasetId, kYRange, i, y[i]);
        }
        ncGetVar1Double(backup.DatasetId, kSpacing, 0, spacing);
        if (x[0] != e.edges.west || x[1] != e.edges.east || y[0] != e.edges.south || y[1] != e.edges.north ||
            spacing != e.edges.spacing)
            return false;
        const auto bytes = static_cast<std::uint64_t>(nodes) * 2;
        const CellWindow& w = e.edges.window;
        const std::int64_t columns = w.LastCol - w.FirstCol + 1, rows = w.LastRow - w.FirstRow + 1;
        const WindowDigests update = windowDigests(e.updateFd, e.updateZ, rows, columns);
        std::int16_t lo = 0, hi = -1;
        // The contents digest ties the stored values to the expected version, range and edges; the
        // two window digests show that the backup was made for this very update. The range that
        // contentsDigest also fills in has no part in the decision.
        if (globalText(header, fd, kBackupContentsDigestName) !=
                contentsDigest(fd, *backupZ, bytes, e.zRange, e.oldVersion, e.brought, e.edges, lo, hi) ||
            globalText(header, fd, kBackupWindowDigestName) != update.whole ||
            globalText(header, fd, kBackupRowDigestsName) != update.rows)
            return false;

        // Node for node: what the grid will hold is the backup's old value or the update's.
        const auto rowBytes = static_cast<std::size_t>(columns * 2);
        std::vector<char> g(rowBytes), b(rowBytes), u(rowBytes);
        for (std::int64_t r = 0; r < rows; ++r) {
            const auto inWindow = static_cast<std::uint64_t>(r) * rowBytes;
            if (!e.grid->read(w.FirstRow + r, w.FirstCol, columns, g.data()) ||
                !platform::readAt(fd, *backupZ + inWindow, b.data(), rowBytes) ||
                !platform::readAt(e.updateFd, e.updateZ + inWindow, u.data(), rowBytes))
                return false;
            // Both bytes of a node are compared together. With the old value 0102 and the update
            // 0304, a grid node of 0104 belongs to neither and is rejected, though each byte alone
            // would match one of them.
            for (std::size_t k = 0; k < rowBytes; k += 2)
                if (std::memcmp(&g[k], &b[k], 2) != 0 && std::memcmp(&g[k], &u[k], 2) != 0) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;  // not such a backup: the file stays, and the upgrade is refused
    }
}

BackupIds backupIds(const std::string& path) {
    const tCDF backup(path, false);
    BackupIds ids;
    // A missing attribute gives an empty id and not an error, so the caller has to expect empty
    // texts.
    ids.event = globalText(backup.header(), backup.fd(), kBackupEventName).value_or("");
    ids.contents = globalText(backup.header(), backup.fd(), kBackupContentsDigestName).value_or("");
    return ids;
}

// Has to run before the update changes the window, because the values are copied from the open
// grid. Returns the digest of the contents as it is stored in the backup.
std::string writeBackup(const std::string& path, int gridFd, const WindowEdges& e, std::string_view broughtVersion,
                        int updateFd, std::uint64_t updateZ, std::string_view eventId) {
    // Everything from the grid as it stands now: an earlier update of the same
    // command may have changed its version text, its range and these nodes.
    const ClassicHeader grid = checkOpenFile(gridFd);
    const auto oldVersion = globalText(grid, gridFd, kSourceName);
    if (!oldVersion) raiseNcStatus(NC_ENOTATT);
    const std::vector<double> zRange = storedZRange(grid, gridFd);
    const std::uint64_t gridZ = grid.variables.at(kZ).begin;
    // The window as the update will leave it (its own values, row after row),
    // hashed on the other core while this one copies the old values.
    const std::int64_t windowRows = e.window.LastRow - e.window.FirstRow + 1;
    // The task works on copies of the values it needs. If this function leaves early, the
    // destructor of the future waits for the task, so updateFd is not read after the return.
    auto window = std::async(std::launch::async, [=] {
        return windowDigests(updateFd, updateZ, windowRows, e.window.LastCol - e.window.FirstCol + 1);
    });

    AtomicFile temp(path, "undo");
    std::string contents;
    try {
        // Placeholders of the digests' lengths, filled in once they are known.
        createBackupFile(temp.libraryName(), e, *oldVersion, zRange, broughtVersion,
                         WindowDigests{std::string(kDigestDigits, '0'),
                                       std::string(static_cast<std::size_t>(windowRows) * kDigestDigits, '0')},
                         eventId);
        // Read back from the new file so that the offsets used below are the ones at which the
        // library really placed the variables and attributes.
        const ClassicHeader backup = checkOpenFile(temp.fd());
        const int out = temp.fd();

        // The window's rows, as the grid stores them, straight into the backup's z.
        const CellWindow& w = e.window;
        const std::int64_t columns = w.LastCol - w.FirstCol + 1, rows = w.LastRow - w.FirstRow + 1;
        // The first and the last column are both nodes, hence the + 1: 60 nodes a degree give
        // 21601 columns.
        const std::int64_t gridColumns = std::int64_t{360} * e.n + 1;
        const std::int64_t rowBytes = columns * 2;
        // The rows of a window as wide as the grid follow each other in the file, so a block takes
        // one read. In a narrower one other columns lie between the rows, and each row is read by
        // itself.
        const bool wholeRows = columns == gridColumns;
        const std::int64_t blockRows = std::clamp<std::int64_t>(kBlockBytes / rowBytes, 1, rows);
        std::vector<std::uint16_t> block(static_cast<std::size_t>(blockRows * columns));
        std::int16_t zmin = kZMinStart, zmax = kZMaxStart;
        platform::Sha256 values;
        const std::uint64_t backupZ = backup.variables.at(kZ).begin;
        for (std::int64_t first = 0; first < rows; first += blockRows) {
            const std::int64_t count = std::min(blockRows, rows - first);
            char* into = reinterpret_cast<char*>(block.data());
            for (std::int64_t i = 0; i < count; i += wholeRows ? count : 1) {
                const std::int64_t span = wholeRows ? count : 1;
                // Whole grid rows are skipped first, then the columns left of the window, at two
                // bytes a node: with 361 columns, row 2 and column 5 lie (2 * 361 + 5) * 2 = 1454
                // bytes after gridZ.
                const std::uint64_t from =
                    gridZ + static_cast<std::uint64_t>(((w.FirstRow + first + i) * gridColumns + w.FirstCol) * 2);
                if (!platform::readAt(gridFd, from, into + i * rowBytes, static_cast<std::size_t>(span * rowBytes)))
                    raiseNcStatus(NC_ETRUNC);
            }
            widenRangeBigEndian(block.data(), static_cast<std::size_t>(count * columns), zmin, zmax);
            // The bytes hashed are the bytes written, in the order of the file, so reading the
            // backup again gives the same digest.
            values.update(into, static_cast<std::size_t>(count * rowBytes));
            platform::writeAt(out, backupZ + static_cast<std::uint64_t>(first * rowBytes), into,
                              static_cast<std::size_t>(count * rowBytes));
        }
        // This is the range of the old values in the window, found while copying. The grid's own
        // range is kept apart, in the attribute that createBackupFile writes.
        const std::string range = encodeValue(zmin, kNcShort) + encodeValue(zmax, kNcShort);
        platform::writeAt(out, backup.variables.at(kZRange).begin, range.data(), range.size());
        const ClassicAttribute* digest = findGlobal(backup, kBackupContentsDigestName);
        // The digest goes over its placeholder in place, so the lengths must agree: a longer text
        // would run into the attribute behind it.
        if (digest == nullptr || digest->count != kDigestDigits) raiseNcStatus(NC_ENOTATT);
        const std::string valuesDigest = finishContents(values, zRange, *oldVersion, broughtVersion, e);
        platform::writeAt(out, digest->offset, valuesDigest.data(), valuesDigest.size());
        contents = valuesDigest;
        // Waits for the other thread and throws here what it threw there, so that a failed read of
        // the update also reaches the handlers below.
        const WindowDigests left = window.get();
        for (const auto& [name, text] : {std::pair{kBackupWindowDigestName, &left.whole},
                                         std::pair{kBackupRowDigestsName, &left.rows}}) {
            const ClassicAttribute* att = findGlobal(backup, name);
            if (att == nullptr || att->count != text->size()) raiseNcStatus(NC_ENOTATT);
            platform::writeAt(out, att->offset, text->data(), text->size());
        }
        // The backup is whole on the disk, its length included, before it is
        // named (commit syncs it first): only then may the grid change.
    } catch (const std::system_error& error) {
        cannotWrite(path, error);
    } catch (const EnetCDFError& error) {
        // The library's text about the temporary file speaks of the backup.
        throw std::runtime_error("Cannot write " + path + " : " + error.what());
    }
    // Outside the try block, as its errors name the target already. NoReplace makes it fail if
    // another file has taken the name since, and the destructor of temp then removes the
    // unfinished work.
    temp.commit(AtomicFile::Mode::NoReplace);
    return contents;
}

}  // namespace grid
