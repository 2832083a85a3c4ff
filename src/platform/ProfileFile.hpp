#pragma once
// Reads an INI file the way Windows reads its profile files: section and key
// names match without regard to ASCII letter case, and a value is the rest of
// its line as it stands (commas, semicolons and all), blanks trimmed and one
// pair of enclosing quotes removed. The file is never written.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ProfileFile {
public:
    // A missing or unreadable file reads as an empty one.
    explicit ProfileFile(const std::string& path);

    // The value of key in section; fallback when the section or the key is
    // missing. A key present with nothing after its "=" gives the empty text.
    std::string readString(std::string_view section, std::string_view key, std::string_view fallback) const;

private:
    std::vector<std::string> m_lines;
};

}  // namespace platform
