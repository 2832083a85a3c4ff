#include "grid/Undo.hpp"


#include <netcdf.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "grid/Backup.hpp"
#include "grid/Layout.hpp"
#include "grid/Progress.hpp"
#include "grid/Upgrade.hpp"
#include "grid/WindowCopy.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/UserFile.hpp"

namespace grid {

using namespace netcdf;

namespace {

constexpr const char* kNotTakenBack = "Backup not applied: ";

// A version text as the user reads it: up to its first NUL.
std::string shown(const std::string& text) { return text.substr(0, text.find('\0')); }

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
    std::unique_ptr<tCDF> backup;  // held open from the check: the values come from the file checked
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
    GridSession& session;
    int fd;
    std::uint64_t size;
    ClassicHeader header;  // read through fd, as checked
};

void checkBackup(const Grid& grid, GridState& state, Step& step) {
    step.backup = std::make_unique<tCDF>(step.path, false);
    const tCDF& backup = *step.backup;
    const int fd = backup.fd();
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

    // The window, by the upgrade's own rules: the very nodes it wrote.
    PlannedStep window;
    if (const auto why = grid.session.planWindow(backup, window)) refuse(*why);
    step.edges = window.edges;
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

void writeBack(Host& host, GridSession& session, const Grid& grid, const Step& step, const UndoSeams& seams) {
    host.appendLine(step.path);
    const int out = session.writer();
    const CellWindow& w = step.edges.window;
    const WindowBytes bytes{step.backupZ,
                            grid.header.variables[kZ].begin,
                            w.FirstRow,
                            w.LastRow - w.FirstRow + 1,
                            w.FirstCol,
                            w.LastCol - w.FirstCol + 1,
                            std::int64_t{360} * step.edges.n + 1};
    const int in = step.backup->fd();
    session.requireCheckedFile();  // nothing goes into a file the path no longer names
    prefetchWindow(in, out, bytes);
    Progress progress(host, "Restoring ");
    std::int16_t zmin = 0, zmax = 0;  // the range comes back whole below
    copyWindowBytes(in, step.path, out, session.path(), bytes, zmin, zmax, [&](std::int64_t row) {
        progress.row(static_cast<std::int32_t>(w.FirstRow + row));
        if (seams.afterRow) seams.afterRow(row);
    });
    progress.done();
    // As the upgrade: the values first, then what vouches for them. The range
    // is on the disk before the version, so that a grid that reads as taken
    // back has its range back too.
    session.sync();
    auto write = [&](const std::string& data, std::uint64_t at) {
        try {
            platform::writeAt(out, at, data.data(), data.size());
        } catch (const std::system_error& e) {
            throw std::runtime_error("Cannot write " + session.path() + " : " + e.code().message());
        }
    };
    session.requireCheckedFile();
    const ClassicVariable& zRange = grid.header.variables[kZRange];
    const std::size_t size = classicTypeSize(zRange.type, grid.header.format);
    for (std::size_t i = 0; i < step.zRange.size(); ++i) write(encodeValue(step.zRange[i], zRange.type), zRange.begin + i * size);
    session.sync();
    session.requireCheckedFile();
    write(step.header, 0);
    session.sync();
    host.appendLine(session.path() + " has been taken back to version " + shown(step.oldVersion));
}

Outcome undoSession(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                    const UndoOptions& options) {
    UpgradeSeams seams;
    seams.syncData = options.seams.syncData;
    const auto session = GridSession::open(host, record, gridPath, seams);
    if (!session) return Outcome::Refused;
    const int fd = session->fd();
    if (const auto why = backupUnfit(session->catalogue(), fd)) {
        host.message(kNotTakenBack + *why);
        return Outcome::Refused;
    }
    ClassicHeader header = checkOpenFile(fd);  // read now, not as a catalogue saw it
    const std::uint64_t size = header.fileSize;
    Grid grid{*session, fd, size, std::move(header)};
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
        } catch (...) {
            host.appendLine(backups[i]);
            throw;
        }
    }
    if (options.dryRun) {
        for (const auto& step : steps)
            host.appendLine(step.path + " would take " + gridPath + " back to version " + shown(step.oldVersion));
        session->close();
        return Outcome::Done;
    }
    for (auto& step : steps) {
        writeBack(host, *session, grid, step, options.seams);
        step.backup->release();
        std::fill(record.GridVersion.begin(), record.GridVersion.end(), '\0');
        const std::string text = shown(step.oldVersion).substr(0, record.GridVersion.size() - 1);
        std::copy(text.begin(), text.end(), record.GridVersion.begin());
    }
    session->close();
    return Outcome::Done;
}

}  // namespace

Outcome undoGrid(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                 const UndoOptions& options) {
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] { return undoSession(host, record, gridPath, backups, options); });
}

}  // namespace grid
