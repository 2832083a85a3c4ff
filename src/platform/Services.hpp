#pragma once
// The operating-system services the windows use, handed to them together so
// that tests can give them fakes.

#include "platform/Browser.hpp"
#include "platform/Pacing.hpp"
#include "platform/Pointer.hpp"
#include "platform/ProgramVersion.hpp"
#include "platform/SystemFacts.hpp"
#include "platform/UserSettings.hpp"
#include "platform/WindowLayering.hpp"

namespace platform {

struct Services {
    WindowLayering& layering;
    SystemFacts& system;
    Pointer& pointer;
    ProgramVersion& programVersion;
    Browser& browser;
    Pacing& pacing;
    UserSettings& settings;
};

// The real services of this system, for the program.
Services& hostServices();

}  // namespace platform
