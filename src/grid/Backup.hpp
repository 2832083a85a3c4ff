#pragma once
// The backup an upgrade can leave beside the grid: the window's old values in
// a file of the update layout, with what it takes to give the grid back byte
// for byte (its version text and its whole z_range before the update).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/Layout.hpp"
#include "grid/rArea.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/rCDF.hpp"

namespace grid {

// Global attributes of a backup besides the layout's own: the grid's z_range
// before the update (doubles, which hold every value of the types allowed for
// it exactly) and the version text the update brought.
inline constexpr std::string_view kBackupZRangeName = "grid_z_range";
inline constexpr std::string_view kBackupBringsName = "update_version";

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

// The bytes a backup of `nodes` nodes takes: two a node, and its header and
// small variables (the old version text among them).
std::uint64_t backupBytes(std::int64_t nodes, std::size_t versionTextLength);

// One backup that a plan will write.
struct PlannedBackup {
    std::string path;
    std::uint64_t bytes = 0;
};

// Why the backups cannot be written: one exists already (a backup is never
// replaced), or there is no room for them beside the grid (the free space of
// the folder, or the largest file the process may write). Nothing when they can.
std::optional<std::string> backupRefusal(const std::string& gridPath, std::span<const PlannedBackup> backups);

// True when the file at path is the backup that an interrupted run of the
// same update left: its window, spacing, versions and range those of this
// update and grid, and each node of the grid's window either the old value it
// keeps or the update's value (updateZ: where the update's values lie, read
// through updateFd). Such a backup is kept and used, not written again: the
// grid no longer holds all the old values.
bool backupOfInterruptedRun(const std::string& path, int gridFd, const WindowEdges& edges,
                            std::string_view broughtVersion, int updateFd, std::uint64_t updateZ);

// backupOfInterruptedRun for an update file that is catalogued: false, too,
// when path names nothing, or nothing that can be read as such a backup.
bool keptBackup(const std::string& path, int gridFd, const WindowEdges& edges, std::string_view broughtVersion,
                const netcdf::tCDF& update);

// Why the grid's own values cannot go into a backup exactly (its z is not
// short as stored, or not where the library reads it, or its version text is
// missing); nothing when they can. gridFd: our descriptor of the checked grid.
std::optional<std::string> backupUnfit(const netcdf::tCDF& grid, int gridFd);

// Writes the backup of the window as the grid now holds it, read through
// gridFd: under a temporary name, synced, renamed into place (never over an
// existing file) and its folder synced. broughtVersion is the version text
// the update is about to store. The temporary file is removed on failure.
void writeBackup(const std::string& path, int gridFd, const WindowEdges& edges, std::string_view broughtVersion);

// ---- pieces the undo shares -------------------------------------------------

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
