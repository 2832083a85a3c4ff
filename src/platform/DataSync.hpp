#pragma once
// Puts a file's data on the disk.

namespace platform {

// fdatasync: returns once the file's written data has reached the disk,
// whichever descriptor wrote it. Raises std::system_error when it cannot.
void syncData(int fd);

}  // namespace platform
