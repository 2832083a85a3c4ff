#include "grid/Plan.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <netcdf.h>

#include "grid/Checksum.hpp"
#include "grid/CopyDigests.hpp"
#include "grid/History.hpp"
#include "grid/Layout.hpp"
#include "grid/Progress.hpp"
#include "grid/Signature.hpp"
#include "grid/WindowCopy.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"

namespace grid {

using namespace netcdf;

namespace {

// Update values read per library call: a global row at 255 nodes per degree
// (91801 values) still fits, so memory stays fixed whatever the window.
constexpr std::size_t kBufferValues = 128 * 1024;

constexpr const char* kNotApplied = "Update not applied: ";

// The values a variable holds by the catalogue; nothing when there is no such variable.
std::optional<std::size_t> valueCount(const tCDF& cdf, int varid) {
    if (varid < 0 || varid >= cdf.VarCount) return std::nullopt;
    const std::int32_t dim = cdf.Variables[static_cast<std::size_t>(varid)].FirstDimId;
    if (dim < 0 || dim >= cdf.DimCount) return 1;  // a scalar
    return cdf.Dimensions[static_cast<std::size_t>(dim)].Length;
}

std::string rowsAndColumns(int firstRow, int lastRow, int firstCol, int lastCol) {
    return "rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " and columns " +
           std::to_string(firstCol) + " to " + std::to_string(lastCol);
}

const char* typeName(TypeCode type) {
    static constexpr const char* kNames[] = {"no type", "byte", "char", "short", "int", "float", "double",
                                             "ubyte", "ushort", "uint", "int64", "uint64"};
    return type < std::size(kNames) ? kNames[type] : "no type";
}

// A variable the copy or the version store will use: missing, it is reported
// now, with the library's status, rather than at the first write.
TypeCode requireVariable(const tCDF& cdf, int varid) {
    if (varid >= cdf.VarCount) raiseNcStatus(NC_ENOTVAR);
    return cdf.Variables[static_cast<std::size_t>(varid)].VarType;
}

// Types that hold every 16-bit value unchanged.
bool holdsEveryShort(TypeCode type) {
    return type == kNcShort || type == kNcInt || type == kNcFloat || type == kNcDouble;
}

void stage(const UpgradePlan& plan, UpgradeStage s) {
    if (plan.seams.atStage) plan.seams.atStage(s);
}

// The path line comes first, once, whatever follows it.
class PathLine {
public:
    PathLine(Host& host, const std::string& path) : m_host(host), m_path(path) {}
    void show() {
        if (!m_shown) m_host.appendLine(m_path);
        m_shown = true;
    }
    bool shown() const { return m_shown; }

private:
    Host& m_host;
    const std::string& m_path;
    bool m_shown = false;
};

// An update after its own checks (checksum, header, layout, version text),
// before its place in the chain is known.
struct Examined {
    std::unique_ptr<PlannedStep> step;
    std::string text;  // its "source"
    long double version = 0;
    std::string signedLine;  // who signed it, said once all its checks have passed
};

SignaturePolicy policyOf(const UpgradeOptions& options) {
    return SignaturePolicy{options.trustedKeys, options.requireSignature, options.verify};
}

bool vouchedFor(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::fsPath(checksumPath(path)), error) ||
           std::filesystem::exists(platform::fsPath(signaturePath(path)), error);
}

// The update's open file for this step: held since its check, or opened again,
// which must give the very file checked, its bytes still those its checksum
// and signature files vouch for.
int acquire(PlannedStep& step, const UpgradeOptions& options) {
    if (step.updateFile) return step.updateFile.get();
    platform::UserFile file = openNamedFile(step.updatePath);
    if (platform::fileIdentity(file.fd.get()) != step.updateIdentity)
        throw std::runtime_error(step.updatePath + " changed after it was checked: nothing of it has been written");
    if (step.vouched)
        if (const auto verdict = checkUpdateBytes(step.updatePath, file.fd.get(), policyOf(options)); verdict.refusal)
            throw std::runtime_error(*verdict.refusal);
    step.updateFile = std::move(file.fd);
    return step.updateFile.get();
}

void letGo(PlannedStep& step, std::size_t index) {
    if (index >= kHeldUpdates) step.updateFile = platform::FileDescriptor{};
}

std::optional<Examined> examine(const UpgradePlan& plan, const std::string& path, bool hold) {
    Host& host = *plan.host;
    const UpgradeOptions& options = plan.options;
    Examined e;
    e.step = std::make_unique<PlannedStep>();
    PlannedStep& step = *e.step;
    step.updatePath = path;
    PathLine line(host, path);
    try {
        // One open of the update: the bytes checked against its checksum file
        // are the bytes whose header is checked and whose values are copied.
        platform::UserFile file = openNamedFile(path);
        stage(plan, UpgradeStage::UpdateOpened);
        step.updateIdentity = platform::fileIdentity(file.fd.get());
        // Damaged on its way here, or not signed as the user requires: refused
        // before its header is even read. One read of the bytes feeds both checks.
        step.vouched = vouchedFor(path);
        const UpdateVerdict verdict = checkUpdateBytes(path, file.fd.get(), policyOf(options));
        if (verdict.refusal) {
            line.show();
            host.message(*verdict.refusal);
            host.processEvents();
            return std::nullopt;
        }
        e.signedLine = verdict.line;
        step.checkedSha256 = verdict.sha256;
        step.keyId = verdict.keyId;
        tCDF update(path, file.fd.get());
        if (const auto why = layoutMismatch(update, kIncompatibleFile)) {
            line.show();
            host.appendLine(*why);
            update.release();
            host.processEvents();
            return std::nullopt;
        }
        NcName text{};
        ncGetAttText(update.DatasetId, kNcGlobal, ncName(kSourceName), text);
        e.text = toString(text);
        e.version = parseVersion(e.text);
        step.updateZ = directZOffset(update, update.header(), file.fd.get());
        update.release();
        if (hold) step.updateFile = std::move(file.fd);
    } catch (...) {
        line.show();
        host.processEvents();
        throw;
    }
    return e;
}

// At the version limit the four characters of "source" no longer tell
// versions apart: there the file's number tells the update's version, and an
// update whose text and number both lie at or below the grid's version has
// been applied. One above it (update 901 on a grid at 10.0) is not skipped:
// the command is refused instead.
bool reachedAtLimit(long double gridNumber, const Examined& update) {
    if (!atVersionLimit(gridNumber)) return false;
    const auto number = updateNumberFromPath(update.step->updatePath);
    return number && *number >= 0 && update.version <= gridNumber + 0.0001L &&
           updateVersion(static_cast<std::uint16_t>(*number)) <= gridNumber + 0.0001L;
}

// The updates --pending will write, in version order, with a line for each
// one skipped. False, with the reason shown, when the whole command is refused.
bool pendingOrder(Host& host, const std::string& gridVersion, std::vector<Examined>& files,
                  std::vector<Examined*>& order) {
    std::vector<Examined*> pending;
    for (auto& file : files) pending.push_back(&file);
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Examined* a, const Examined* b) { return a->version < b->version; });

    // Walk the chain as the upgrades will: each stored version text gives the next.
    const Examined* planned = nullptr;
    const long double gridNumber = parseVersion(gridVersion);
    float next = nextVersion(gridVersion);
    for (Examined* update : pending) {
        const std::string& path = update->step->updatePath;
        if (fitUpdate(gridVersion, update->version) == VersionFit::AlreadyApplied ||
            reachedAtLimit(gridNumber, *update)) {
            host.appendLine(path + " skipped: version " + update->text + " has already been applied");
            continue;
        }
        const VersionFit fit = compareVersion(update->version, next);
        if (planned && fit == VersionFit::AlreadyApplied) {
            // The version of one planned: the same update only when the number is the same.
            const std::string& other = planned->step->updatePath;
            if (updateNumberFromPath(path) != updateNumberFromPath(other)) {
                host.message(path + " cannot be applied: its version " + update->text + " is also that of " + other);
                return false;
            }
            host.appendLine(path + " skipped: version " + update->text + " is applied from " + other);
            continue;
        }
        const std::string reached = planned ? planned->text : gridVersion;
        if (atVersionLimit(parseVersion(reached))) {
            host.message(planned ? path + " cannot be applied: it would follow version " + reached +
                                       ", which cannot go further"
                                 : versionLimitMessage(gridVersion));
            return false;
        }
        if (fit != VersionFit::Fits) {
            host.message("Please update with version " + formatVersion(next));
            return false;
        }
        order.push_back(update);
        planned = update;
        next = nextVersion(versionText(next));
    }
    return true;
}

