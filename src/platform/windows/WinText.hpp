#pragma once
// What every Windows piece of the platform layer shares: UTF-8 and UTF-16
// names, the system's error codes as errno values (so that messages read the
// same as on other systems), and the handle behind a C runtime descriptor.

#include <windows.h>

#include <string>
#include <system_error>

namespace platform::win {

// UTF-16 from UTF-8; raises std::system_error (EILSEQ) for bytes that are not UTF-8.
std::wstring wide(const std::string& utf8);

// UTF-8 from UTF-16.
std::string utf8(const wchar_t* text, std::size_t length);

// The errno value that says what a Windows error code says.
int errnoFor(DWORD error);

inline std::error_code errorFor(DWORD error) { return {errnoFor(error), std::generic_category()}; }
inline std::error_code lastError() { return errorFor(::GetLastError()); }

// The handle a descriptor stands for; INVALID_HANDLE_VALUE when none.
HANDLE handleOf(int fd);

// The descriptor for a handle it now owns; raises std::system_error (and
// closes the handle) when the C runtime has no descriptor left.
int descriptorFor(HANDLE handle, int flags);

}  // namespace platform::win
