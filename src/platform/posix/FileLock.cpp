#include "platform/posix/FileLock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace platform {

bool tryLockExclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
}

}  // namespace platform
