#include "platform/UserFolders.hpp"

#include <cstdlib>
#include <stdexcept>

namespace platform {

namespace {

// XDG base directories must be absolute: a relative one is ignored.
std::string xdgFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        throw std::runtime_error(std::string("Neither ") + variable + " nor HOME names a folder");
    return std::string(home) + "/" + underHome;
}

}  // namespace

std::string userConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string userStateFolder() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace platform
