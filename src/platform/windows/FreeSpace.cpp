/*
 * Asks Windows for the bytes the calling user may still write in a folder, an empty name standing
 * for the current one.
 */
#include "platform/FreeSpace.hpp"

#include "platform/windows/WinText.hpp"

namespace platform {

// Windows has no per-process file-size limit.
Room roomInFolder(const std::string& folder) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(win::wide(folder.empty() ? std::string(".") : folder).c_str(), &available, nullptr,
                               nullptr))
        throw std::system_error(win::lastError(), folder);
    Room room;
    room.available = available.QuadPart;
    return room;
}

}  // namespace platform
