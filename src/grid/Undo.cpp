#include "grid/Undo.hpp"


#include <netcdf.h>

#include <algorithm>
#include <future>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "grid/Backup.hpp"
#include "grid/CopyDigests.hpp"
#include "grid/GridFile.hpp"
#include "grid/History.hpp"
#include "grid/Layout.hpp"
#include "grid/Progress.hpp"
#include "grid/Upgrade.hpp"
#include "grid/WindowCopy.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/DataSync.hpp"
#include "platform/Digest.hpp"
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

// One backup, checked, with what its writing back needs.
struct Step {
    std::string path;
    std::unique_ptr<tCDF> backup;  // held open from the check: the values come from the file checked
    WindowEdges edges;
    std::uint64_t backupZ = 0;
    std::string oldVersion;
    std::vector<double> zRange;
    std::string header;  // the grid's header bytes once this backup is written back
    std::uint64_t mark = 0;  // where its undo mark lies
    std::optional<HistoryEvent> takesBack;  // the upgrade the history says it takes back
    std::string eventId, contents;
    // Its values' rows as checked: each row is compared with them before it is written back.
    std::string rowDigests;
};

// What the history says a backup must be: the one the grid's latest upgrade
// in effect wrote (skipping those the backups before take back).
struct HistoryGate {
    const GridHistory* history = nullptr;  // nothing: taken back on its own digests
    std::size_t before = 0;                // backups of this command before this one
};

std::string upgradeText(const HistoryEvent& e) {
    return "the upgrade by " + fileNameOf(e.begun.update) + " on " + e.begun.time;
}

// Taken back on its own digests, from version `from` to `to`: the history's
// latest upgrade in effect when that is the upgrade it undoes (the same
// versions the other way), so that the history goes on; empty otherwise (an
// upgrade from before the history).
std::string upgradeItTakesBack(const GridHistory& h, const std::string& from, const std::string& to) {
    if (!h.trusted() || h.applied.empty()) return {};
    const HistoryEvent& latest = h.events[h.applied.back()];
    return latest.begun.to == from && latest.begun.from == to ? latest.begun.event : std::string();
}

// When the backup at path took its upgrade back, by the history, where no
// upgrade has been made since; nothing otherwise.
std::optional<std::string> takenBackAlready(const GridHistory& h, const std::string& path) {
    std::string id;
    try {
        id = backupIds(path).event;
    } catch (const std::exception&) {
        return std::nullopt;  // its own check says what is wrong with it
    }
    if (id.size() != 32) return std::nullopt;
    for (std::size_t i = h.events.size(); i-- > 0;) {
        const HistoryEvent& e = h.events[i];
        if (e.begun.command != "upgrade" || e.begun.backupEvent != id) continue;
        if (!e.undoneBy) return std::nullopt;
        for (std::size_t k = *e.undoneBy + 1; k < h.events.size(); ++k)
            if (h.events[k].completed && h.events[k].begun.command == "upgrade") return std::nullopt;
        return h.events[*e.undoneBy].begun.time;
    }
    return std::nullopt;
}

// The upgrade this backup takes back, by the history; refused when it is not
// the latest in effect.
const HistoryEvent* historyEvent(const HistoryGate& gate, const std::string& gridPath, const std::string& eventId) {
    const GridHistory& h = *gate.history;
    const std::string bypass = "; talvo-grid undo --without-history takes a backup back on its own digests";
    if (!h.exists)
        refuse(gridPath + " has no history, " + fileNameOf(h.path) + " (an earlier build upgraded it, or it was copied "
               "without it), so nothing tells which backup takes back its latest upgrade" + bypass);
    if (h.damage) refuse(fileNameOf(h.path) + " cannot be trusted: " + *h.damage + bypass);
    if (eventId.size() != 32)
        refuse("it carries no event id (an earlier build wrote it), so the history cannot tell what it takes back" +
               bypass);
    if (gate.before >= h.applied.size())
        refuse(fileNameOf(h.path) + " records no further upgrade to take back (the grid's upgrades before it began " +
               "are not in it)" + bypass);
    const HistoryEvent& latest = h.events[h.applied[h.applied.size() - 1 - gate.before]];
    if (latest.begun.backupEvent == eventId) return &latest;
    for (auto it = h.events.rbegin(); it != h.events.rend(); ++it) {
        if (it->begun.command != "upgrade" || it->begun.backupEvent != eventId) continue;
        if (it->undoneBy)
            refuse("it was used already: " + upgradeText(*it) + " was taken back on " +
                   h.events[*it->undoneBy].begun.time);
        refuse("it is stale: it takes back " + upgradeText(*it) + ", and the grid's latest upgrade is " +
               upgradeText(latest));
    }
    if (latest.begun.backup.empty())
        refuse("the grid's latest upgrade (by " + fileNameOf(latest.begun.update) + " on " + latest.begun.time +
               ") was made without a backup, and this backup is not in its history (it belongs to another grid)");
    refuse("it belongs to another grid: the upgrade it was made for is not in " + fileNameOf(h.path));
}

