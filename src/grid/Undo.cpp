#include "grid/Undo.hpp"

#include <sys/stat.h>

#include <netcdf.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "grid/Backup.hpp"
#include "grid/Layout.hpp"
#include "grid/WindowCopy.hpp"
#include "grid/rArea.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/posix/DataSync.hpp"
#include "platform/posix/FileLock.hpp"
#include "platform/posix/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {

constexpr const char* kNotTakenBack = "Backup not applied: ";

// A version text as the user reads it: up to its first NUL.
std::string shown(const std::string& text) { return text.substr(0, text.find('\0')); }

std::optional<std::size_t> valueCount(const tCDF& cdf, int varid) {
    if (varid < 0 || varid >= cdf.VarCount) return std::nullopt;
    const std::int32_t dim = cdf.Variables[static_cast<std::size_t>(varid)].FirstDimId;
    if (dim < 0 || dim >= cdf.DimCount) return 1;
    return cdf.Dimensions[static_cast<std::size_t>(dim)].Length;
}

std::string rowsAndColumns(int firstRow, int lastRow, int firstCol, int lastCol) {
    return "rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " and columns " +
           std::to_string(firstCol) + " to " + std::to_string(lastCol);
}

// A refusal of the check: nothing has been written.
struct NotTakenBack {
    std::string why;
};

[[noreturn]] void refuse(std::string why) { throw NotTakenBack{std::move(why)}; }

// The header as it would read with the bytes of `header` in front of the
// file's own: a header that grew reaches over what follows the old one.
ClassicHeader parseWith(const std::string& header, std::uint64_t fileSize, int fd) {
    return parseClassicHeader(fileSize, [&](std::uint64_t offset, char* out, std::size_t count) {
        while (count > 0 && offset < header.size()) {
            const std::size_t n = std::min<std::size_t>(count, header.size() - static_cast<std::size_t>(offset));
            std::memcpy(out, header.data() + offset, n);
            out += n;
            offset += n;
            count -= n;
        }
        return count == 0 || platform::readAt(fd, offset, out, count);
    });
}

// Everything but the global attributes' values and the header's length.
bool sameLayout(const ClassicHeader& a, const ClassicHeader& b) {
    if (a.format != b.format || a.numrecs != b.numrecs || a.dimensions.size() != b.dimensions.size() ||
        a.variables.size() != b.variables.size() || a.attributes.size() != b.attributes.size())
        return false;
    for (std::size_t i = 0; i < a.dimensions.size(); ++i)
        if (a.dimensions[i].name != b.dimensions[i].name || a.dimensions[i].length != b.dimensions[i].length)
            return false;
    for (std::size_t i = 0; i < a.attributes.size(); ++i)
        if (a.attributes[i].name != b.attributes[i].name || a.attributes[i].type != b.attributes[i].type) return false;
    for (std::size_t i = 0; i < a.variables.size(); ++i) {
        const auto &x = a.variables[i], &y = b.variables[i];
        if (x.name != y.name || x.type != y.type || x.dimids != y.dimids || x.begin != y.begin || x.size != y.size ||
            x.record != y.record || x.attributes.size() != y.attributes.size())
            return false;
    }
    return true;
}

// The doubles of a global attribute, read as stored; nothing when it is
// missing or not of doubles.
std::optional<std::vector<double>> globalDoubles(const ClassicHeader& header, int fd, std::string_view name) {
    for (const auto& att : header.attributes) {
        if (att.name != name) continue;
        if (att.type != kNcDouble || att.count > 16) return std::nullopt;
        std::vector<double> values;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(att.count) * 8);
        if (!platform::readAt(fd, att.offset, reinterpret_cast<char*>(bytes.data()), bytes.size()))
            raiseNcStatus(NC_ETRUNC);
        for (std::size_t i = 0; i < att.count; ++i) {
            std::uint64_t raw = 0;
            for (int b = 0; b < 8; ++b) raw = raw << 8 | bytes[i * 8 + static_cast<std::size_t>(b)];
            values.push_back(std::bit_cast<double>(raw));
        }
        return values;
    }
    return std::nullopt;
}

