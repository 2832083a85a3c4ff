#include "platform/ProgramVersion.hpp"

#include "VersionBlock.h"

namespace platform {

std::optional<VersionStrings> BuiltInVersion::read() const {
    VersionStrings strings;
    for (const auto& entry : versionblock::kStrings)
        strings[std::string("StringFileInfo\\") + versionblock::kBlock + "\\" + entry.key] = entry.value;
    return strings;
}

}  // namespace platform