// The update's place in the chain and its window against the grid.
bool fit(UpgradePlan& plan, Examined& e, const std::string& fromVersion, const UpgradeOptions& options) {
    Host& host = *plan.host;
    PlannedStep& step = *e.step;
    step.fromVersion = fromVersion;
    PathLine line(host, step.updatePath);
    try {
        tCDF update(step.updatePath, acquire(step, options));
        step.newVersion = nextVersion(fromVersion);
        step.newVersionText = versionText(step.newVersion);
        std::string box;
        switch (fitUpdate(fromVersion, e.version)) {
            case VersionFit::Fits:
                break;
            case VersionFit::AlreadyApplied:
                line.show();
                host.appendLine("This update has already been applied");
                break;
            case VersionFit::TooNew:
                box = "Please update with version " + formatVersion(step.newVersion);
                break;
            case VersionFit::PastLimit:
                box = versionLimitMessage(fromVersion);
                break;
        }
        if (box.empty() && !line.shown())
            if (const auto why = planWindow(plan.grid->catalogue(), plan.record->GridSpacing, update, step))
                box = kNotApplied + *why;
        // What vouches for the file must vouch for the bytes copied: the copy
        // hashes them, and can only where it reads them itself.
        if (box.empty() && !line.shown() && !step.checkedSha256.empty() && !step.updateZ)
            box = std::string(kNotApplied) +
                  "its values are not stored where the library reads them, so the bytes copied could not be "
                  "checked against its checksum or signature";
        if (line.shown() || !box.empty()) {
            line.show();
            if (!box.empty()) host.message(box);
            update.release();
            host.processEvents();
            return false;
        }
        update.release();
    } catch (...) {
        line.show();
        host.processEvents();
        throw;
    }
    if (!e.signedLine.empty()) host.appendLine(e.signedLine);
    stage(plan, UpgradeStage::Checked);
    return true;
}