// One backup, checked, with what its writing back needs.
struct Step {
    std::string path;
    platform::UserFile file;  // the backup that was checked: the values come from it
    WindowEdges edges;
    std::uint64_t backupZ = 0;
    std::string oldVersion;
    std::vector<double> zRange;
    std::string header;  // the grid's header bytes once this backup is written back
};

// The state the grid is in, or will be in after the backups before.
struct GridState {
    std::string version;
    std::string header;
};

struct Grid {
    tCDF& cdf;
    const GridRecord& record;
    int fd;
    std::uint64_t size;
    ClassicHeader header;  // read through fd, as checked
};

void checkBackup(const Grid& grid, GridState& state, Step& step) {
    const tCDF backup(step.path, false);
    step.file = openNamedFile(step.path);
    const int fd = step.file.fd.get();
    if (const auto why = layoutMismatch(backup, kIncompatibleFile)) refuse(*why);
    const ClassicHeader& header = backup.header();
    const auto old = globalText(header, fd, kSourceName);
    const auto brought = globalText(header, fd, kBackupBringsName);
    const auto zRange = globalDoubles(header, fd, kBackupZRangeName);
    if (!old || !brought || !zRange)
        refuse("it is no backup of a grid window (it lacks \"" +
               std::string(!old ? kSourceName : !brought ? kBackupBringsName : kBackupZRangeName) + "\")");

    // The update it takes back must be the last one the grid holds.
    if (*brought != state.version)
        refuse("it takes back version " + shown(*brought) + ": the grid must be version " + shown(*brought) +
               ", and it is version " + shown(state.version));
    bool follows = false;
    try {
        follows = fitUpdate(*old, parseVersion(*brought)) == VersionFit::Fits && versionText(nextVersion(*old)) == *brought;
    } catch (const ConversionError&) {
    }
    if (!follows) refuse("it is damaged: version " + shown(*brought) + " is not the one after " + shown(*old));

    // The window, by the upgrade's own rules: the same nodes it wrote.
    if (!backup.runsAlongFirstDimension(kXRange) || !backup.runsAlongFirstDimension(kYRange))
        refuse("its edges do not run along the first dimension");
    const int bid = backup.DatasetId;
    WindowEdges& e = step.edges;
    ncGetVar1Short(bid, kXRange, 0, e.west);
    ncGetVar1Short(bid, kXRange, 1, e.east);
    ncGetVar1Short(bid, kYRange, 0, e.south);
    ncGetVar1Short(bid, kYRange, 1, e.north);
    ncGetVar1Double(bid, kSpacing, 0, e.spacing);
    e.n = CellsPerDegree(e.spacing);
    (void)narrow<std::uint16_t>(std::int32_t{e.east} - e.west);
    (void)narrow<std::uint16_t>(std::int32_t{e.north} - e.south);
    e.window = cellWindow(tAreaDefObj(0, e.west, e.south, e.east, e.north), e.spacing);
    const CellWindow& w = e.window;
    const auto gridN = gridNodesPerDegree(valueCount(grid.cdf, kZ), grid.record.GridSpacing);
    if (gridN != e.n)
        refuse("it has " + std::to_string(e.n) + " nodes per degree, the grid " +
               (gridN ? std::to_string(*gridN) : std::string("none")));
    const int lastGridRow = 180 * e.n, lastGridCol = 360 * e.n;
    if (w.LastRow > lastGridRow || w.LastCol > lastGridCol)
        refuse("its window, " + rowsAndColumns(w.FirstRow, w.LastRow, w.FirstCol, w.LastCol) +
               ", does not lie inside the grid, " + rowsAndColumns(0, lastGridRow, 0, lastGridCol));
    const std::int32_t columns = w.LastCol - w.FirstCol + 1, rows = w.LastRow - w.FirstRow + 1;
    const auto count = valueCount(backup, kZ);
    if (RowLength(e.west, e.east, e.n) != columns || count != static_cast<std::size_t>(rows) * columns)
        refuse("its z holds " + (count ? std::to_string(*count) : std::string("no")) + " values, its window " +
               std::to_string(rows) + " rows of " + std::to_string(columns) + " columns");
    const auto gridCount = valueCount(grid.cdf, kZ);
    if (!gridCount || *gridCount <= static_cast<std::size_t>(globalIndex(w.LastRow, w.LastCol, e.n)))
        refuse("the grid's z is too short for its window");
    const auto z = directZOffset(backup, header, fd);
    if (!z) refuse("its z is not stored as short values where the library reads them");
    step.backupZ = *z;

    // The whole z_range as it was, each value as the grid stores it.
    const ClassicVariable& zRangeVar = grid.header.variables.at(kZRange);
    const std::size_t length =
        zRangeVar.dimids.empty() ? 1 : static_cast<std::size_t>(grid.header.dimensions[zRangeVar.dimids[0]].length);
    if (zRange->size() != std::min<std::size_t>(2, length))
        refuse("it holds " + std::to_string(zRange->size()) + " values of z_range, the grid " +
               std::to_string(std::min<std::size_t>(2, length)));
    for (const double v : *zRange)
        if (!storesExactly(v, zRangeVar.type)) refuse("its z_range does not fit the grid's");

    // The old version text goes back into the header, which must still end
    // before the data.
    std::string restored;
    try {
        restored = headerWithSource(state.header, parseWith(state.header, grid.size, grid.fd), *old);
        if (!sameLayout(parseWith(restored, grid.size, grid.fd), grid.header)) restored.clear();
    } catch (const EnetCDFError&) {
        restored.clear();
    }
    if (restored.empty()) refuse("the grid's header has no room for the version text " + shown(*old));

    step.oldVersion = *old;
    step.zRange = *zRange;
    step.header = restored;
    state.version = *old;
    state.header = restored;
}

