#include "platform/SystemProxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include "platform/windows/WinText.hpp"

namespace platform {

namespace {

// The strings WinHTTP hands over are the caller's to free.
struct GlobalText {
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text) ::GlobalFree(text);
    }
    std::string utf8() const { return text ? win::utf8(text, ::wcslen(text)) : std::string(); }
};

}  // namespace

// The user's Internet settings, as the system's own programs use them. A
// proxy found by automatic configuration (a PAC script) is not followed: such
// networks usually also set a plain proxy or let the transfer go direct.
std::optional<Proxy> systemProxyFor(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    GlobalText autoUrl{config.lpszAutoConfigUrl}, proxy{config.lpszProxy}, bypass{config.lpszProxyBypass};
    const std::string list = proxy.utf8();
    if (list.empty()) return std::nullopt;
    const std::string scheme = url.substr(0, url.find(':'));
    auto address = proxyForScheme(list, scheme);
    if (!address) return std::nullopt;
    Proxy result{*address, bypass.utf8()};
    // Windows separates the hosts that go direct with ";" and names local
    // names "<local>"; the transfer library wants commas.
    for (char& c : result.bypass)
        if (c == ';') c = ',';
    if (const auto at = result.bypass.find("<local>"); at != std::string::npos)
        result.bypass.replace(at, 7, "localhost,127.0.0.1,::1");
    return result;
}

}  // namespace platform
