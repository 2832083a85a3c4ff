/*
 * Creates a new temporary file beside a target under a random name, registers it and hands back
 * its descriptor and path.
 */
#include "grid/TemporaryFile.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "grid/Layout.hpp"

namespace grid {

platform::FileDescriptor claimTemporaryFile(const std::string& target, std::string_view kind, std::string& path,
                                            std::optional<platform::TempFileRegistration>& registration) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
        const std::string candidate = beside(target, ".talvo-" + std::string(kind) + "-" + hex + ".tmp");
        try {
            platform::FileDescriptor fd = platform::createExclusive(candidate);
            registration.emplace(candidate.c_str());
            path = candidate;
            return fd;
        } catch (const std::system_error& e) {
            // Only a name already taken leads to another draw, nine tries in all (0 to 8); other
            // errors pass on at once. path and registration are set only after a file was created.
            if (e.code() != std::errc::file_exists || attempt == 8) throw;
        }
    }
}

}  // namespace grid
