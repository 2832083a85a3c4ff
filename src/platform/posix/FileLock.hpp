#pragma once
// Advisory locks between programs that write the same file.

namespace platform {

// Takes an exclusive lock on the open file without waiting. True when taken
// (it lasts until the descriptor is closed), false when another open of the
// file holds one. Raises std::system_error when the system cannot lock it.
bool tryLockExclusive(int fd);

}  // namespace platform
