#pragma once
// What the console control handler does before it ends the program, on its
// own for the test: Wine run without a terminal has no console to send the
// event through.

namespace platform::win {

// Closes this process's handles to each registered file and removes it.
// True when any file was registered. The handles are gone afterwards: the
// caller ends the process.
bool removeRegisteredTempFiles() noexcept;

}  // namespace platform::win
