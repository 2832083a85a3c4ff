#pragma once
// The maintainer command: a floating-point grid window becomes a numbered
// integer update file beside it.

#include <string>

#include "grid/Host.hpp"
#include "grid/Inspect.hpp"

namespace grid {

// Builds the update file for sourcePath and the number text. The result line
// shows the version with decimalSeparator (the user's own); the file itself
// always uses '.'. record's ZMin and ZMax end as the update's range.
Outcome BuildUpdateFile(Host& host, GridRecord& record, const std::string& sourcePath,
                        const std::string& numberText, char decimalSeparator);

}  // namespace grid
