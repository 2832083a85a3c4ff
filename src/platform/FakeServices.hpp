#pragma once
// Services for tests: each records what was asked of it and answers what the
// test set up. Header-only, so that the program never links it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.hpp"

namespace platform {

class FakeLayering final : public WindowLayering {
public:
    bool offered() const override { return layered; }
    void setAlpha(QWidget& window, std::uint8_t alpha) override {
        alphas.push_back(alpha);
        windows.push_back(&window);
        if (const auto hook = onAlpha) hook(alpha);
    }
    bool layered = true;
    std::function<void(int)> onAlpha;  // runs after each alpha is recorded
    std::vector<int> alphas;
    std::vector<const QWidget*> windows;
};

class FakeSystemFacts final : public SystemFacts {
public:
    SystemVersion version() const override { return facts; }
    std::uint64_t totalPhysicalMemory() const override { return memory; }
    SystemVersion facts{kPlatformNT, 5, 1, 2600, "Service Pack 2", {}, {}};
    std::uint64_t memory = 536870912;
};

class FakePointer final : public Pointer {
public:
    QPoint position() const override {
        ++reads;
        return at;
    }
    void moveTo(QPoint screenPos) override {
        moves.push_back(screenPos);
        at = screenPos;
    }
    QPoint at{100, 100};
    mutable int reads = 0;
    std::vector<QPoint> moves;
};

class FakeProgramVersion final : public ProgramVersion {
public:
    std::optional<VersionStrings> read() const override { return strings; }
    // Puts key = value into the "080904E4" block.
    void set(const std::string& key, const std::string& value) {
        if (!strings) strings.emplace();
        (*strings)["StringFileInfo\\080904E4\\" + key] = value;
    }
    std::optional<VersionStrings> strings;
};

class FakeBrowser final : public Browser {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return succeeds;
    }
    bool succeeds = true;
    std::vector<std::string> opened;
};

// A clock that moves only when slept on (or when a test moves it).
class FakePacing final : public Pacing {
public:
    std::chrono::nanoseconds now() const override { return clock; }
    void sleepFor(std::chrono::nanoseconds span) override {
        sleeps.push_back(span);
        clock += span;
        if (const auto hook = onSleep) hook();
    }
    std::chrono::nanoseconds clock{1'000'000'000};
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> onSleep;
};

// Settings kept in memory: a test starts as a user who never chose anything.
class FakeUserSettings final : public UserSettings {
public:
    std::optional<bool> flag(const std::string& key) const override {
        const auto it = flags.find(key);
        if (it == flags.end()) return std::nullopt;
        return it->second;
    }
    void setFlag(const std::string& key, bool value) override { flags[key] = value; }
    std::map<std::string, bool> flags;
};

struct FakeServices {
    FakeServices() = default;
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    FakeLayering layering;
    FakeSystemFacts system;
    FakePointer pointer;
    FakeProgramVersion programVersion;
    FakeBrowser browser;
    FakePacing pacing;
    FakeUserSettings settings;
    Services services{layering, system, pointer, programVersion, browser, pacing, settings};
};

}  // namespace platform
