/*
 * Holds the rules for the grid's variables, version text, resolution and file names. A grid's
 * version text is parsed to a long double, raised by 0.01 into a float and compared with an
 * update's version within a tolerance, which decides whether the update fits, is already applied
 * or is too new; a grid at the limit takes a separate path. Node counts come from the z length or,
 * failing that, the spacing. The functions share no mutable state, and malformed version text
 * raises ConversionError.
 */
#include "grid/Layout.hpp"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "grid/rArea.hpp"
#include "netcdf/RunTime.hpp"

namespace grid {

// The netCDF file must be in define mode with no variables yet: the z attributes below use kZ
// itself as the variable id, which holds only while ids follow the order of definition.
void defineLayoutVariables(int ncid, std::int32_t sideDim, std::int32_t xysizeDim, netcdf::TypeCode zType) {
    using namespace netcdf;
    // Indexed by the same constants as kVariableNames, so the order here must match theirs.
    const TypeCode types[] = {kNcDouble, kNcDouble, kNcShort, kNcDouble, kNcShort, zType};
    for (int v = kXRange; v <= kZ; ++v) {
        std::int32_t varid = 0;
        ncDefVar(ncid, ncName(kVariableNames[v]), types[v], 1, v == kZ ? &xysizeDim : &sideDim, varid);
        if (v <= kZRange) ncPutAttText(ncid, varid, ncName("units"), kUnits[v].size(), ncName(kUnits[v]));
    }
    const double one = 1.0, zero = 0.0;
    const long nodeOffset = 0;
    ncPutAttDouble(ncid, kZ, ncName("scale_factor"), kNcDouble, 1, &one);
    ncPutAttDouble(ncid, kZ, ncName("add_offset"), kNcDouble, 1, &zero);
    ncPutAttLong(ncid, kZ, ncName("node_offset"), kNcInt, 1, &nodeOffset);
}

// Update 7 gives (7 + 100) / 100 = 1.07; the division runs in long double and is rounded to float
// once.
float updateVersion(std::uint16_t number) {
    return static_cast<float>((static_cast<long double>(number) + 100.0L) / 100.0L);
}

std::string formatVersion(float version, char decimalSeparator) {
    // to_chars ignores the locale, so a user's comma never reaches a file.
    char buffer[64];
    // Even the largest float needs only 39 digits, a point, two decimals and a sign, so the buffer
    // cannot overflow.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(version), std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == '.') c = decimalSeparator;
    if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
    return text;
}

// Four characters hold a version below 10 whole, as "1.07"; 10.05 would be cut to "10.0".
std::string versionText(float version) { return formatVersion(version).substr(0, 4); }

// Spaces around the number are ignored, but the rest must be consumed to its end: blank text,
// "1.06x" and "1.06-" all raise ConversionError.
long double parseVersion(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    std::size_t last = text.find_last_not_of(' ');
    const std::string_view body = first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
    // Only a plain decimal: from_chars would also take "inf" and "nan".
    bool digits = false;
    for (char c : body) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            throw netcdf::ConversionError(text);
    }
    // from_chars takes no '+': drop one, but not in front of another sign.
    std::string_view number = body;
    if (number.size() > 1 && number.front() == '+' && number[1] != '-' && number[1] != '+') number.remove_prefix(1);
    long double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (!digits || result.ec != std::errc() || result.ptr != number.data() + number.size())
        throw netcdf::ConversionError(text);
#ifdef _WIN32
    // MinGW's from_chars reads a long double only to double precision: a
    // plain decimal is its digits over a power of ten, one rounding, as on Linux.
    if (number.find_first_of("eE") == std::string_view::npos) {
        // Eighteen digits fit in 64 bits. For "1.06" this gathers 106 with two decimals, then
        // divides by 100; the sign is skipped here and put back at the return. With more digits,
        // count passes 18 and the from_chars value is used instead.
        std::uint64_t digitsValue = 0;
        int decimals = 0, count = 0;
        bool afterPoint = false;
        for (const char c : number) {
            if (c == '.') {
                afterPoint = true;
            } else if (c >= '0' && c <= '9' && ++count <= 18) {
                digitsValue = digitsValue * 10 + static_cast<std::uint64_t>(c - '0');
                decimals += afterPoint ? 1 : 0;
            }
        }
        if (count <= 18) {
            long double scale = 1;
            for (int i = 0; i < decimals; ++i) scale *= 10;
            const long double exact = static_cast<long double>(digitsValue) / scale;
            return number.front() == '-' ? -exact : exact;
        }
    }
#endif
    return value;
}

float nextVersion(std::string_view gridVersion) {
    return static_cast<float>(parseVersion(gridVersion) + 0.01L);
}