bool refuse(Host& host, const std::string& why) {
    host.message(kNotApplied + why);
    return false;
}

// The range rule over every value of the update's window, as the copy applies it.
void widenByUpdate(const PlannedStep& step, int fd, std::int16_t& zmin, std::int16_t& zmax) {
    if (step.updateZ) {
        std::vector<std::uint16_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(step.nodes, kBufferValues)));
        for (std::uint64_t start = 0; start < step.nodes; start += block.size()) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), step.nodes - start));
            try {
                if (!platform::readAt(fd, *step.updateZ + start * 2, reinterpret_cast<char*>(block.data()), count * 2))
                    raiseNcStatus(NC_ETRUNC);
            } catch (const std::system_error& e) {
                raiseNcStatus(e.code());
            }
            widenRangeBigEndian(block.data(), count, zmin, zmax);
        }
        return;
    }
    tCDF update(step.updatePath, fd);
    std::vector<std::int16_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(step.nodes, kBufferValues)));
    for (std::uint64_t start = 0; start < step.nodes; start += block.size()) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), step.nodes - start));
        const std::span<std::int16_t> values(block.data(), count);
        ncGetVaraShort(update.DatasetId, kZ, static_cast<std::size_t>(start), values);
        for (const std::int16_t value : values) widenRange(value, zmin, zmax);
    }
    update.release();
}

// --backup: names each step's backup, keeps one that is already the backup
// this step would write (as the grid will be when the step comes), and checks
// that the grid's values can be kept exactly, that no other file of a new
// backup's name exists and that there is room for all of them.
bool planBackups(UpgradePlan& plan, const UpgradeOptions& options) {
    Host& host = *plan.host;
    GridFile& grid = *plan.grid;
    if (const auto why = backupUnfit(grid.catalogue(), grid.fd())) return refuse(host, *why);
    const auto gridZ = grid.shortZ();
    if (!gridZ) return refuse(host, "the grid's z cannot be read as it is stored, for its backup");
    std::vector<PlannedBackup> written;
    std::vector<WindowSource> earlier;  // the windows of the steps before, as they will be written
    std::vector<double> range = storedZRange(grid.header(), grid.fd());
    std::int16_t zmin = plan.record->ZMin, zmax = plan.record->ZMax;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        PlannedStep& step = *plan.steps[i];
        const auto number = updateNumberFromPath(step.updatePath);
        if (!number || *number < 0)
            return refuse(host, step.updatePath + ": a backup is named by the update's number, and it has none");
        if (!step.updateZ)
            return refuse(host, step.updatePath + ": its z cannot be read as it is stored, for its backup");
        step.backupPath = backupPath(grid.path(), static_cast<std::uint16_t>(*number));
        const std::string oldVersion =
            i == 0 ? globalText(grid.header(), grid.fd(), kSourceName).value_or("") : plan.steps[i - 1]->newVersionText;
        std::error_code error;
        const bool exists = std::filesystem::symlink_status(platform::fsPath(step.backupPath), error).type() !=
                            std::filesystem::file_type::not_found;
        // Beyond the files a plan holds open, an existing backup is not looked into: it is refused.
        if (exists && i < kHeldUpdates) {
            const PlannedRows rows(grid.fd(), *gridZ, std::int64_t{360} * step.window.CellsPerDegree + 1, earlier);
            step.backupKept = keptBackup(step.backupPath, BackupExpectation{&rows, step.edges, oldVersion,
                                                                            step.newVersionText, range,
                                                                            acquire(step, options), *step.updateZ});
        }
        if (!step.backupKept) written.push_back({step.backupPath, backupBytes(static_cast<std::int64_t>(step.nodes), step.rows, oldVersion.size())});
        if (i + 1 < plan.steps.size() && i < kHeldUpdates) {
            // The grid as the next step will find it: this window written, its range widened.
            const int fd = acquire(step, options);
            earlier.push_back({fd, *step.updateZ, step.window.FirstRow, step.rows, step.window.FirstCol, step.columns});
            const std::int16_t beforeMin = zmin, beforeMax = zmax;
            widenByUpdate(step, fd, zmin, zmax);
            if (zmin != beforeMin || zmax != beforeMax) range = {double(zmin), double(zmax)};
        }
    }
    if (const auto why = backupRefusal(grid.path(), written, plan.seams.room)) return refuse(host, *why);
    // A folder that takes no new file fails the first backup's write: it
    // fails now, in a dry run too, before anything is written.
    if (!written.empty()) {
        const std::string folder = parentFolder(grid.path());
        if (const int denied = platform::folderWriteDenied(folder.empty() ? std::string(".") : folder))
            throw std::runtime_error("Cannot write " + written.front().path + " : " +
                                     std::generic_category().message(denied));
    }
    return true;
}

