#include "platform/TempFiles.hpp"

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

// Every handle of ours to a temporary file shares its deletion (the netCDF
// library's too, as scripts/build-windows builds it), so the file can be
// marked for deletion by its name while the main thread still writes through
// them; it goes with the last handle, when the process ends. Our own handle shares no deletion: while it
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
