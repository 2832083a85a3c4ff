#pragma once
// How much a new file may take in a folder, asked before it is written.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct Room {
    std::uint64_t available = 0;               // bytes the folder's file system gives this user
    std::optional<std::uint64_t> fileLimit;    // the largest file this process may write, when limited
};

// Raises std::system_error when the system cannot tell.
Room roomInFolder(const std::string& folder);

}  // namespace platform
