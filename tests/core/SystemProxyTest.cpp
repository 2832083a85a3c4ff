#include <gtest/gtest.h>

#include "platform/SystemProxy.hpp"

namespace {

TEST(SystemProxy, proxyForSchemeReadsBothFormsOfTheSystemsList) {
    struct Case {
        const char* list;
        const char* scheme;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"proxy.lan:3128", "https", "proxy.lan:3128"},           // one for every scheme
        {" proxy.lan:3128 ", "http", "proxy.lan:3128"},
        {"a:1;b:2", "https", "a:1"},                              // a list of them: the first
        {"http=h:80;https=s:443", "https", "s:443"},              // per scheme
        {"http=h:80;https=s:443", "http", "h:80"},
        {"http=h:80 https=s:443", "https", "s:443"},              // blank-separated
        {"http=h:80;ftp=f:21", "https", std::nullopt},            // none for this scheme
        {"https=", "https", std::nullopt},                        // named, but empty
        {"httpsx=s:1", "https", std::nullopt},                    // no prefix match
        {"", "https", std::nullopt},
        {"  ;", "http", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::proxyForScheme(c.list, c.scheme), c.want) << c.list << " for " << c.scheme;
}

}  // namespace
