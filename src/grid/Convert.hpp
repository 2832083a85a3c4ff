#pragma once
// The maintainer command: a floating-point grid window becomes a numbered
// integer update file beside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "grid/AtomicFile.hpp"
#include "grid/Host.hpp"
#include "grid/Inspect.hpp"

namespace grid {

// Where the finished update file is made durable, for tests to watch.
using ConvertSeams = AtomicFileSeams;

// Builds the update file for sourcePath and the number text. The result line
// shows the version with decimalSeparator (the user's own); the file itself
// always uses '.'. record's ZMin and ZMax end as the update's range.
//
// Refused (with a box) for a number text that is not plain decimal digits of
// 0 to 65535, a number above kLastUpdateNumber, a source not of the layout or
// too short for its own window, a window that no upgrade would apply (edges
// reversed or outside the globe, rows shorter than the window's columns), and
// a source with a variable of two or more dimensions; nothing is created then.
// The errors of the window arithmetic keep their place before that.
// The file is built under a temporary name beside the final one, synced, given
// the permissions of the file it replaces and renamed into place only when
// complete: on any failure an earlier file of the final name stays as it was,
// and the temporary file is removed. The host is busy from the opening of the
// source on.
Outcome BuildUpdateFile(Host& host, GridRecord& record, const std::string& sourcePath,
                        const std::string& numberText, char decimalSeparator, const ConvertSeams& seams = {});

// The update number: plain decimal digits (leading zeros allowed) of 0 to
// 65535; nothing for any other text.
std::optional<std::uint16_t> parseUpdateNumber(std::string_view text);

// A source node as the update stores it: rounded half to even; 0 for a value
// that is not a finite number or does not fit 16 bits; a value that rounds to
// 0 becomes 1 or -1 by its sign, so 0 marks exactly the values that were lost.
// Inline: it runs once per node.
inline std::int16_t toUpdateValue(float f) {
    // Exactly the values that round into 16 bits; NaN fails both tests.
    if (!(f >= -32768.5f && f < 32767.5f)) return 0;
    // Half to even by hand, whatever the process's rounding mode, and without
    // branches on the fraction: it is as good as random from node to node.
    const double d = f;
    const int t = static_cast<int>(d);  // toward zero
    const int below = t - (d < t);      // floor
    const double fraction = d - below;  // exact
    const int r = below + ((fraction > 0.5) | ((fraction == 0.5) & (below & 1)));
    if (r == 0) return f >= 0 ? 1 : -1;  // -0.0 counts as zero or more
    return static_cast<std::int16_t>(r);
}

}  // namespace grid
