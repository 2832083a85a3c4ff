/*
 * Finds the user's configuration and state folders by reading an environment variable as UTF-8; a
 * missing or empty one raises std::runtime_error.
 */
#include "platform/UserFolders.hpp"

#include <stdexcept>

#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

std::string environmentFolder(const wchar_t* variable, const char* name) {
    const DWORD length = ::GetEnvironmentVariableW(variable, nullptr, 0);
    if (length == 0) throw std::runtime_error(std::string("The environment names no folder ") + name);
    std::wstring value(length, L'\0');
    // The first length counts the terminating null, this one does not: C:\A gives 5, then 4.
    const DWORD written = ::GetEnvironmentVariableW(variable, value.data(), length);
    if (written == 0 || written >= length) throw std::runtime_error(std::string("Cannot read ") + name);
    return win::utf8(value.data(), written);
}

}  // namespace

std::string userConfigFolder() { return environmentFolder(L"APPDATA", "%APPDATA%"); }

std::string userStateFolder() { return environmentFolder(L"LOCALAPPDATA", "%LOCALAPPDATA%"); }

}  // namespace platform
