/*
 * Loads the whole file into lines once, then answers each lookup by scanning those lines from the
 * top, so later changes on disk go unseen. Blanks are trimmed at lookup, not at load. A failed
 * open leaves no lines, and each lookup then ends at its fallback.
 */
#include "platform/ProfileFile.hpp"

#include <fstream>

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

ProfileFile::ProfileFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) m_lines.push_back(std::move(line));
    // A UTF-8 byte order mark would hide a "[" or ";" at the start of line one, since trim does
    // not remove it.
    if (!m_lines.empty() && m_lines.front().starts_with("\xEF\xBB\xBF")) m_lines.front().erase(0, 3);
}

std::string ProfileFile::readString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
    bool inSection = false;
    for (const std::string& raw : m_lines) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // The first section of that name is the one read.
            if (inSection) break;
            const auto close = line.find(']');
            // "[ Main ] x" has its bracket at 7, so six characters are taken and trimmed to
            // "Main". Without a closing bracket the rest of the line is the name.
            const auto name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            inSection = sameName(trim(name), section);
            continue;
        }
        if (!inSection) continue;
        const auto eq = line.find('=');
        if (!sameName(trim(line.substr(0, eq)), key)) continue;
        // A bare key without "=" counts as present and empty, so the fallback is not used.
        if (eq == std::string_view::npos) return {};
        std::string_view value = trim(line.substr(eq + 1));
        // The length test keeps a lone quote from serving as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::string(fallback);
}

}  // namespace platform
