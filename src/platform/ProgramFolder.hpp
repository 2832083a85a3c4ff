#pragma once
// Where the running program lies: files installed beside it (the trusted
// keys) are found there, whatever the working folder.

#include <string>

namespace platform {

// The folder that holds the running program's executable, without a trailing
// separator. Raises std::system_error when the system does not tell.
std::string programFolder();

}  // namespace platform
