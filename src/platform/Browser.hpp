#pragma once
// Hands a URL to the program the user's desktop opens such links with.

#include <string>

namespace platform {

class Browser {
public:
    virtual ~Browser() = default;
    // False when nothing could be started for it.
    virtual bool open(const std::string& url) = 0;
};

class DesktopBrowser final : public Browser {
public:
    bool open(const std::string& url) override;
};

}  // namespace platform