bool numbered(Host& host, const std::string& update) {
    if (updateNumberFromPath(update)) return true;
    host.appendLine(update);
    host.message("Invalid update grid file");
    return false;
}

// The bytes a copy read are not those its checks read.
struct UpdateChanged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The version is not written: the grid keeps its old one.
[[noreturn]] void changedAfterCheck(const UpgradePlan& plan, const PlannedStep& step) {
    throw UpdateChanged(step.updatePath + " changed after it was checked: the bytes copied are not the ones its "
                        "checksum or signature vouched for. " + plan.grid->path() + " keeps version " +
                        step.fromVersion);
}

// A cancel between two rows of a window: the rows written stay, the version
// does not follow them. After the last row the window is whole, and the
// version, a few bytes, follows it.
struct CopyCancelled {};

void stopIfCancelled(const UpgradePlan& plan, std::int32_t row, std::int32_t lastRow) {
    if (row < lastRow && plan.host->cancelRequested()) throw CopyCancelled{};
}

// The window's old values back from the step's backup, synced: the grid is
// again what it was before the step.
void restoreFromBackup(UpgradePlan& plan, const PlannedStep& step) {
    const platform::UserFile backup = openNamedFile(step.backupPath);
    const ClassicHeader header = checkOpenFile(backup.fd.get());
    const auto gridZ = plan.grid->shortZ();
    if (!gridZ) raiseNcStatus(NC_EBADTYPE);
    const CellWindow& w = step.window;
    const WindowBytes bytes{header.variables.at(kZ).begin, *gridZ, w.FirstRow, step.rows, w.FirstCol, step.columns,
                            std::int64_t{360} * w.CellsPerDegree + 1};
    std::int16_t lo = 0, hi = 0;  // the range was never written
    copyWindowBytes(backup.fd.get(), step.backupPath, plan.grid->writer(), plan.grid->path(), bytes, lo, hi, {});
    plan.grid->sync();
}