// The state the grid is in, or will be in after the backups before.
struct GridState {
    std::string version;
    std::string header;
    std::vector<double> zRange;
    std::vector<WindowSource> restored;  // the windows of the backups before, as they will be written back
};

bool isShort(double v) { return v >= -32768 && v <= 32767 && v == static_cast<double>(static_cast<std::int16_t>(v)); }

std::string rangeText(const std::vector<double>& range) {
    std::string out;
    for (const double v : range) {
        if (!out.empty()) out += " to ";
        out += isShort(v) ? std::to_string(static_cast<int>(v)) : std::to_string(v);
    }
    return out;
}

void checkBackup(GridFile& grid, double gridSpacing, GridState& state, Step& step, const HistoryGate& gate) {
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
    // A backup's name tells the update it takes back: a copy under another number is not that backup.
    if (const auto number = updateNumberFromPath(step.path); number && *number >= 0) {
        const bool named = versionText(updateVersion(static_cast<std::uint16_t>(*number))) == *brought;
        if (!named)
            refuse("it is named for update " + std::to_string(*number) + ", and it takes back version " +
                   shown(*brought));
    }

    // The upgrade the grid's history says it must take back.
    step.eventId = globalText(header, fd, kBackupEventName).value_or("");
    if (gate.history) step.takesBack = *historyEvent(gate, grid.path(), step.eventId);

    // The window, by the upgrade's own rules: the very nodes it wrote.
    PlannedStep window;
    if (const auto why = planWindow(grid.catalogue(), gridSpacing, backup, window))
        refuse(*why);
    step.edges = window.edges;
    const auto z = directZOffset(backup, header, fd);
    if (!z) refuse("its z is not stored as short values where the library reads them");
    step.backupZ = *z;
    const auto bytes = static_cast<std::uint64_t>(window.nodes) * 2;

    // Its own values are the ones it was written with.
    const auto valuesDigest = globalText(header, fd, kBackupContentsDigestName);
    const auto windowDigest = globalText(header, fd, kBackupWindowDigestName);
    const auto rowDigests = globalText(header, fd, kBackupRowDigestsName);
    const auto mark = globalText(header, fd, kBackupUndoMarkName);
    if (!valuesDigest || !windowDigest || !rowDigests || !mark || mark->size() != kDigestDigits)
        refuse("it records no digest of its values or of the window (an older backup), so it cannot be checked");
    // Hashed on the other core while this one reads the grid's window below;
    // the same read gives the range of the values it gives back.
    const WindowEdges edges = step.edges;
    const std::uint64_t backupZ = step.backupZ;
    struct Contents {
        std::string digest;
        std::int16_t lo = 0, hi = -1;  // its lowest depth and highest height
        std::string rows;
    };
    const auto valueRowBytes = static_cast<std::size_t>(window.columns) * 2;
    auto contents = std::async(std::launch::async, [=, zRange = *zRange, old = *old, brought = *brought] {
        Contents c;
        RowDigests rows(valueRowBytes);
        c.digest = contentsDigest(fd, backupZ, bytes, zRange, old, brought, edges, c.lo, c.hi,
                                  [&](const void* data, std::size_t count) { rows.feed(data, count); });
        c.rows = rows.rows();
        return c;
    });
    Contents given;
    const auto checkContents = [&] {
        if (!contents.valid()) return;
        given = contents.get();
        if (given.digest != *valuesDigest)
            refuse("it is damaged: its values, range, versions or window do not match the digest it records");
    };

    // The grid still holds, in that window, what the update wrote: not another
    // grid, and not changed since. A row already given back by an undo that
    // stopped part way holds the backup's values instead. Read once, the
    // window also gives the range the update left.
    const CellWindow& w = step.edges.window;
    const std::int64_t columns = window.columns, rows = window.rows;
    const auto gridZ = grid.shortZ();
    if (!gridZ) {
        checkContents();
        refuse("the grid's z cannot be read as it is stored");
    }
    if (rowDigests->size() != static_cast<std::size_t>(rows) * 64) {
        checkContents();
        refuse("it is damaged: it records " + std::to_string(rowDigests->size() / 64) + " row digests for " +
               std::to_string(rows) + " rows");
    }
    const PlannedRows view(grid.fd(), *gridZ, std::int64_t{360} * step.edges.n + 1, state.restored);
    platform::Sha256 whole;
    std::vector<std::uint16_t> row(static_cast<std::size_t>(columns)), kept(row.size());
    const std::size_t rowBytes = row.size() * 2;
    std::int16_t lo = 0, hi = -1;  // the window's lowest depth and highest height
    bool givenBack = false;        // some row holds the backup's values already
    bool elsewhere = false;        // some row holds neither
    for (std::int64_t r = 0; r < rows && !elsewhere; ++r) {
        if (!view.read(w.FirstRow + r, w.FirstCol, columns, reinterpret_cast<char*>(row.data()))) raiseNcStatus(NC_ETRUNC);
        platform::Sha256 one;
        one.update(row.data(), rowBytes);
        const auto digest = one.finish();
        whole.update(digest.data(), digest.size());
        if (hexDigest(digest) != rowDigests->substr(static_cast<std::size_t>(r) * 64, 64)) {
            if (!platform::readAt(fd, step.backupZ + static_cast<std::uint64_t>(r) * rowBytes,
                                  reinterpret_cast<char*>(kept.data()), rowBytes) ||
                std::memcmp(row.data(), kept.data(), rowBytes) != 0)
                elsewhere = true;
            givenBack = true;
        }
        widenRangeBigEndian(row.data(), row.size(), lo, hi);
    }
    // A damaged backup says so before what it finds in the grid.
    checkContents();
    step.contents = given.digest;
    step.rowDigests = given.rows;
    if (step.takesBack && step.takesBack->begun.backupContents != given.digest)
        refuse("it is not the backup that " + upgradeText(*step.takesBack) + " wrote: its contents are not those " +
               fileNameOf(gate.history->path) + " records (it was changed or replaced since)");
    if (elsewhere)
        refuse("the grid's window no longer holds what that update wrote (it is another grid, or it has changed "
               "since)");
    if (!givenBack && hexDigest(whole.finish()) != *windowDigest)
        refuse("it is damaged: its window digest does not match its row digests");
    // Rows given back already: only this backup's own undo, stopped part way on this very grid, leaves them.
    if (givenBack) {
        platform::Sha256 headerDigest;
        headerDigest.update(state.header.data(), state.header.size());
        if (*mark != hexDigest(headerDigest.finish()))
            refuse("the grid's window no longer holds what that update wrote (it is another grid, or it has "
                   "changed since)");
    }
    for (const auto& att : header.attributes)
        if (att.name == kBackupUndoMarkName) step.mark = att.offset;
    // Its mark is written as it is taken back: the real run would fail there, so both fail now.
    if (const int denied = platform::writeDenied(step.path, fd))
        throw std::runtime_error("Cannot write " + step.path + " : " + std::generic_category().message(denied));

    // The whole z_range as it was, each value as the grid stores it.
    const ClassicVariable& zRangeVar = grid.header().variables.at(kZRange);
    if (zRange->size() != state.zRange.size())
        refuse("it holds " + std::to_string(zRange->size()) + " values of z_range, the grid " +
               std::to_string(state.zRange.size()));
    for (const double v : *zRange)
        if (!storesExactly(v, zRangeVar.type)) refuse("its z_range does not fit the grid's");
    if (zRange->size() == 2) {
        const double low = (*zRange)[0], high = (*zRange)[1];
        if (!(low <= high)) refuse("its grid_z_range, " + rangeText(*zRange) + ", is reversed");
        // Every value it gives back lies in the range it gives back.
        if ((given.lo < 0 && given.lo < low) || (given.hi >= 0 && given.hi > high))
            refuse("its grid_z_range, " + rangeText(*zRange) + ", does not hold the values it gives back");
        // And the update, widening it by the window's values, left the range the grid has.
        if (!givenBack && isShort(low) && isShort(high)) {
            auto zmin = static_cast<std::int16_t>(low), zmax = static_cast<std::int16_t>(high);
            if (lo < 0 && lo < zmin) zmin = lo;
            if (hi >= 0 && hi > zmax) zmax = hi;
            const std::vector<double> left = zmin == low && zmax == high ? *zRange : std::vector<double>{double(zmin), double(zmax)};
            if (!sameValues(left, state.zRange))
                refuse("its grid_z_range, " + rangeText(*zRange) + ", is not the range the grid had before that update");
        }
    }

    // The old version text goes back into the header, which must still end
    // before the data.
    const auto restored = GridFile::spliceVersion(state.header, grid.header(), *old);
    if (!restored) refuse("the grid's header has no room for the version text " + shown(*old));

    step.oldVersion = *old;
    step.zRange = *zRange;
    step.header = *restored;
    state.version = *old;
    state.header = *restored;
    state.zRange = *zRange;
    state.restored.push_back({fd, step.backupZ, w.FirstRow, rows, w.FirstCol, columns});
}

