#pragma once
// The program's own version information, loaded for a short while (the About
// box's creation) and read by key from its "080904E4" string block.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ProgramVersion.hpp"

namespace ui {

class VersionInfo {
public:
    // Empty when the program carries no version information.
    void LoadVersionInfo(const platform::ProgramVersion& source);
    // The value of key, at most 255 characters; empty when nothing is loaded,
    // the key is missing or its value is empty.
    std::string GetVersionValue(std::string_view key) const;
    // The short form of "FileVersion": 1.2.3.4 gives 1.23d.
    std::string VersionText() const;
    void FreeVersionInfo();

private:
    std::optional<platform::VersionStrings> m_buffer;
};

// "a.b.c.d" -> "a." b c, then the letter for d ("1" is "a" .. "9" is "i"; "0" adds nothing).
std::string shortVersion(std::string_view fileVersion);

}  // namespace ui