// The window's values from the update's bytes straight into the grid's, when
// both store them as big-endian shorts where the library reads them.
bool copyDirect(UpgradePlan& plan, PlannedStep& step, int updateFd) {
    GridFile& grid = *plan.grid;
    if (plan.seams.libraryCopy || !step.updateZ) return false;
    const auto gridZ = grid.shortZ();
    if (!gridZ) return false;
    const int out = grid.writer();
    if (plan.seams.copyChosen) plan.seams.copyChosen(true);
    const CellWindow& window = step.window;
    const WindowBytes bytes{*step.updateZ, *gridZ, window.FirstRow, step.rows, window.FirstCol, step.columns,
                            std::int64_t{360} * window.CellsPerDegree + 1};
    prefetchWindow(updateFd, out, bytes);
    Progress progress(*plan.host, "Updating ", window.FirstRow, step.rows);
    // The bytes copied are hashed as they go by, with those around them, so
    // that they are known to be the ones checked before the version vouches for them.
    CopyDigests digests(!step.checkedSha256.empty());
    const std::uint64_t zEnd = *step.updateZ + step.nodes * 2;
    bool whole = digests.fileRange(updateFd, 0, *step.updateZ);
    copyWindowBytes(
        updateFd, step.updatePath, out, grid.path(), bytes, plan.record->ZMin, plan.record->ZMax,
        [&](std::int64_t row) {
            const auto r = static_cast<std::int32_t>(window.FirstRow + row);
            progress.row(r);
            if (plan.seams.afterRow) plan.seams.afterRow(static_cast<std::uint16_t>(r));
            stopIfCancelled(plan, r, window.LastRow);
        },
        [&](const void* data, std::size_t count) { digests.window(data, count); });
    progress.done();
    whole = whole && digests.fileRange(updateFd, zEnd, std::max(zEnd, step.updateIdentity.length)) &&
            platform::fileIdentity(updateFd).length == step.updateIdentity.length;
    step.copiedDigest = digests.fileDigest();
    step.windowDigest = digests.windowDigest();
    if (!step.checkedSha256.empty() && (!whole || digests.sha256() != step.checkedSha256)) changedAfterCheck(plan, step);
    return true;
}

// Otherwise the update's values are read through the library and each grid
// row is written converted to the type the grid stores.
void copyConverting(UpgradePlan& plan, PlannedStep& step, int updateFd) {
    if (plan.seams.copyChosen) plan.seams.copyChosen(false);
    GridRecord& record = *plan.record;
    tCDF update(step.updatePath, updateFd);
    const CellWindow& window = step.window;
    const std::uint8_t n = window.CellsPerDegree;
    Progress progress(*plan.host, "Updating ", window.FirstRow, step.rows);
    const auto width = static_cast<std::size_t>(step.columns);
    const std::int32_t blockRows = static_cast<std::int32_t>(
        std::min<std::size_t>(std::max<std::size_t>(1, kBufferValues / width), static_cast<std::size_t>(step.rows)));
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(blockRows) * width);
    // An update something vouched for is read as bytes where its values lie
    // as stored, and hashed on the way, as the direct copy does; the rest
    // through the library.
    const bool ourRead = step.updateZ && !step.checkedSha256.empty();
    CopyDigests digests(ourRead);
    bool whole = !ourRead || digests.fileRange(updateFd, 0, *step.updateZ);
    for (std::int32_t first = window.FirstRow; first <= window.LastRow; first += blockRows) {
        const std::int32_t count = std::min(blockRows, window.LastRow - first + 1);
        const std::span<std::int16_t> block(buffer.data(), static_cast<std::size_t>(count) * width);
        const auto index = windowIndex(first, window.FirstCol, window, step.rowLength);
        if (ourRead) {
            auto* bytes = reinterpret_cast<char*>(block.data());
            try {
                if (!platform::readAt(updateFd, *step.updateZ + static_cast<std::uint64_t>(index) * 2, bytes, block.size_bytes()))
                    raiseNcStatus(NC_ETRUNC);
            } catch (const std::system_error& e) {
                raiseNcStatus(e.code());
            }
            digests.window(bytes, block.size_bytes());
            for (std::int16_t& v : block) {
                const auto* b = reinterpret_cast<const unsigned char*>(&v);
                v = static_cast<std::int16_t>(static_cast<std::uint16_t>((b[0] << 8) | b[1]));
            }
        } else {
            ncGetVaraShort(update.DatasetId, kZ, index, block);
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t r = first + i;
            progress.row(r);
            const auto row = block.subspan(static_cast<std::size_t>(i) * width, width);
            for (const std::int16_t value : row) widenRange(value, record.ZMin, record.ZMax);
            plan.grid->writeValues(kZ, static_cast<std::uint64_t>(globalIndex(r, window.FirstCol, n)), row);
            if (plan.seams.afterRow) plan.seams.afterRow(static_cast<std::uint16_t>(r));
            stopIfCancelled(plan, r, window.LastRow);
        }
    }
    update.release();
    progress.done();
    if (!ourRead) return;
    const std::uint64_t zEnd = *step.updateZ + step.nodes * 2;
    whole = whole && digests.fileRange(updateFd, zEnd, std::max(zEnd, step.updateIdentity.length)) &&
            platform::fileIdentity(updateFd).length == step.updateIdentity.length;
    step.copiedDigest = digests.fileDigest();
    step.windowDigest = digests.windowDigest();
    if (!step.checkedSha256.empty() && (!whole || digests.sha256() != step.checkedSha256)) changedAfterCheck(plan, step);
}

