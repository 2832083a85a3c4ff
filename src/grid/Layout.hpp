#pragma once
// The one-dimensional grid layout shared by the user's grid, update files and
// floating-point source windows; version numbers and update file names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netcdf/pasNetCDF.hpp"

namespace grid {

// Variables are addressed by id, never by name.
inline constexpr int kXRange = 0;
inline constexpr int kYRange = 1;
inline constexpr int kZRange = 2;
inline constexpr int kSpacing = 3;
inline constexpr int kDimension = 4;
inline constexpr int kZ = 5;

inline constexpr std::string_view kSideName = "side";
inline constexpr std::string_view kXYSizeName = "xysize";
inline constexpr std::string_view kVariableNames[] = {"x_range", "y_range", "z_range", "spacing", "dimension", "z"};
inline constexpr std::string_view kUnits[] = {"user_x_unit", "user_y_unit", "user_z_unit"};
inline constexpr std::string_view kTitleName = "title";
inline constexpr std::string_view kSourceName = "source";

// Only its length matters: an update's title is that many characters.
inline constexpr std::string_view GridName = "TALVO One Minute Grid";

// z_range sentinels: the lowest starts above the highest.
inline constexpr std::int16_t kZMinStart = 9999;
inline constexpr std::int16_t kZMaxStart = -9999;

// Negative values are depths and lower the lowest; values of zero or more
// are heights and raise the highest. A value never takes part on the other side.
inline void widenRange(std::int16_t value, std::int16_t& zmin, std::int16_t& zmax) {
    if (value < 0) {
        if (value < zmin) zmin = value;
    } else if (value > zmax) {
        zmax = value;
    }
}

// Defines the six variables with their attributes, in the order that gives
// them their ids, on a dataset in define mode; z is of type zType.
void defineLayoutVariables(int ncid, std::int32_t sideDim, std::int32_t xysizeDim, netcdf::TypeCode zType);

// Update number N stands for version (N + 100) / 100, held as a 32-bit float.
float updateVersion(std::uint16_t number);

// "%4.2f" with the given decimal separator, whatever the process locale.
std::string formatVersion(float version, char decimalSeparator = '.');

// What "source" holds: the first four characters of formatVersion with '.'.
std::string versionText(float version);

// A version text read as a number with '.' as separator; leading and trailing
// blanks allowed. Raises ConversionError for anything else.
long double parseVersion(std::string_view text);

// The version that follows a grid whose "source" reads gridVersion: that
// number plus 0.01, the sum held as a 32-bit float. Raises ConversionError.
float nextVersion(std::string_view gridVersion);

enum class VersionFit {
    Fits,            // within 0.0001 of the next version
    AlreadyApplied,  // below it
    TooNew,          // above it: an update in between is missing
    PastLimit,       // the grid is at the version limit and the update not below it
};

// Where an update's version, read in extended precision, stands to the next version.
VersionFit compareVersion(long double update, float next);

// From 10.00 on, the four characters of "source" no longer tell a version from
// its neighbours (update numbers 900 to 909 are all "10.0"): the highest
// update number whose version has a text of its own, and the first version
// after which the chain cannot go on.
inline constexpr std::uint16_t kLastUpdateNumber = 899;
inline constexpr long double kVersionLimit = 10.0L;

// True for a version read from "source" at or past the limit.
bool atVersionLimit(long double version);

// Where an update stands to a grid whose "source" reads gridVersion. Below the
// limit this is compareVersion with the next version. At the limit the text
// cannot tell which update the grid holds: only an update below the grid's own
// version is known to be applied; any other is PastLimit. Raises ConversionError.
VersionFit fitUpdate(std::string_view gridVersion, long double update);

// The refusal of an upgrade of a grid at the version limit.
std::string versionLimitMessage(std::string_view gridVersion);

// Nodes per degree of the user's grid, from its geometry: the n whose global
// layout of (360n + 1) x (180n + 1) nodes its z holds (zLength). When z holds
// no such count, 1 / spacing when that lies within a float's rounding of a
// whole n of 1 to 255. Nothing otherwise.
std::optional<int> gridNodesPerDegree(std::optional<std::size_t> zLength, double spacing);

// Nodes per degree of an update from its stored spacing: by the grid's rule when the spacing lies within a float's
// rounding of a whole 1 / n, so that a grid and an update storing the same
// spacing agree; 1 / spacing cut toward zero otherwise (CellsPerDegree, with
// its errors).
std::uint8_t windowNodesPerDegree(double spacing);

// The update number in a path's extension: up to three characters after the
// dot must read as an integer that fits 16 bits signed. Nothing otherwise.
std::optional<std::int16_t> updateNumberFromPath(std::string_view path);

// Names split as the system reads them ('/', and on Windows '\\' too), with
// no conversion of the UTF-8 text: the folder of path ("" when it names none)
// and path's last part; beside(path, name) names a file in path's folder.
std::string parentFolder(std::string_view path);
std::string lastPart(std::string_view path);
std::string beside(std::string_view path, std::string_view name);

// The source path with its extension replaced (or, without one, completed)
// by "." and the number as "%3.3d".
std::string updateFileName(std::string_view sourcePath, std::uint16_t number);

// Where a path's extension starts (its last dot after the last separator), or npos.
std::size_t extensionStart(std::string_view path);

}  // namespace grid
