#include "platform/ProgramVersion.hpp"

#include "VersionBlock.h"

#ifdef _WIN32
#include "platform/windows/desktop/DesktopServices.hpp"
#endif

namespace platform {

std::optional<VersionStrings> BuiltInVersion::read() const {
#ifdef _WIN32
    // The VERSIONINFO that windres compiled from this same block into the program.
    return win::ResourceVersion().read();
#endif
    VersionStrings strings;
    for (const auto& entry : versionblock::kStrings)
        strings[std::string("StringFileInfo\\") + versionblock::kBlock + "\\" + entry.key] = entry.value;
    return strings;
}

}  // namespace platform
