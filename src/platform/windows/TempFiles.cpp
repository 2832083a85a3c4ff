#include "platform/TempFiles.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/TempFileSlots.hpp"
#include "platform/windows/TempFileRemoval.hpp"
#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

TempFileSlots<wchar_t> g_slots;

// The console handler runs on a thread of its own, beside the main thread
// that claims and releases slots: it reads a slot only whole, never while the
// main thread rewrites it.
SRWLOCK g_slotsLock = SRWLOCK_INIT;

class SlotsHeld {
public:
    SlotsHeld() { ::AcquireSRWLockExclusive(&g_slotsLock); }
    ~SlotsHeld() { ::ReleaseSRWLockExclusive(&g_slotsLock); }
    SlotsHeld(const SlotsHeld&) = delete;
    SlotsHeld& operator=(const SlotsHeld&) = delete;
};

// Every handle of ours to a temporary file shares its deletion (the library's
// too, see __wrap__wopen), so the file can be marked for deletion by its name
// while the main thread still writes through them; it goes with the last
// handle, when the process ends. Our own handle shares no deletion: while it
// is open no rename can move the file to its final name, and once it is
// marked no rename can.
void markForDeletion(const wchar_t* path) {
    const HANDLE handle = ::CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;  // renamed into place already, or never made
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    ::CloseHandle(handle);
}

}  // namespace

bool win::removeRegisteredTempFiles() noexcept {
    const SlotsHeld hold;
    return g_slots.forEachName(markForDeletion);
}

BOOL WINAPI win::consoleEventHandler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    if (!removeRegisteredTempFiles()) return FALSE;  // Windows ends the program as it would have
    // TerminateProcess runs no atexit function: the code page goes back first.
    restoreConsoleCodePage();
    // Ended as the default handler ends it; the files go with the handles.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void installTempFileCleanup() {
    // Ctrl+C stays ignored where whoever started us asked for that.
    ::SetConsoleCtrlHandler(win::consoleEventHandler, TRUE);
}

TempFileRegistration::TempFileRegistration(const char* path) noexcept {
    const int bytes = static_cast<int>(std::strlen(path));
    const int chars = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, bytes, nullptr, 0);
    if (bytes == 0 || chars <= 0 || static_cast<std::size_t>(chars) >= TempFileSlots<wchar_t>::kPathChars) return;
    const SlotsHeld hold;
    m_slot = g_slots.claim([&](wchar_t* slot) {
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, bytes, slot, chars);
        slot[chars] = L'\0';
    });
}

TempFileRegistration::~TempFileRegistration() {
    if (m_slot < 0) return;
    const SlotsHeld hold;
    g_slots.release(m_slot);
}

}  // namespace platform

// The netCDF library opens its files with _wopen, whose handles share no
// deletion: the link sends its opens here (-Wl,--wrap=_wopen), which open as
// the C runtime does but share deletion too, so that the console handler can
// remove a file the library is writing. Anything but a binary open, and
// anything this does not know, goes to the C runtime's own _wopen.
extern "C" int __real__wopen(const wchar_t* path, int flags, ...);

extern "C" int __wrap__wopen(const wchar_t* path, int flags, ...) {
    int mode = 0;
    if (flags & _O_CREAT) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, int);
        va_end(rest);
    }
    constexpr int kKnown = _O_RDONLY | _O_WRONLY | _O_RDWR | _O_CREAT | _O_EXCL | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
    if ((flags & _O_BINARY) == 0 || (flags & ~kKnown) != 0) return __real__wopen(path, flags, mode);

    const DWORD access = (flags & _O_RDWR) ? GENERIC_READ | GENERIC_WRITE
                         : (flags & _O_WRONLY) ? GENERIC_WRITE
                                               : GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & (_O_CREAT | _O_EXCL)) == (_O_CREAT | _O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & (_O_CREAT | _O_TRUNC)) == (_O_CREAT | _O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & _O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & _O_TRUNC) disposition = TRUNCATE_EXISTING;
    const DWORD attributes = (flags & _O_CREAT) && !(mode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, (flags & _O_NOINHERIT) ? FALSE : TRUE};
    const HANDLE handle = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                        disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = platform::win::errnoFor(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags & (_O_RDONLY | _O_NOINHERIT));
    if (fd < 0) ::CloseHandle(handle);  // errno says why
    return fd;
}
