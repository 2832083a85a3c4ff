#pragma once
// The Windows services of the desktop program, free of Qt so that they build
// and run (under Wine too) without it. The Qt-facing classes of
// src/platform hand their windows and points to these on Windows.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Browser.hpp"
#include "platform/ProgramVersion.hpp"
#include "platform/SystemFacts.hpp"

namespace platform::win {

// SetLayeredWindowAttributes, looked up in user32.dll at run time: true when
// this Windows has it.
bool layeredWindowsOffered();

// Makes the window (an HWND) layered and gives it the alpha, 0 invisible ..
// 255 opaque. False when the system offers no layered windows.
bool setLayeredAlpha(void* window, std::uint8_t alpha);

// GetVersionExA, with the service pack's text, and GlobalMemoryStatusEx.
class WindowsSystemFacts final : public SystemFacts {
public:
    SystemVersion version() const override;
    std::uint64_t totalPhysicalMemory() const override;
};

// The program's own VERSIONINFO resource, read from its file with
// GetFileVersionInfo: the strings of every block its translation table names.
class ResourceVersion final : public ProgramVersion {
public:
    std::optional<VersionStrings> read() const override;
};

// The version strings of a file, or nothing when it carries no VERSIONINFO.
std::optional<VersionStrings> readVersionResource(const std::wstring& file);

// ShellExecuteW "open": the user's browser for the link.
class ShellBrowser final : public Browser {
public:
    bool open(const std::string& url) override;
};

// The screen cursor: one of the system's own (IDC_ARROW, IDC_WAIT ... as
// LoadCursorA takes them), set now; false when the system has none of that id.
bool showSystemCursor(const char* id);

// The pointer's screen position, and moving it.
bool pointerPosition(int& x, int& y);
bool movePointer(int x, int y);

}  // namespace platform::win