// The backup's undo mark: the digest of the grid's header as this undo finds
// it, or zeros once it is done. On the disk before what follows it.
void markBackup(const Step& step, const std::string& mark, const UndoSeams& seams) {
    try {
        const platform::FileDescriptor out = platform::reopenForWriting(step.backup->fd());
        platform::writeAt(out.get(), step.mark, mark.data(), mark.size());
        if (seams.syncData)
            seams.syncData(out.get());
        else
            platform::syncData(out.get());
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot write " + step.path + " : " + e.code().message());
    }
}

void writeBack(Host& host, GridFile& grid, const Step& step, const UndoSeams& seams) {
    host.appendLine(step.path);
    {
        const std::string header = grid.headerBytes();
        platform::Sha256 digest;
        digest.update(header.data(), header.size());
        markBackup(step, hexDigest(digest.finish()), seams);
    }
    const std::uint64_t gridZ = grid.header().variables[kZ].begin;
    const CellWindow& w = step.edges.window;
    const WindowBytes bytes{step.backupZ,
                            gridZ,
                            w.FirstRow,
                            w.LastRow - w.FirstRow + 1,
                            w.FirstCol,
                            w.LastCol - w.FirstCol + 1,
                            std::int64_t{360} * step.edges.n + 1};
    const int in = step.backup->fd();
    grid.requireSameFile();  // nothing goes into a file the path no longer names
    const int out = grid.writer();
    prefetchWindow(in, out, bytes);
    Progress progress(host, "Restoring ", w.FirstRow, w.LastRow - w.FirstRow + 1);
    std::int16_t zmin = 0, zmax = 0;  // the range comes back whole below
    // Each block's rows are the ones checked before they are written: a
    // backup changed since leaves rows either given back or as they were,
    // which the same undo, run again on a sound backup, finishes.
    RowDigests copied(static_cast<std::size_t>(bytes.columns) * 2);
    copyWindowBytes(
        in, step.path, out, grid.path(), bytes, zmin, zmax,
        [&](std::int64_t row) {
            progress.row(static_cast<std::int32_t>(w.FirstRow + row));
            if (seams.afterRow) seams.afterRow(row);
        },
        [&](const void* data, std::size_t count) {
            const std::size_t before = copied.rows().size();
            copied.feed(data, count);
            if (step.rowDigests.compare(before, copied.rows().size() - before, copied.rows(), before,
                                        copied.rows().size() - before) != 0)
                throw std::runtime_error(step.path + " changed after it was checked: " + grid.path() +
                                         " keeps version " + shown(*globalText(grid.header(), grid.fd(), kSourceName)) +
                                         ", some of its window given back; run the same undo again once the backup is "
                                         "sound");
        });
    progress.done();
    // As the upgrade: the values first, then what vouches for them. The range
    // is on the disk before the version, so that a grid that reads as taken
    // back has its range back too.
    grid.sync();
    grid.requireSameFile();
    const ClassicVariable& zRange = grid.header().variables[kZRange];
    const std::size_t size = classicTypeSize(zRange.type, grid.header().format);
    for (std::size_t i = 0; i < step.zRange.size(); ++i)
        grid.writeRaw(zRange.begin + i * size, encodeValue(step.zRange[i], zRange.type));
    grid.sync();
    grid.requireSameFile();
    grid.writeHeader(step.header);
    grid.sync();
    markBackup(step, std::string(kDigestDigits, '0'), seams);
    host.appendLine(grid.path() + " has been taken back to version " + shown(step.oldVersion));
}