void applyStep(UpgradePlan& plan, PlannedStep& step, int updateFd) {
    Host& host = *plan.host;
    GridRecord& record = *plan.record;
    GridFile& grid = *plan.grid;
    host.appendLine(step.updatePath);
    step.zminBefore = record.ZMin;
    step.zmaxBefore = record.ZMax;
    try {
        // Nothing goes into a file the path no longer names.
        grid.requireSameFile();
        if (!grid.written()) stage(plan, UpgradeStage::OpenedForWriting);
        if (!copyDirect(plan, step, updateFd)) copyConverting(plan, step, updateFd);
    } catch (...) {
        host.processEvents();
        throw;
    }
    host.processEvents();
    step.zminAfter = record.ZMin;
    step.zmaxAfter = record.ZMax;
    // The window is on the disk before the version that vouches for it: after
    // a power loss the grid either asks for this update again or holds it whole.
    grid.sync();
    stage(plan, UpgradeStage::WindowWritten);
    grid.requireSameFile();
    if (record.ZMin != step.zminBefore || record.ZMax != step.zmaxBefore) {
        const std::int16_t range[2] = {record.ZMin, record.ZMax};
        grid.writeValues(kZRange, 0, range);
    }
    grid.writeVersion(step.newVersionText.substr(0, 4));
    grid.sync();
    // The rest of the text in memory stays until the next inspection.
    std::copy_n(step.newVersionText.begin(), 4, record.GridVersion.begin());
    step.applied = true;
    stage(plan, UpgradeStage::VersionWritten);
    host.appendLine(grid.path() + " has been updated to version " + formatVersion(step.newVersion));
}

}  // namespace

std::optional<std::string> planWindow(const tCDF& grid, double gridSpacing, const tCDF& update, PlannedStep& step) {
    const int uid = update.DatasetId;
    // Edges read along anything but side would be arbitrary values.
    if (!update.runsAlongFirstDimension(kXRange)) return "its x_range does not run along the first dimension";
    if (!update.runsAlongFirstDimension(kYRange)) return "its y_range does not run along the first dimension";
    std::int16_t west = 0, east = 0, south = 0, north = 0;
    ncGetVar1Short(uid, kXRange, 0, west);
    ncGetVar1Short(uid, kXRange, 1, east);
    ncGetVar1Short(uid, kYRange, 0, south);
    ncGetVar1Short(uid, kYRange, 1, north);
    double spacing = 0;
    ncGetVar1Double(uid, kSpacing, 0, spacing);
    const std::uint8_t n = windowNodesPerDegree(spacing);
    (void)narrow<std::uint16_t>(std::int32_t{east} - west);    // the width
    (void)narrow<std::uint16_t>(std::int32_t{north} - south);  // the height: checked, not used
    const tAreaDefObj area(0, west, south, east, north);
    const CellWindow window = cellWindow(area, n);

    // The copy places nodes by the update's n alone: everything it relies on is
    // checked before the first node is written.
    const auto gridN = gridNodesPerDegree(valueCount(grid, kZ), gridSpacing);
    if (gridN != n)
        return "it has " + std::to_string(n) + " nodes per degree, the grid " +
               (gridN ? std::to_string(*gridN) : std::string("none"));
    const int lastGridRow = 180 * n, lastGridCol = 360 * n;
    if (window.LastRow > lastGridRow || window.LastCol > lastGridCol)
        return "its window, " + rowsAndColumns(window.FirstRow, window.LastRow, window.FirstCol, window.LastCol) +
               ", does not lie inside the grid, " + rowsAndColumns(0, lastGridRow, 0, lastGridCol);
    const std::int32_t rowLength = RowLength(west, east, n);
    const std::int32_t columns = window.LastCol - window.FirstCol + 1;
    const std::int32_t rows = window.LastRow - window.FirstRow + 1;
    const auto updateCount = valueCount(update, kZ);
    if (updateCount && (rowLength != columns || *updateCount != static_cast<std::size_t>(rows) * columns))
        return "its z holds " + std::to_string(*updateCount) + " values, its window " + std::to_string(rows) +
               " rows of " + std::to_string(columns) + " columns";
    const std::int32_t lastNode = globalIndex(window.LastRow, window.LastCol, n);
    const auto gridCount = valueCount(grid, kZ);
    if (gridCount && *gridCount <= static_cast<std::size_t>(lastNode))
        return "the grid's z holds " + std::to_string(*gridCount) +
               " values, too few for its window, which ends at node " + std::to_string(lastNode);

    const TypeCode updateZ = requireVariable(update, kZ);
    const TypeCode gridZ = requireVariable(grid, kZ);
    const TypeCode gridZRange = requireVariable(grid, kZRange);
    if (updateZ != kNcShort) return std::string("its z is ") + typeName(updateZ) + ", not short";
    if (!holdsEveryShort(gridZ))
        return std::string("the grid's z is ") + typeName(gridZ) + ", which does not hold every 16-bit value";
    if (!holdsEveryShort(gridZRange))
        return std::string("the grid's z_range is ") + typeName(gridZRange) +
               ", which does not hold every 16-bit value";
    step.window = window;
    step.rowLength = rowLength;
    step.columns = columns;
    step.rows = rows;
    step.nodes = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns);
    step.edges = WindowEdges{west, south, east, north, spacing, window, n};
    return std::nullopt;
}

