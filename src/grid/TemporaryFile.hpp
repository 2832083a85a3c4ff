#pragma once
// The name a new file's bytes are written under before they go into place.

#include <optional>
#include <string>
#include <string_view>

#include "platform/TempFiles.hpp"
#include "platform/UserFile.hpp"

namespace grid {

// A fresh file beside target, ".talvo-KIND-TAG.tmp", created empty and
// exclusively so that removing it later never removes anything else. path is
// set and the file registered for removal on a signal only once the create has
// made it ours: a signal before then could remove another program's file.
// Raises std::system_error when no name can be claimed.
platform::FileDescriptor claimTemporaryFile(const std::string& target, std::string_view kind, std::string& path,
                                            std::optional<platform::TempFileRegistration>& registration);

}  // namespace grid
