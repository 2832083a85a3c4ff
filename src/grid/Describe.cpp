/*
 * Turns the header of a netCDF file into a Description and writes that as text lines or as JSON.
 * describeFile checks the layout, reads the edges, ranges and node count, and settles the kind,
 * which decides what else is filled in: history for a grid, number and predecessor for an update.
 * It then lets go of the dataset and opens the path again for the checksum and signature. The
 * writers work from the Description alone, so a value that could not be read stays an empty
 * optional until they show it as "?" or null.
 */
#include "grid/Describe.hpp"
#include "grid/History.hpp"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <iterator>

#include "grid/Inspect.hpp"
#include "grid/Layout.hpp"
#include "grid/rArea.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/RunTime.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/rCDF.hpp"

namespace grid {

using namespace netcdf;

namespace {

// The type code is the index, so the names must stay in the order of the netCDF codes. A code past
// the table, such as 12, is shown as "type 12".
std::string typeName(TypeCode type) {
    static constexpr const char* kNames[] = {"no type", "byte", "char", "short", "int", "float", "double",
                                             "ubyte", "ushort", "uint", "int64", "uint64"};
    return type < std::size(kNames) ? kNames[type] : "type " + std::to_string(type);
}

// Counts along the first dimension alone. That is the whole count for the one-dimensional
// variables described here; a variable the file lacks gives nothing, not 0.
std::optional<std::uint64_t> valueCount(const tCDF& cdf, int varid) {
    if (varid >= cdf.VarCount) return std::nullopt;
    const std::int32_t dim = cdf.Variables[static_cast<std::size_t>(varid)].FirstDimId;
    if (dim < 0 || dim >= cdf.DimCount) return 1;  // a scalar
    return cdf.Dimensions[static_cast<std::size_t>(dim)].Length;
}

// Asked before the attribute is read as text, so that one that is missing or of a numeric type
// leaves the version empty.
bool hasGlobalText(const tCDF& cdf, std::string_view name) {
    for (const auto& att : cdf.Attributes)
        if (toString(att.Name) == name && att.AttType == kNcChar) return true;
    return false;
}

// Both elements of a variable along side, as doubles; nothing otherwise.
bool readPair(const tCDF& cdf, int varid, std::optional<double>& first, std::optional<double>& second) {
    // The test comes before the reads, and both results are set after both reads, so a pair is
    // either filled whole or left as it was.
    if (!cdf.runsAlongFirstDimension(varid)) return false;
    double a = 0, b = 0;
    ncGetVar1Double(cdf.DatasetId, varid, 0, a);
    ncGetVar1Double(cdf.DatasetId, varid, 1, b);
    first = a;
    second = b;
    return true;
}

// to_chars gives the shortest text that reads back as the same double, with a point in any locale:
// 0.1 stays "0.1". The longest such text has 24 characters, so the buffer is large enough.
std::string number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// JSON has no form for NaN or an infinity, so those become null, just as a missing value does.
template <class T>
std::string jsonValue(const std::optional<T>& value) {
    if (!value) return "null";
    if constexpr (std::is_same_v<T, std::string>)
        return jsonString(*value);
    else if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(*value) ? number(*value) : "null";
    else
        return std::to_string(*value);
}

// The counterpart for people: a missing value is "?", and a NaN or infinity is shown as to_chars
// spells it.
template <class T>
std::string shown(const std::optional<T>& value) {
    if (!value) return "?";
    if constexpr (std::is_same_v<T, std::string>)
        return *value;
    else if constexpr (std::is_floating_point_v<T>)
        return number(*value);
    else
        return std::to_string(*value);
}

// Where a window file lies in the global numbering, as an upgrade works it
// out; nothing when its edges or spacing give none.
void placeWindow(const tCDF& cdf, Description& d) {
    // All three variables are needed for a window. Without them the rows, columns and nodes per
    // degree stay empty.
    if (!cdf.runsAlongFirstDimension(kXRange) || !cdf.runsAlongFirstDimension(kYRange) || cdf.VarCount <= kSpacing)
        return;
    try {
        std::int16_t west = 0, east = 0, south = 0, north = 0;
        ncGetVar1Short(cdf.DatasetId, kXRange, 0, west);
        ncGetVar1Short(cdf.DatasetId, kXRange, 1, east);
        ncGetVar1Short(cdf.DatasetId, kYRange, 0, south);
        ncGetVar1Short(cdf.DatasetId, kYRange, 1, north);
        double spacing = 0;
        ncGetVar1Double(cdf.DatasetId, kSpacing, 0, spacing);
        const tAreaDefObj area(0, west, south, east, north);
        // The fields are set after this call, so if it throws, none of them holds half a result.
        const CellWindow window = cellWindow(area, spacing);
        d.nodesPerDegree = window.CellsPerDegree;
        // First and last are both inside the window, hence the 1: rows 10 to 19 are 10 rows. A
        // last row before the first means no row at all, and the field is left empty rather than 0
        // or negative.
        if (window.LastRow >= window.FirstRow) d.rows = window.LastRow - window.FirstRow + 1;
        if (window.LastCol >= window.FirstCol) d.columns = window.LastCol - window.FirstCol + 1;
    } catch (const std::runtime_error&) {
        // Edges or spacing that no upgrade would take: shown as they are stored, without a window.
    }
}

}  // namespace

// The steps depend on one another: the layout is checked before variables are read by their fixed
// numbers, the node count and spacing come before the kind, and the kind comes before the fields
// that belong to it.
Description describeFile(const std::string& path, std::span<const PublicKey> keys) {
    tCDF cdf(path, false);
    if (const auto why = layoutMismatch(cdf, kNotGridFile)) {
        // The reason is already held in why, so the dataset can be released before the refusal
        // leaves.
        cdf.release();
        throw Refusal(*why);
    }
    Description d;
    d.path = path;
    const int id = cdf.DatasetId;
    if (hasGlobalText(cdf, kSourceName)) {
        NcName text{};
        ncGetAttText(id, kNcGlobal, ncName(kSourceName), text);
        d.version = toString(text);
    }
    readPair(cdf, kXRange, d.west, d.east);
    readPair(cdf, kYRange, d.south, d.north);
    readPair(cdf, kZRange, d.zMin, d.zMax);
    d.nodes = valueCount(cdf, kZ);
    const TypeCode zType = cdf.VarCount > kZ ? cdf.Variables[kZ].VarType : 0;
    d.zType = cdf.VarCount > kZ ? typeName(zType) : "none";

    double spacing = 0;
    // Without a spacing variable the value stays 0, and gridNodesPerDegree is left to judge that
    // along with the node count.
    if (cdf.VarCount > kSpacing) ncGetVar1Double(id, kSpacing, 0, spacing);
    const auto globalN = gridNodesPerDegree(d.nodes, spacing);
    // A whole globe has a node at both ends of each axis. With 60 nodes per degree that is 21601
    // columns times 10801 rows, 233312401 values. The first factor is widened to 64 bits because
    // the product at 240 per degree, 3732609601, no longer fits an int.
    const bool globe = globalN && d.nodes == std::uint64_t(360 * *globalN + 1) * (180 * *globalN + 1);
    const auto numbered = updateNumberFromPath(path);
    // The order matters. A floating-point z makes a source whatever its size or name; then a whole
    // globe counts as a grid unless its path carries an update number; whatever is left is an
    // update.
    if (zType == kNcFloat || zType == kNcDouble)
        d.kind = "source";
    else if (globe && !numbered)
        d.kind = "grid";
    else
        d.kind = "update";

    if (d.kind == "grid") {
        d.nodesPerDegree = *globalN;
        d.rows = 180 * *globalN + 1;
        d.columns = 360 * *globalN + 1;
        // The version is cut at its first NUL, as the stored text may carry one; find gives npos
        // without one, and substr then keeps it all. A grid with no version asks for its history
        // with an empty text.
        const std::string version = d.version ? d.version->substr(0, d.version->find('\0')) : std::string();
        if (const GridHistory history = readHistory(path, version); history.exists) d.history = historyStatus(history);
    } else {
        placeWindow(cdf, d);
    }
    if (d.kind == "update") {
        if (numbered) d.number = *numbered;
        if (d.version) {
            try {
                const long double version = parseVersion(*d.version);
                // An update follows the version one hundredth below its own: 2.05 gives the text
                // for 2.04. The subtraction is done in long double and narrowed to float
                // afterwards for versionText.
                d.follows = versionText(static_cast<float>(version - 0.01L));
            } catch (const ConversionError&) {
                // A version text that is not a number follows nothing.
            }
        }
    }
    // The last read through id is behind us. What follows needs the bytes of the file, not the
    // dataset.
    cdf.release();
    // Its bytes are read once, and only when a checksum file or a trusted key is to be checked against them.
    const platform::UserFile file = netcdf::openNamedFile(path);
    // file owns the descriptor, so it has to outlive this call.
    const UpdateBytes bytes = examineUpdateBytes(path, file.fd.get(), keys);
    d.checksum = bytes.checksum;
    d.signature = bytes.signature;
    return d;
}

namespace {

// The tests go from the least known to the most. The key ID and comment are used once the
// signature is known to be present and undamaged, and verified and failure are dereferenced for a
// trusted key alone. A report marked trusted must therefore have verified set, and failure too
// when that is false.
std::string signatureText(const SignatureReport& s) {
    if (!s.present) return "none";
    if (s.damage) return "damaged: " + *s.damage;
    std::string text = "key ID " + s.keyId + (s.prehashed ? "" : " (legacy form)") + ", trusted comment \"" +
                       printableComment(s.trustedComment) + "\", ";
    if (!s.trusted) return text + "not verified (not a trusted key)";
    return text + (*s.verified ? "verified, trusted key" : "does not verify: " + *s.failure);
}

// A plain bool converts to a set optional and so gives true or false; null comes from an empty
// one, such as verified when no check was made.
std::string jsonBool(std::optional<bool> value) { return value ? (*value ? "true" : "false") : "null"; }

// Three shapes: null without a signature, an object with just "error" for a damaged one, and the
// full object otherwise. The comment goes in as stored, since jsonString escapes it.
std::string signatureJson(const SignatureReport& s) {
    if (!s.present) return "null";
    if (s.damage) return "{\"error\": " + jsonString(*s.damage) + "}";
    return "{\"key_id\": " + jsonString(s.keyId) + ", \"prehashed\": " + jsonBool(s.prehashed) +
           ", \"trusted_comment\": " + jsonString(s.trustedComment) + ", \"trusted\": " + jsonBool(s.trusted) +
           ", \"verified\": " + jsonBool(s.verified) + "}";
}

}  // namespace

std::vector<std::string> describeLines(const Description& d) {
    std::vector<std::string> lines{d.path};
    std::string kind = d.kind == "grid"     ? "a grid of the whole globe"
                       : d.kind == "source" ? "a floating-point source window"
                                            : "an update window";
    // The number and the predecessor are left out when unknown, instead of being shown as "?" like
    // the fields below.
    if (d.kind == "update") {
        if (d.number) kind += ", number " + std::to_string(*d.number);
        if (d.follows) kind += ", follows version " + *d.follows;
    }
    lines.push_back("  kind: " + kind);
    lines.push_back("  version: " + shown(d.version));
    lines.push_back("  edges: west " + shown(d.west) + ", east " + shown(d.east) + ", south " + shown(d.south) +
                    ", north " + shown(d.north) + " degrees");
    lines.push_back("  nodes: " + shown(d.nodesPerDegree) + " per degree, " + shown(d.rows) + " rows of " +
                    shown(d.columns) + " columns, " + shown(d.nodes) + " values in z");
    lines.push_back("  z: " + d.zType + ", stored range " + shown(d.zMin) + " to " + shown(d.zMax));
    lines.push_back("  checksum: " + std::string(checksumStateName(d.checksum)));
    lines.push_back("  signature: " + signatureText(d.signature));
    if (d.kind == "grid") lines.push_back("  history: " + d.history.value_or("none"));
    return lines;
}

// A reader must expect keys that depend on the kind: number and follows appear for an update,
// history for a grid. Within their kind they are present even when null.
std::string describeJson(const Description& d) {
    std::string json = "{\"path\": " + jsonString(d.path) + ", \"kind\": " + jsonString(d.kind) +
                       ", \"version\": " + jsonValue(d.version) + ", \"west\": " + jsonValue(d.west) +
                       ", \"east\": " + jsonValue(d.east) + ", \"south\": " + jsonValue(d.south) +
                       ", \"north\": " + jsonValue(d.north) + ", \"nodes_per_degree\": " +
                       jsonValue(d.nodesPerDegree) + ", \"rows\": " + jsonValue(d.rows) +
                       ", \"columns\": " + jsonValue(d.columns) + ", \"nodes\": " + jsonValue(d.nodes) +
                       ", \"z_type\": " + jsonString(d.zType) + ", \"z_min\": " + jsonValue(d.zMin) +
                       ", \"z_max\": " + jsonValue(d.zMax);
    if (d.kind == "update") json += ", \"number\": " + jsonValue(d.number) + ", \"follows\": " + jsonValue(d.follows);
    if (d.kind == "grid") json += ", \"history\": " + jsonValue(d.history);
    json += ", \"checksum\": " + jsonString(checksumStateName(d.checksum)) +
            ", \"signature\": " + signatureJson(d.signature) + "}";
    return json;
}

std::string describeErrorJson(const std::string& path, const std::string& error) {
    return "{\"path\": " + jsonString(path) + ", \"error\": " + jsonString(error) + "}";
}

// Each branch moves i on by the bytes it has used, one or a whole sequence, which is why the loop
// head has no step.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole, shortest UTF-8 sequence passes; anything else is one U+FFFD per byte.
            std::size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
            // Lead bytes above 0xf4 fell into the three-byte case of the line before and are put
            // right here. 0x80 to 0xc1 already gave 0: continuation bytes, and leads that could
            // just begin an overlong form.
            if (c > 0xf4) length = 0;
            // The length is tested first, so a sequence cut off by the end of the text is not read
            // past it.
            bool whole = length > 0 && i + length <= text.size();
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (whole && length >= 3) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) || (c == 0xf0 && second < 0x90) ||
                    (c == 0xf4 && second >= 0x90))
                    whole = false;  // overlong, a surrogate, or beyond U+10FFFF
            }
            if (whole) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                // One byte is passed over, not the claimed length, so the bytes after it are
                // judged anew. E2 82 41 gives two U+FFFD and then "A", and the letter is not lost.
                out += "\xef\xbf\xbd";
                ++i;
            }
        }
    }
    return out + "\"";
}

}  // namespace grid
