#include "platform/DataSync.hpp"

#include <system_error>

#include "platform/windows/WinText.hpp"

namespace platform {

void syncData(int fd) {
    const HANDLE handle = win::handleOf(fd);
    if (::FlushFileBuffers(handle)) return;
    DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // A read-only handle cannot flush: a writable one to the same file can,
        // and Windows flushes the file's data whichever handle wrote it.
        const HANDLE writable = ::ReOpenFile(handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        if (writable != INVALID_HANDLE_VALUE) {
            const bool flushed = ::FlushFileBuffers(writable);
            error = ::GetLastError();
            ::CloseHandle(writable);
            if (flushed) return;
        } else {
            error = ::GetLastError();
        }
    }
    throw std::system_error(win::errorFor(error));
}

}  // namespace platform
