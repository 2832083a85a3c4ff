#include "platform/TempFiles.hpp"

#include <cstring>

#include "platform/TempFileSlots.hpp"
#include "platform/windows/TempFileRemoval.hpp"
#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

TempFileSlots<wchar_t> g_slots;

// Handle values are multiples of four and small in a program of a few open files.
constexpr std::uintptr_t kHandleValues = std::uintptr_t{1} << 16;

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Windows keeps a file that any handle holds without sharing its deletion,
// and the netCDF library holds the temporary file so: close every handle of
// ours to it first. The process ends right after, so nothing uses them again.
void removeFile(const wchar_t* path) {
    // Attributes alone: no sharing mode stands in the way.
    const HANDLE probe = ::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION target{};
    const bool known = ::GetFileInformationByHandle(probe, &target);
    ::CloseHandle(probe);
    if (!known) return;
    for (std::uintptr_t value = 4; value < kHandleValues; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (::GetFileType(handle) != FILE_TYPE_DISK) continue;
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(handle, &info) && sameFile(info, target)) ::CloseHandle(handle);
    }
    ::DeleteFileW(path);
}

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI removeTempFilesAndEnd(DWORD event) {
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
    if (!win::removeRegisteredTempFiles()) return FALSE;  // Windows ends the program as it would have
    // Ended as the default handler ends it, before the main thread finds its
    // handles gone.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

bool win::removeRegisteredTempFiles() noexcept { return g_slots.forEachName(removeFile); }

void installTempFileCleanup() {
    // Ctrl+C stays ignored where whoever started us asked for that.
    ::SetConsoleCtrlHandler(removeTempFilesAndEnd, TRUE);
}

TempFileRegistration::TempFileRegistration(const char* path) noexcept {
    const int bytes = static_cast<int>(std::strlen(path));
    const int chars = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, bytes, nullptr, 0);
    if (bytes == 0 || chars <= 0 || static_cast<std::size_t>(chars) >= TempFileSlots<wchar_t>::kPathChars) return;
    m_slot = g_slots.claim([&](wchar_t* slot) {
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, bytes, slot, chars);
        slot[chars] = L'\0';
    });
}

TempFileRegistration::~TempFileRegistration() {
    if (m_slot >= 0) g_slots.release(m_slot);
}

}  // namespace platform
