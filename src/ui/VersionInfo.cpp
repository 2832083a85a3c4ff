#include "ui/VersionInfo.hpp"

#include "netcdf/RunTime.hpp"

namespace ui {

namespace {

constexpr std::string_view kStringBlock = "StringFileInfo\\080904E4\\";
constexpr std::size_t kMostValueChars = 255;

// The text up to and including the first ".", taken off the front of v; nothing when v has none.
std::string_view takeThroughDot(std::string_view& v) {
    const auto dot = v.find('.');
    if (dot == std::string_view::npos) return {};
    const auto head = v.substr(0, dot + 1);
    v.remove_prefix(dot + 1);
    return head;
}

}  // namespace

void VersionInfo::LoadVersionInfo(const platform::ProgramVersion& source) { m_buffer = source.read(); }

std::string VersionInfo::GetVersionValue(std::string_view key) const {
    if (!m_buffer) return {};
    const auto it = m_buffer->find(std::string(kStringBlock) + std::string(key));
    if (it == m_buffer->end()) return {};
    const std::string& value = it->second;
    // The value ends at its terminating zero, as the block stores it.
    return value.substr(0, std::min(value.find('\0'), kMostValueChars));
}

std::string VersionInfo::VersionText() const { return shortVersion(GetVersionValue("FileVersion")); }

void VersionInfo::FreeVersionInfo() { m_buffer.reset(); }

std::string shortVersion(std::string_view v) {
    std::string r(takeThroughDot(v));
    for (int i = 0; i < 2; ++i) {
        const auto dot = v.find('.');
        if (dot != std::string_view::npos) r += v.substr(0, dot);
        takeThroughDot(v);
    }
    if (!v.empty() && static_cast<unsigned char>(v.front()) > '0')
        r += static_cast<char>(netcdf::narrow<unsigned char>(static_cast<unsigned char>(v.front()) + 48));
    return r;
}

}  // namespace ui