Outcome undoSession(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                    const UndoOptions& options) {
    // A dry run reads only, as the upgrade's does: the grid keeps its bytes and times.
    const auto grid = GridFile::open(host, record, gridPath,
                                     options.dryRun ? GridFile::Access::Read : GridFile::Access::Update,
                                     options.seams.syncData);
    if (!grid) return Outcome::Refused;
    if (const auto why = backupUnfit(grid->catalogue(), grid->fd())) {
        host.message(kNotTakenBack + *why);
        return Outcome::Refused;
    }
    GridState state;
    state.version = *globalText(grid->header(), grid->fd(), kSourceName);
    state.header = grid->headerBytes();
    state.zRange = storedZRange(grid->header(), grid->fd());

    GridHistory history = readHistory(gridPath, shown(state.version));

    // Every backup is checked before the first write, against the grid as the
    // ones before it will leave it.
    // Backups at the front that an undo stopped between them took back
    // already: skipped, so that the same command finishes the chain.
    std::size_t skipped = 0;
    if (!options.withoutHistory && history.trusted())
        for (; skipped + 1 < backups.size(); ++skipped) {
            const auto when = takenBackAlready(history, backups[skipped]);
            if (!when) break;
            host.appendLine(backups[skipped] + " skipped: it took its update back already, on " + *when);
        }
    std::vector<Step> steps(backups.size() - skipped);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& path = backups[skipped + i];
        steps[i].path = path;
        try {
            checkBackup(*grid, record.GridSpacing, state, steps[i],
                        HistoryGate{options.withoutHistory ? nullptr : &history, i});
            // Our descriptor stays for the copy; the library's goes, so that a
            // long chain holds one descriptor a backup.
            steps[i].backup->release();
        } catch (const NotTakenBack& refusal) {
            host.appendLine(path);
            host.message(kNotTakenBack + refusal.why);
            return Outcome::Refused;
        } catch (...) {
            host.appendLine(path);
            throw;
        }
    }
    // The first write would fail: it fails now, in a dry run too. So would
    // the history's first record, which comes before it.
    grid->requireWritable();
    if (history.exists && !steps.empty()) {
        const std::string folder = parentFolder(gridPath);
        if (const int denied = platform::folderWriteDenied(folder.empty() ? std::string(".") : folder))
            throw std::runtime_error("Cannot write " + history.path + " : " + std::generic_category().message(denied));
    }
    if (options.dryRun) {
        for (const auto& step : steps)
            host.appendLine(step.path + " would take " + gridPath + " back to version " + shown(step.oldVersion));
        grid->close();
        return Outcome::Done;
    }
    // Taken back on its own digests, a grid with a history still records it;
    // one without gets none.
    const bool recording = history.exists;
    std::string version = shown(*globalText(grid->header(), grid->fd(), kSourceName));
    // Once the first backup is being written back the undo runs to its end:
    // a window half given back is no version at all.
    if (host.cancelRequested()) {
        grid->close();
        host.appendLine("Undo cancelled before anything was written: " + gridPath + " keeps version " + version);
        return Outcome::Cancelled;
    }
    for (auto& step : steps) {
        HistoryRecord begun;
        begun.event = newEventId();
        begun.state = "begun";
        begun.command = "undo";
        begun.from = version;
        begun.to = version = shown(step.oldVersion);
        begun.backup = step.path;
        begun.backupEvent = step.eventId;
        begun.backupContents = step.contents;
        begun.undoes = step.takesBack ? step.takesBack->begun.event : std::string();
        // Without the history's say, still recorded in it: as the upgrade it
        // holds when that wrote this backup, else as one from before it.
        if (options.withoutHistory && recording) {
            history = readHistory(gridPath, begun.from);
            begun.undoes = upgradeItTakesBack(history, begun.from, begun.to);
        }
        const bool recorded = recording;
        // On the disk before the first write, as the upgrade's.
        if (recorded) appendHistory(history, begun, true, options.seams.history);
        writeBack(host, *grid, step, options.seams);
        if (recorded) {
            HistoryRecord done;
            done.event = begun.event;
            done.state = "done";
            done.command = "undo";
            appendHistory(history, std::move(done), false);
        }
        step.backup->release();
        std::fill(record.GridVersion.begin(), record.GridVersion.end(), '\0');
        const std::string text = shown(step.oldVersion).substr(0, record.GridVersion.size() - 1);
        std::copy(text.begin(), text.end(), record.GridVersion.begin());
    }
    grid->close();
    return Outcome::Done;
}

}  // namespace

Outcome undoGrid(Host& host, GridRecord& record, const std::string& gridPath, std::span<const std::string> backups,
                 const UndoOptions& options) {
    if (upgradeRunning()) return Outcome::Cancelled;
    return runUpgradeCommand(host, [&] { return undoSession(host, record, gridPath, backups, options); });
}

}  // namespace grid