// Updates lie 0.01 apart, so a tolerance of 0.0001 absorbs float error without confusing
// neighbours. For a grid at 1.06, update 1.07 fits, 1.06 is already applied and 1.08 is too new.
VersionFit compareVersion(long double update, float next) {
    // The float sum lies a little off the decimal: 1.06 + 0.01 is 1.0700000525.
    const long double distance = update - static_cast<long double>(next);
    if (std::fabs(distance) <= 0.0001L) return VersionFit::Fits;
    return distance < 0 ? VersionFit::AlreadyApplied : VersionFit::TooNew;
}

bool atVersionLimit(long double version) { return version >= kVersionLimit - 0.0001L; }

VersionFit fitUpdate(std::string_view gridVersion, long double update) {
    const float next = nextVersion(gridVersion);
    const long double grid = parseVersion(gridVersion);
    // At the limit the next version plays no part: an update is either clearly below the grid's
    // own version or past the limit.
    if (atVersionLimit(grid)) return update < grid - 0.0001L ? VersionFit::AlreadyApplied : VersionFit::PastLimit;
    return compareVersion(update, next);
}

std::string versionLimitMessage(std::string_view gridVersion) {
    return "Grid version " + std::string(gridVersion) + " cannot go further: no update can follow it";
}

// An exact z length wins: 65341 values are 361 * 181, so n is 1. A length that matches no n from 1
// to 255 falls through to the spacing.
std::optional<int> gridNodesPerDegree(std::optional<std::size_t> zLength, double spacing) {
    if (zLength) {
        for (std::uint64_t n = 1; n <= 255; ++n)
            if ((360 * n + 1) * (180 * n + 1) == *zLength) return static_cast<int>(n);
    }
    // A spacing stored through a 32-bit float lies up to a few parts in 10^8
    // off 1 / n, on either side: truncating 1 / spacing would lose a node.
    if (!(spacing > 0)) return std::nullopt;
    const long double perDegree = 1.0L / spacing;
    const long double n = std::nearbyint(perDegree);
    // The tolerance grows with n. One sixtieth stored as a float gives about 59.999997, which
    // rounds to 60 and is off by far less than the 0.00006 allowed.
    if (n < 1 || n > 255 || std::fabs(perDegree - n) > n * 1e-6L) return std::nullopt;
    return static_cast<int>(n);
}

std::uint8_t windowNodesPerDegree(double spacing) {
    if (const auto n = gridNodesPerDegree(std::nullopt, spacing)) return static_cast<std::uint8_t>(*n);
    return CellsPerDegree(spacing);
}

// Returns the position of the last dot, or npos when that dot belongs to a folder, as in
// "data.d/grid".
std::size_t extensionStart(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return dot;
#ifdef _WIN32
    const std::size_t separator = path.find_last_of("/\\:");
#else
    const std::size_t separator = path.rfind('/');
#endif
    if (separator != std::string_view::npos && separator > dot) return std::string_view::npos;
    return dot;
}

std::optional<std::int16_t> updateNumberFromPath(std::string_view path) {
    const std::size_t dot = extensionStart(path);
    if (dot == std::string_view::npos) return std::nullopt;
    // At most three characters are looked at, so anything after them is ignored: ".007" and
    // ".007x" both give 7.
    std::string_view digits = path.substr(dot + 1, 3);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The first character is tested for a digit because from_chars accepts a minus itself, which
    // would let "+-1" through after the sign was removed.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        return std::nullopt;
    return static_cast<std::int16_t>(negative ? -value : value);  // three digits always fit
}

// Replaces the extension, so "grid.nc" with number 7 becomes "grid.007"; a path without one has
// npos as dot, keeps its whole text and gains the extension.
std::string updateFileName(std::string_view sourcePath, std::uint16_t number) {
    const std::size_t dot = extensionStart(sourcePath);
    std::string name(sourcePath.substr(0, dot));
    char extension[16];
    std::snprintf(extension, sizeof extension, ".%03u", static_cast<unsigned>(number));
    return name + extension;
}

}  // namespace grid

namespace grid {

namespace {
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif
}  // namespace

std::string parentFolder(std::string_view path) {
    const std::size_t at = path.find_last_of(kSeparators);
    if (at == std::string_view::npos) return {};
    // For a file directly under the root the separator itself is kept, so "/grid.nc" gives "/" and
    // not an empty string, which stands for a path with no folder.
    return std::string(path.substr(0, at == 0 ? 1 : at));
}

std::string lastPart(std::string_view path) {
    const std::size_t at = path.find_last_of(kSeparators);
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Keeps the path's own separator, so the new name lands in the same folder; a bare file name
// yields just name.
std::string beside(std::string_view path, std::string_view name) {
    const std::size_t at = path.find_last_of(kSeparators);
    if (at == std::string_view::npos) return std::string(name);
    return std::string(path.substr(0, at + 1)) + std::string(name);
}

}  // namespace grid
