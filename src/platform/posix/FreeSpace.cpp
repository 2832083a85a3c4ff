/*
 * Measures how much can be written in a folder: the bytes free on its file system, and the
 * process's own file-size limit where one is set.
 */
#include "platform/FreeSpace.hpp"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace platform {

Room roomInFolder(const std::string& folder) {
    struct statvfs fs {};
    const std::string path = folder.empty() ? std::string(".") : folder;
    while (::statvfs(path.c_str(), &fs) != 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), path);
    Room room;
    // f_bavail: what an unprivileged writer gets, the root reserve left out.
    room.available = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
    struct rlimit limit {};
    // Without a finite soft limit, or when the query fails, fileLimit keeps its default.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room.fileLimit = static_cast<std::uint64_t>(limit.rlim_cur);
    return room;
}

}  // namespace platform
