#include "platform/ProgramFolder.hpp"

#include <string>
#include <system_error>

#include "platform/windows/WinText.hpp"

namespace platform {

std::string programFolder() {
    // MAX_PATH is no limit for a program started by its long name: grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) throw std::system_error(win::lastError(), "GetModuleFileNameW");
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos) path.resize(separator);
    return win::utf8(path.data(), path.size());
}

}  // namespace platform
