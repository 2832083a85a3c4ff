#pragma once
// The backup an upgrade can leave beside the grid: the window's old values in
// a file of the update layout, with what it takes to give the grid back byte
// for byte (its version text and its whole z_range before the update).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/Layout.hpp"
#include "grid/WindowCopy.hpp"
#include "grid/rArea.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/rCDF.hpp"
#include "platform/FreeSpace.hpp"

namespace grid {

// Global attributes of a backup besides the layout's own: the grid's z_range
// before the update (doubles, which hold every value of the types allowed for
// it exactly) and the version text the update brought.
inline constexpr std::string_view kBackupZRangeName = "grid_z_range";
inline constexpr std::string_view kBackupBringsName = "update_version";
// What a backup vouches for, as 64 hex digits of SHA-256: the window's values
// as its update left them in the grid (so an undo finds out whether the grid
// still holds them; of the rows' digests, kBackupRowDigestsName), and the backup's own contents: its values and what it
// gives back with them (the range, the version texts, the window's edges).
inline constexpr std::string_view kBackupWindowDigestName = "window_sha256";
inline constexpr std::string_view kBackupContentsDigestName = "contents_sha256";
// The window's rows as its update left them, one digest a row, one after the
// other: an undo that stopped part way finds each row either still the
// update's or already given back.
inline constexpr std::string_view kBackupRowDigestsName = "window_rows_sha256";
// Zeros, but while an undo writes it back: then the digest of the grid's
// header as the undo found it. A window found holding the backup's own values
// is taken for an undo that stopped part way only while this says so: a
// backup taken back whole, and a grid upgraded again since, are not.
inline constexpr std::string_view kBackupUndoMarkName = "undo_started";
// The random id of the upgrade the backup was written for, which the grid's
// history records with it (History.hpp): 32 hex digits.
inline constexpr std::string_view kBackupEventName = "event_id";
inline constexpr std::size_t kDigestDigits = 64;

// GRID.undo.NNN: the update's number as three digits or more.
std::string backupPath(const std::string& gridPath, std::uint16_t number);

// The window an update covers, as its file gives it: a backup keeps these
// edges and this spacing, so that it covers the very same nodes.
struct WindowEdges {
    std::int16_t west = 0, south = 0, east = 0, north = 0;
    double spacing = 0;
    CellWindow window{};
    std::uint8_t n = 0;
    std::int64_t nodes() const {
        return std::int64_t{window.LastRow - window.FirstRow + 1} * (window.LastCol - window.FirstCol + 1);
    }
};

// The bytes a backup of `nodes` nodes in `rows` rows takes: two a node, its
// row digests, and its header and small variables (the old version text among them).
std::uint64_t backupBytes(std::int64_t nodes, std::int64_t rows, std::size_t versionTextLength);

// One backup that a plan will write.
struct PlannedBackup {
    std::string path;
    std::uint64_t bytes = 0;
};

// Why the backups cannot be written: one exists already (a backup is never
// replaced), or there is no room for them beside the grid (the free space of
// the folder, or the largest file the process may write). Nothing when they can.
// room tells a folder's room (platform::roomInFolder when empty).
using RoomInFolder = std::function<platform::Room(const std::string& folder)>;
std::optional<std::string> backupRefusal(const std::string& gridPath, std::span<const PlannedBackup> backups,
                                         const RoomInFolder& room = {});

// What a backup of a step must hold to be kept in place of a new one: the
// same window, versions and range, values whose digest it records, the digest
// of the very update's values, and each node of the grid as the step will find
// it either the old value it keeps or the update's value (a run of that step
// that stopped in its window).
struct BackupExpectation {
    const PlannedRows* grid = nullptr;  // the grid as the step will find it
    WindowEdges edges;
    std::string oldVersion;  // the "source" text before the step, as stored
    std::string brought;     // the version text the step stores
    std::vector<double> zRange;
    int updateFd = -1;
    std::uint64_t updateZ = 0;
};

// True when the file at path is such a backup; false too when path names
// nothing, or nothing that can be read as a backup.
bool keptBackup(const std::string& path, const BackupExpectation& expected);

// The event id a backup carries and the contents digest it records, as
// stored (empty when missing). Raises as opening the backup does.
struct BackupIds {
    std::string event, contents;
};
BackupIds backupIds(const std::string& path);

// Why the grid's own values cannot go into a backup exactly (its z is not
// short as stored, or not where the library reads it, or its version text is
// missing); nothing when they can. gridFd: our descriptor of the checked grid.
std::optional<std::string> backupUnfit(const netcdf::tCDF& grid, int gridFd);

// Writes the backup of the window as the grid now holds it, read through
// gridFd: under a temporary name, synced, renamed into place (never over an
// existing file) and its folder synced. broughtVersion is the version text
// the update is about to store; the update's values (updateZ, read through
// updateFd) give the digest of the window as it will be. It carries eventId.
// The temporary file is removed on failure. Gives its contents digest.
std::string writeBackup(const std::string& path, int gridFd, const WindowEdges& edges, std::string_view broughtVersion,
                        int updateFd, std::uint64_t updateZ, std::string_view eventId);

// ---- pieces the undo shares -------------------------------------------------

// A digest as 64 lower-case hex digits.
std::string hexDigest(const std::array<std::uint8_t, 32>& bytes);

// The digest a backup records of its contents: its values (the bytes at z,
// read through fd) and the range, version texts and edges it gives back.
// lo and hi are widened by those values on the way, by the range rule.
// read, when given, gets the values' bytes too, in order, as they are read.
std::string contentsDigest(int fd, std::uint64_t z, std::uint64_t bytes, const std::vector<double>& zRange,
                           std::string_view oldVersion, std::string_view brought, const WindowEdges& edges,
                           std::int16_t& lo, std::int16_t& hi,
                           const std::function<void(const void*, std::size_t)>& read = {});

// True when both hold the same values, bit for bit or equal (a NaN matches itself).
bool sameValues(const std::vector<double>& a, const std::vector<double>& b);

// The digests of a window's values, as a file stores them (big-endian shorts
// at z, row after row): of each row, and of the whole as the digest of the
// rows' digests (32 bytes each, in order), as hex digits.
struct WindowDigests {
    std::string whole;
    std::string rows;  // 64 digits a row
};
WindowDigests windowDigests(int fd, std::uint64_t z, std::int64_t rows, std::int64_t columns);

// The doubles of a global attribute, read as stored; nothing when it is
// missing or not of at most 16 doubles.
std::optional<std::vector<double>> globalDoubles(const netcdf::ClassicHeader& header, int fd, std::string_view name);

// The values of z_range that the grid keeps (its first two at most), as stored.
std::vector<double> storedZRange(const netcdf::ClassicHeader& header, int fd);

// A global attribute's raw value bytes; nothing when it is missing or not text.
std::optional<std::string> globalText(const netcdf::ClassicHeader& header, int fd, std::string_view name);

// The first count values of a variable as doubles, read as stored (short,
// int, float or double, fixed). Raises EnetCDFError when they cannot be.
std::vector<double> readValues(const netcdf::ClassicHeader& header, int fd, int varid, std::size_t count);

// True when v, stored as a value of type, reads back as v.
bool storesExactly(double v, netcdf::TypeCode type);

// v as the file stores it for type (big-endian); storesExactly must hold.
std::string encodeValue(double v, netcdf::TypeCode type);

// The header bytes (the first header.headerSize of the file) with the global
// "source" text replaced by text, as the library lays a header out. Raises
// EnetCDFError when the header has no text "source".
std::string headerWithSource(const std::string& headerBytes, const netcdf::ClassicHeader& header,
                             std::string_view text);

}  // namespace grid
