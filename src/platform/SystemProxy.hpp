#pragma once
// The proxy the system's own settings name for a URL, for the feed's transfers.
// The usual environment variables (http_proxy, https_proxy, no_proxy) come
// first and are read by the transfer library itself; this is what applies
// when none of them is set.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Proxy {
    std::string address;  // host:port, or scheme://host:port
    std::string bypass;   // hosts that go direct, comma-separated; may be empty
};

// Nothing when the system names no proxy for url's scheme (on Linux there is
// no such setting beyond the environment).
std::optional<Proxy> systemProxyFor(const std::string& url);

// The proxy for scheme in a system's proxy list: either one address for
// every scheme ("host:port") or entries per scheme ("http=h:p;https=h:p").
inline std::optional<std::string> proxyForScheme(const std::string& list, const std::string& scheme) {
    const auto trimmed = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    if (list.find('=') == std::string::npos) {
        // One proxy for everything; a list of them (";" or " ") gives its first.
        const std::string_view all = trimmed(list);
        const std::string_view first = all.substr(0, all.find_first_of("; "));
        if (first.empty()) return std::nullopt;
        return std::string(first);
    }
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto end = rest.find_first_of("; ");
        const std::string_view entry = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        if (entry.substr(0, eq) == scheme && eq + 1 < entry.size()) return std::string(entry.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace platform
