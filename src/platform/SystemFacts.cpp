/*
 * Answers from the Windows services on Windows and from uname and sysconf elsewhere. The version
 * is kept in a function static filled by the first call, while the memory size is asked anew each
 * time.
 */
#include "platform/SystemFacts.hpp"

#ifdef _WIN32
#include "platform/windows/desktop/DesktopServices.hpp"
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32
// GetVersionExA and the memory status, as the Windows program reads them.
SystemVersion HostSystemFacts::version() const {
    static const SystemVersion facts = win::WindowsSystemFacts().version();
    return facts;
}

std::uint64_t HostSystemFacts::totalPhysicalMemory() const { return win::WindowsSystemFacts().totalPhysicalMemory(); }
#else
namespace {

SystemVersion readVersion() {
    SystemVersion v;
    utsname name{};
    if (uname(&name) == 0) {
        v.systemName = name.sysname;
        v.systemBuild = name.release;
    }
    // Also covers a failed uname, so the system name is never empty here.
    if (v.systemName.empty()) v.systemName = "Unix";
    return v;
}

}  // namespace

SystemVersion HostSystemFacts::version() const {
    static const SystemVersion facts = readVersion();
    return facts;
}

std::uint64_t HostSystemFacts::totalPhysicalMemory() const {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying: 1048576 pages of 4096 bytes make 4294967296, which would wrap to
    // 0 in 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

#endif

}  // namespace platform
