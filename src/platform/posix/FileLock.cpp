#include "platform/FileLock.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace platform {

bool tryLockFile(int fd) {
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0) throw std::system_error(errno, std::generic_category());
    // An open-file-description lock: flock is emulated by byte-range locks on
    // NFS, which need a descriptor open for writing, and a plain byte-range
    // lock would go with the first close of any descriptor of the file.
    struct flock lock {};
    lock.l_type = (mode & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EAGAIN || errno == EACCES) return false;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
}

}  // namespace platform