Outcome planUpgrade(Host& host, GridRecord& record, const std::string& gridPath,
                    std::span<const std::string> updates, PlanMode mode, UpgradePlan& plan,
                    const UpgradeSeams& seams, const UpgradeOptions& options) {
    plan = UpgradePlan{};
    plan.host = &host;
    plan.record = &record;
    plan.seams = seams;
    plan.backups = options.backup;
    plan.options = options;
    for (const auto& update : updates)
        if (!numbered(host, update)) return Outcome::Refused;
    plan.grid = GridFile::open(host, record, gridPath,
                               options.dryRun ? GridFile::Access::Read : GridFile::Access::Update, seams.syncData,
                               [&] { stage(plan, UpgradeStage::Locked); });
    if (!plan.grid) return Outcome::Refused;
    stage(plan, UpgradeStage::Inspected);

    // Each update's own checks, in the order given, its checksum first.
    std::vector<Examined> files;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        auto file = examine(plan, updates[i], i < kHeldUpdates);
        if (!file) return Outcome::Refused;
        files.push_back(std::move(*file));
    }
    std::vector<Examined*> order;
    if (mode == PlanMode::Pending) {
        if (!pendingOrder(host, plan.grid->version(), files, order)) return Outcome::Refused;
    } else {
        for (auto& file : files) order.push_back(&file);
    }
    // Only the first steps of the plan keep their files open: the rest, and
    // those skipped, are opened again when their turn comes.
    for (auto& file : files)
        if (std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), kHeldUpdates)),
                      &file) == order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), kHeldUpdates)))
            file.step->updateFile = platform::FileDescriptor{};
    // Then the chain, as the grid's version text will read at each step.
    std::string version = plan.grid->version();
    for (Examined* file : order) {
        if (!fit(plan, *file, version, options)) return Outcome::Refused;
        version = file->step->newVersionText;
        letGo(*file->step, plan.steps.size());
        plan.steps.push_back(std::move(file->step));
    }
    if (options.backup && !planBackups(plan, options)) return Outcome::Refused;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) letGo(*plan.steps[i], i);
    // The first write would fail: it fails now, before anything is written.
    plan.grid->requireWritable();
    return Outcome::Done;
}

std::string keptLine(const PlannedStep& step) {
    return step.backupPath + " kept: it is already the backup of this update for this grid";
}

// The history's record of a step about to be written.
HistoryRecord begunRecord(const PlannedStep& step) {
    HistoryRecord r;
    r.event = step.eventId;
    r.state = "begun";
    r.command = "upgrade";
    r.from = step.fromVersion;
    const std::string to = step.newVersionText.substr(0, 4);
    r.to = to.substr(0, to.find('\0'));
    r.update = step.updatePath;
    r.updateSize = step.updateIdentity.length;
    r.updateSha256 = step.checkedSha256;
    r.keyId = step.keyId;
    r.firstRow = step.window.FirstRow;
    r.lastRow = step.window.LastRow;
    r.firstColumn = step.window.FirstCol;
    r.lastColumn = step.window.LastCol;
    r.nodesPerDegree = step.window.CellsPerDegree;
    return r;
}

namespace {

// A cancel before a step's first write: the steps before it stay applied.
Outcome cancelledBefore(UpgradePlan& plan, const PlannedStep& step) {
    plan.grid->close();
    plan.host->appendLine("Upgrade cancelled before " + step.updatePath + " was written: " + plan.grid->path() +
                          " keeps version " + step.fromVersion);
    return Outcome::Cancelled;
}

// A cancel in the middle of a step's window. Its version was never written,
// so the grid still asks for the same update; with a backup its window is
// given back as well.
Outcome cancelledDuring(UpgradePlan& plan, const PlannedStep& step) {
    plan.record->ZMin = step.zminBefore;
    plan.record->ZMax = step.zmaxBefore;
    std::string line = "Upgrade cancelled while " + step.updatePath + " was being written: " + plan.grid->path();
    if (plan.backups) {
        restoreFromBackup(plan, step);
        line += " is back as it was before it, from " + step.backupPath + ", and keeps version " + step.fromVersion;
    } else {
        line += " keeps version " + step.fromVersion +
                " with part of the update's window written; apply the same update again to complete it";
    }
    plan.grid->close();
    plan.host->appendLine(line);
    return Outcome::Cancelled;
}

}  // namespace

