#pragma once
// What the console control handler does before it ends the program, on its
// own for the tests: Wine run without a terminal has no console to send the
// event through.

#include <windows.h>

namespace platform::win {

// Marks each registered file for deletion by its name. Nothing of the
// program's own is closed: the files go when the last handle to them does,
// which is when the process ends, while the program's other threads may go
// on writing through their handles. True when any file was registered.
bool removeRegisteredTempFiles() noexcept;

// The console control handler: for the events that end the program it
// removes the registered files, puts the console's code page back and ends
// the process as the default handler would (STATUS_CONTROL_C_EXIT).
BOOL WINAPI consoleEventHandler(DWORD event);

// Gives the console back the output code page it had before the program
// switched it to UTF-8; nothing when the program did not switch it.
void restoreConsoleCodePage() noexcept;

}  // namespace platform::win
