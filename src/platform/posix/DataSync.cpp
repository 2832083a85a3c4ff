/*
 * Flushes a descriptor's data to storage, retrying after a signal and raising any other error.
 */
#include "platform/DataSync.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

void syncData(int fd) {
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
}

}  // namespace platform
