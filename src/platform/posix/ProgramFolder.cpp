#include "platform/ProgramFolder.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {

std::string programFolder() {
    // argv[0] may be a bare name found through PATH: the kernel's link names the file itself.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
