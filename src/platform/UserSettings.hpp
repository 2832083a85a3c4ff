#pragma once
// The few choices the desktop program remembers for its user between runs,
// where the system keeps a user's settings (never beside the program, which
// the user may not be able to write).

#include <optional>
#include <string>

namespace platform {

class UserSettings {
public:
    virtual ~UserSettings() = default;
    // Nothing when the user has never made the choice.
    virtual std::optional<bool> flag(const std::string& key) const = 0;
    virtual void setFlag(const std::string& key, bool value) = 0;
};

// The toolkit's per-user store: the registry under HKEY_CURRENT_USER on
// Windows, a file under the user's configuration folder elsewhere.
class QtUserSettings final : public UserSettings {
public:
    std::optional<bool> flag(const std::string& key) const override;
    void setFlag(const std::string& key, bool value) override;
};

}  // namespace platform