class Progress {
public:
    explicit Progress(Host& host) : m_host(host) { m_host.appendLine(m_text); }
    void row(std::int32_t r) {
        if (r % 33 != 0) return;
        m_text += '.';
        m_host.replaceLastLine(m_text);
    }
    void done() { m_host.replaceLastLine(m_text + " done"); }

private:
    Host& m_host;
    std::string m_text = "Restoring ";
};

struct Writer {
    const std::string& gridPath;
    const Grid& grid;
    const UndoSeams& seams;
    platform::FileDescriptor out;

    void sync() const {
        try {
            if (seams.syncData)
                seams.syncData(out.get());
            else
                platform::syncData(out.get());
        } catch (const std::system_error& e) {
            throw std::runtime_error("Cannot write " + gridPath + " : " + e.code().message());
        }
    }

    void write(const std::string& bytes, std::uint64_t at) const {
        try {
            platform::writeAt(out.get(), at, bytes.data(), bytes.size());
        } catch (const std::system_error& e) {
            throw std::runtime_error("Cannot write " + gridPath + " : " + e.code().message());
        }
    }

    // The file written is still the one checked, and as long.
    void checkStill() const {
        struct stat now {};
        if (::fstat(out.get(), &now) != 0 || static_cast<std::uint64_t>(now.st_size) != grid.size)
            throw std::runtime_error(gridPath + " changed while it was written: its version is left as it was");
    }
};

