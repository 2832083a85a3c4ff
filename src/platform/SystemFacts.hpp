#pragma once
// What the operating system tells about itself and the machine.

#include <cstdint>
#include <string>

namespace platform {

// Platform ids of the Windows families; any other value is named by its own text.
inline constexpr std::uint32_t kPlatformWin9x = 1;
inline constexpr std::uint32_t kPlatformNT = 2;

struct SystemVersion {
    std::uint32_t platformId = 0;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    std::string servicePack;
    // A system outside the Windows families names itself: its name and its
    // build (kernel release), as it reports them. Empty on Windows.
    std::string systemName;
    std::string systemBuild;
};

class SystemFacts {
public:
    virtual ~SystemFacts() = default;
    virtual SystemVersion version() const = 0;
    // Bytes. 64 bits: a 32-bit count wraps on any machine with 4 GiB or more.
    virtual std::uint64_t totalPhysicalMemory() const = 0;
};

class HostSystemFacts final : public SystemFacts {
public:
    // Read once, when the program starts; later calls give the same facts.
    SystemVersion version() const override;
    std::uint64_t totalPhysicalMemory() const override;
};

}  // namespace platform
