/*
 * Wraps the Win32 calls behind the desktop program: window transparency, system version and
 * memory, version resources, links, the cursor and the pointer. Failed system calls come back as
 * false, zero, an empty optional or an unfilled record, not as exceptions. ResourceVersion::read
 * finds the running program's path and hands it to readVersionResource, which does the parsing.
 * The functions keep no state between calls.
 */
#include "platform/windows/desktop/DesktopServices.hpp"

#include <array>
#include <vector>

#include "platform/windows/WinText.hpp"

#include <shellapi.h>

namespace platform::win {

namespace {

using SetLayeredFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);

// Looked up at run time: older systems lack it, and then the window stays opaque.
SetLayeredFn setLayeredFunction() {
    // GetModuleHandleA adds no reference to the module, so there is nothing to release.
    const HMODULE user32 = ::GetModuleHandleA("user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<SetLayeredFn>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "SetLayeredWindowAttributes")));
}

std::string fromWide(const wchar_t* text) { return text ? utf8(text, ::wcslen(text)) : std::string(); }

}  // namespace

bool layeredWindowsOffered() { return setLayeredFunction() != nullptr; }

bool setLayeredAlpha(void* window, std::uint8_t alpha) {
    const SetLayeredFn setLayered = setLayeredFunction();
    const HWND hwnd = static_cast<HWND>(window);
    if (setLayered == nullptr || hwnd == nullptr) return false;
    const LONG style = ::GetWindowLongA(hwnd, GWL_EXSTYLE);
    // The style has to be set first, since SetLayeredWindowAttributes fails on a window that is
    // not layered. The other style bits are kept.
    if ((style & WS_EX_LAYERED) == 0) ::SetWindowLongA(hwnd, GWL_EXSTYLE, style | WS_EX_LAYERED);
    return setLayered(hwnd, 0, alpha, LWA_ALPHA) != 0;
}

SystemVersion WindowsSystemFacts::version() const {
    SystemVersion v;
    OSVERSIONINFOA info{};
    // Windows reads this size to tell which structure it was given, and the call fails without it.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Windows 8.1 and later report their own version only to a program whose
    // manifest names them (resources/windows/utf8.manifest does).
    if (!::GetVersionExA(&info)) return v;
#pragma GCC diagnostic pop
    v.platformId = info.dwPlatformId;
    v.majorVersion = info.dwMajorVersion;
    v.minorVersion = info.dwMinorVersion;
    v.buildNumber = info.dwBuildNumber;
    v.servicePack = info.szCSDVersion;
    return v;
}

// GlobalMemoryStatus counts in 32 bits on a 32-bit program and caps at 4 GiB;
// the Ex form counts every byte.
std::uint64_t WindowsSystemFacts::totalPhysicalMemory() const {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // Zero stands for an unknown amount; the about box then shows the unit without digits.
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

std::optional<VersionStrings> readVersionResource(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<char> data(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    // VerQueryValueW points this into data rather than copying, so data must outlive each use of
    // it and of value below.
    Translation* translations = nullptr;
    UINT bytes = 0;
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &bytes) ||
        bytes < sizeof(Translation))
        return std::nullopt;
    static constexpr std::array<const wchar_t*, 10> kKeys = {
        L"CompanyName",  L"FileDescription", L"FileVersion", L"InternalName",   L"LegalCopyright",
        L"LegalTrademarks", L"OriginalFilename", L"ProductName", L"ProductVersion", L"Comments"};
    VersionStrings strings;
    // The table's size is in bytes and an entry takes four, so 8 bytes mean two translations.
    for (UINT t = 0; t < bytes / sizeof(Translation); ++t) {
        wchar_t block[16];
        ::swprintf(block, 16, L"%04X%04X", translations[t].language, translations[t].codePage);
        for (const wchar_t* key : kKeys) {
            const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + key;
            wchar_t* value = nullptr;
            UINT length = 0;
            if (!::VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
                continue;
            // Without its terminator, when the resource counts it.
            while (length > 0 && value[length - 1] == L'\0') --length;
            // Skips only the leading backslash, so keys look like
            // StringFileInfo\040904B0\ProductName and strings in different languages stay apart.
            strings[fromWide(path.c_str() + 1)] = utf8(value, length);
        }
    }
    return strings;
}

std::optional<VersionStrings> ResourceVersion::read() const {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A path that does not fit is cut and reported as the buffer's full size, so a length of
    // MAX_PATH means an incomplete name.
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return readVersionResource(self);
}

bool ShellBrowser::open(const std::string& url) {
    std::wstring target;
    try {
        // wide throws for a link that is not UTF-8; the caller gets false instead, and nothing is
        // launched.
        target = wide(url);
    } catch (const std::system_error&) {
        return false;
    }
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Above 32 is success, as the function has always said it.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool showSystemCursor(const char* id) {
    // A null instance selects the system's predefined cursors. They are shared, so they must not
    // be destroyed here.
    const HCURSOR cursor = ::LoadCursorA(nullptr, id);
    if (cursor == nullptr) return false;
    ::SetCursor(cursor);
    return true;
}

bool pointerPosition(int& x, int& y) {
    POINT at{};
    // On failure x and y keep the values the caller gave them.
    if (!::GetCursorPos(&at)) return false;
    x = at.x;
    y = at.y;
    return true;
}

bool movePointer(int x, int y) { return ::SetCursorPos(x, y) != 0; }

}  // namespace platform::win