void writeBack(Host& host, const Writer& writer, const Step& step) {
    host.appendLine(step.path);
    const Grid& grid = writer.grid;
    const CellWindow& w = step.edges.window;
    const WindowBytes bytes{step.backupZ,
                            grid.header.variables[kZ].begin,
                            w.FirstRow,
                            w.LastRow - w.FirstRow + 1,
                            w.FirstCol,
                            w.LastCol - w.FirstCol + 1,
                            std::int64_t{360} * step.edges.n + 1};
    prefetchWindow(step.file.fd.get(), writer.out.get(), bytes);
    Progress progress(host);
    std::int16_t zmin = 0, zmax = 0;  // the range comes back whole below
    copyWindowBytes(step.file.fd.get(), step.path, writer.out.get(), writer.gridPath, bytes, zmin, zmax,
                    [&](std::int64_t row) {
                        progress.row(static_cast<std::int32_t>(w.FirstRow + row));
                        if (writer.seams.afterRow) writer.seams.afterRow(row);
                    });
    progress.done();
    // As the upgrade: the values first, then what vouches for them. The range
    // is durable before the version, so that a grid that reads as taken back
    // has its range back too.
    writer.sync();
    const ClassicVariable& zRange = grid.header.variables[kZRange];
    const std::size_t size = classicTypeSize(zRange.type, grid.header.format);
    for (std::size_t i = 0; i < step.zRange.size(); ++i)
        writer.write(encodeValue(step.zRange[i], zRange.type), zRange.begin + i * size);
    writer.sync();
    writer.checkStill();
    writer.write(step.header, 0);
    writer.sync();
    host.appendLine(writer.gridPath + " has been taken back to version " + shown(step.oldVersion));
}

Outcome undoLocked(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                   const UndoOptions& options) {
    const platform::UserFile gridFile = openNamedFile(gridPath);
    const int fd = gridFile.fd.get();
    bool locked = false;
    try {
        locked = platform::tryLockExclusive(fd);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot lock " + gridPath + " : " + e.code().message());
    }
    if (!locked) {
        host.message(gridPath + " is being updated by another program");
        return Outcome::Refused;
    }
    tCDF cdf(gridPath, false);
    if (!InspectGrid(host, cdf, record)) return Outcome::Refused;
    if (const auto why = backupUnfit(cdf, fd)) {
        host.message(kNotTakenBack + *why);
        return Outcome::Refused;
    }
    Grid grid{cdf, record, fd, gridFile.size, readHeader(fd)};
    GridState state;
    state.version = *globalText(grid.header, fd, kSourceName);
    state.header.resize(static_cast<std::size_t>(grid.header.headerSize));
    if (!platform::readAt(fd, 0, state.header.data(), state.header.size())) raiseNcStatus(NC_ETRUNC);

    // Every backup is checked before the first write.
    std::vector<Step> steps(backups.size());
    for (std::size_t i = 0; i < backups.size(); ++i) {
        steps[i].path = backups[i];
        try {
            checkBackup(grid, state, steps[i]);
        } catch (const NotTakenBack& refusal) {
            host.appendLine(backups[i]);
            host.message(kNotTakenBack + refusal.why);
            return Outcome::Refused;
        }
    }
    cdf.release();
    if (options.dryRun) {
        for (const auto& step : steps)
            host.appendLine(step.path + " would take " + gridPath + " back to version " + shown(step.oldVersion));
        return Outcome::Done;
    }

    Writer writer{gridPath, grid, options.seams, {}};
    try {
        writer.out = platform::reopenForWriting(gridPath, fd);
    } catch (const std::system_error& e) {
        raiseNcStatus(e.code().value());
    }
    if (!writer.out) throw std::runtime_error(gridPath + " is no longer the file that was checked: nothing was written");
    for (const auto& step : steps) {
        writeBack(host, writer, step);
        std::fill(record.GridVersion.begin(), record.GridVersion.end(), '\0');
        const std::string text = shown(step.oldVersion).substr(0, record.GridVersion.size() - 1);
        std::copy(text.begin(), text.end(), record.GridVersion.begin());
    }
    return Outcome::Done;
}

}  // namespace

Outcome undoGrid(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                 const UndoOptions& options) {
    const BusyScope busy(host);
    try {
        return undoLocked(host, record, gridPath, backups, options);
    } catch (const Refusal& refusal) {
        host.message(refusal.what());
        return Outcome::Refused;
    }
}

}  // namespace grid
