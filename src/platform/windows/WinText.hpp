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

// The errno value that says what a Windows error code says (EIO when none does).
int errnoFor(DWORD error);

// Windows error codes with the system's own text (FormatMessageW), for codes
// that no errno value tells apart: "Permission denied" would misname a file
// that another program holds open. They compare equal to errnoFor's errc.
const std::error_category& systemCategory();

// A code with a C equivalent keeps it (and the C library's text); any other
// comes in systemCategory.
std::error_code errorFor(DWORD error);
inline std::error_code lastError() { return errorFor(::GetLastError()); }

// The handle a descriptor stands for; INVALID_HANDLE_VALUE when none.
HANDLE handleOf(int fd);

// The descriptor for a handle it now owns, opened with `access`, which the
// descriptor keeps for canWrite; raises std::system_error (and closes the
// handle) when the C runtime has no descriptor left.
int descriptorFor(HANDLE handle, DWORD access);

// Whether fd's handle was opened for writing, as descriptorFor was told.
// Raises std::system_error (EBADF) for a descriptor it did not make.
bool canWrite(int fd);

// Closes a descriptor of descriptorFor's and forgets its access.
void closeDescriptor(int fd);

}  // namespace platform::win
