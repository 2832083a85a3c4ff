#pragma once
// What a grid, an update or a floating-point source is and where it lies,
// read from its header alone (and its checksum and signature files), so that a user learns
// it before anything is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/Checksum.hpp"
#include "grid/Signature.hpp"

namespace grid {

struct Description {
    std::string path;
    std::string kind;                      // "grid", "update" or "source"
    std::optional<std::string> version;    // the "source" text; nothing without one
    std::optional<double> west, east, south, north;  // as stored; nothing when not along side
    std::optional<int> nodesPerDegree;
    std::optional<std::int64_t> rows, columns;       // of its window in the global numbering
    std::optional<std::uint64_t> nodes;              // the values z holds
    std::string zType;                               // "short", "int", "float", "double", ...
    std::optional<double> zMin, zMax;                // z_range as stored
    std::optional<int> number;                       // an update's number, from its extension
    std::optional<std::string> follows;              // the grid version an update must follow
    ChecksumState checksum = ChecksumState::None;
    SignatureReport signature;  // of UPDATE.minisig, for every kind of file
    // A grid's: the last record of its history, or why it cannot be trusted;
    // nothing when it has none.
    std::optional<std::string> history;
};

// Reads the file's header (after the bounded check every named file passes)
// and describes it. A source has a floating-point z; an update a number in
// its extension or a window short of the globe; a grid covers the globe.
// Raises netcdf::Refusal with the reader's message for a file not of the
// layout (and for a variable of two or more dimensions), EnetCDFError and the
// others for a damaged or unreadable file.
// Its signature is checked against keys.
Description describeFile(const std::string& path, std::span<const PublicKey> keys = {});

// The description for people: a line with the path, then indented lines.
std::vector<std::string> describeLines(const Description& d);

// One JSON object (keys in a fixed order; null for what is not known).
std::string describeJson(const Description& d);

// The object for a file that could not be described: its path and its error.
std::string describeErrorJson(const std::string& path, const std::string& error);

// Text as a JSON string literal, quotes included; bytes that are not UTF-8
// become U+FFFD, so the output stays valid JSON whatever a path holds.
std::string jsonString(std::string_view text);

}  // namespace grid