Outcome applyPlan(UpgradePlan& plan) {
    Host& host = *plan.host;
    // The history never stops an upgrade: one that cannot be trusted is
    // written on (describe, history and undo say what is wrong with it); one
    // that cannot be written is said so once.
    GridHistory history = readHistory(plan.grid->path(), plan.grid->version());
    bool recording = true;
    const auto record = [&](HistoryRecord r) {
        if (!recording) return;
        try {
            const bool durable = r.state == "begun";
            appendHistory(history, std::move(r), durable, plan.seams.history);
        } catch (const std::exception& e) {
            recording = false;
            host.appendLine(std::string(e.what()) + ": the upgrade goes on unrecorded, and undo will not take it back");
        }
    };
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        PlannedStep& step = *plan.steps[i];
        // The last point at which nothing of this step is on the disk.
        if (host.cancelRequested()) return cancelledBefore(plan, step);
        const int fd = acquire(step, plan.options);
        step.eventId = newEventId();
        HistoryRecord begun = begunRecord(step);
        // Just before its own window: it keeps what the steps before wrote there.
        if (plan.backups) {
            begun.backup = step.backupPath;
            if (step.backupKept) {
                host.appendLine(keptLine(step));
                const BackupIds kept = backupIds(step.backupPath);
                begun.backupEvent = kept.event;
                begun.backupContents = kept.contents;
            } else {
                begun.backupContents = writeBackup(step.backupPath, plan.grid->fd(), step.edges, step.newVersionText,
                                                   fd, *step.updateZ, step.eventId);
                begun.backupEvent = step.eventId;
            }
        }
        // A backup can take long to write; the grid has not been touched yet
        // (the backup stays, and is kept for the same update next time).
        if (plan.backups && host.cancelRequested()) return cancelledBefore(plan, step);
        // On the disk before the first write of the window, and its end after the version.
        record(begun);
        try {
            applyStep(plan, step, fd);
        } catch (const CopyCancelled&) {
            return cancelledDuring(plan, step);
        } catch (const UpdateChanged& changed) {
            if (!plan.backups) throw std::runtime_error(std::string(changed.what()) +
                                                        "; apply the update again once it is sound");
            restoreFromBackup(plan, step);
            throw std::runtime_error(std::string(changed.what()) + ", its window given back from " +
                                     step.backupPath + "; apply the update again once it is sound");
        }
        HistoryRecord done;
        done.event = step.eventId;
        done.state = "done";
        done.command = "upgrade";
        done.updateDigest = step.copiedDigest;
        done.windowDigest = step.windowDigest;
        record(std::move(done));
        letGo(step, i);
    }
    plan.grid->close();
    stage(plan, UpgradeStage::Closed);
    return Outcome::Done;
}

Outcome printPlan(UpgradePlan& plan) {
    // The range runs on from step to step, as the real copies widen it.
    std::int16_t zmin = plan.record->ZMin, zmax = plan.record->ZMax;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        PlannedStep& step = *plan.steps[i];
        if (plan.host->cancelRequested()) {
            plan.grid->close();
            plan.host->appendLine("Check cancelled; nothing was written");
            return Outcome::Cancelled;
        }
        widenByUpdate(step, acquire(step, plan.options), zmin, zmax);
        if (plan.backups && step.backupKept) plan.host->appendLine(keptLine(step));
        plan.host->appendLine(dryRunLine(step, zmin, zmax));
        step.updateFile = platform::FileDescriptor{};
    }
    plan.grid->close();
    return Outcome::Done;
}

std::string dryRunLine(const PlannedStep& step, std::int16_t zmin, std::int16_t zmax) {
    const CellWindow& w = step.window;
    return step.updatePath + " would be applied: version " + step.fromVersion + " to " + step.newVersionText +
           ", rows " + std::to_string(w.FirstRow) + " to " + std::to_string(w.LastRow) + " and columns " +
           std::to_string(w.FirstCol) + " to " + std::to_string(w.LastCol) + ", " + std::to_string(step.nodes) +
           " nodes; the grid's value range would then be " + std::to_string(zmin) + " to " + std::to_string(zmax);
}

}  // namespace grid
