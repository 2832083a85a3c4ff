#pragma once
// The per-user folders of the system's usual places, for what the programs
// keep between runs. Neither is created here.

#include <string>

namespace platform {

// Settings the user writes: $XDG_CONFIG_HOME, else ~/.config; on Windows the
// roaming application data (%APPDATA%). Raises std::runtime_error when the
// system tells no such folder (no HOME).
std::string userConfigFolder();

// What a program remembers for itself: $XDG_STATE_HOME, else ~/.local/state;
// on Windows the local application data (%LOCALAPPDATA%). Raises as above.
std::string userStateFolder();

}  // namespace platform
