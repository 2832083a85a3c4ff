#include "platform/FileLock.hpp"

#include <system_error>

#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

// Windows locks are mandatory: a lock over the data would stop the netCDF
// library's own reads and writes of the file through its other handle. Our
// programs agree on one byte far past any grid's end instead, which Windows
// lets a handle lock whatever the file's length.
constexpr DWORD kLockOffsetHigh = 0x7fff0000;

}  // namespace

// Exclusive on a handle that may write, shared on a read-only one, as on
// other systems. Windows locks belong to the handle: closing the netCDF
// library's own handle of the file leaves ours.
bool tryLockFile(int fd) {
    const HANDLE handle = win::handleOf(fd);
    const bool writes = win::canWrite(fd);
    OVERLAPPED where{};
    where.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY | (writes ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, 1, 0, &where))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
    throw std::system_error(win::errorFor(error));
}

}  // namespace platform
