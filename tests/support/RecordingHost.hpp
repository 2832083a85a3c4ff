#pragma once
// A Host for tests: everything the window would show, kept as strings.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grid/Host.hpp"

namespace fixtures {

class RecordingHost final : public grid::Host {
public:
    void appendLine(std::string_view text) override { lines.emplace_back(text); }
    void replaceLastLine(std::string_view text) override;
    void message(std::string_view text) override { messages.emplace_back(text); }
    void errorBox(std::string_view text) override { errors.emplace_back(text); }
    void setBusy(bool busy) override;
    void processEvents() override { ++eventRounds; }
    std::optional<std::string> openFile() override;
    void progress(std::int64_t done, std::int64_t total) override { lastProgress = {done, total}; }
    bool cancelRequested() const override {
        if (onCancelAsk) onCancelAsk();
        return cancelled || (cancelAtAsk > 0 && ++cancelAsks >= cancelAtAsk);
    }

    std::vector<std::string> lines;     // the text pane
    std::vector<std::string> messages;  // plain boxes
    std::vector<std::string> errors;    // error boxes
    std::vector<std::string> replaced;  // every form the last line took
    std::deque<std::optional<std::string>> dialogAnswers;  // nullopt: cancel
    int busyDepth = 0;
    int busyCalls = 0;
    int eventRounds = 0;
    std::function<void(bool busy)> onBusy;  // told each change, after it is counted
    bool cancelled = false;  // what cancelRequested answers
    int cancelAtAsk = 0;     // > 0: cancelRequested answers true from that ask on, as well
    mutable int cancelAsks = 0;
    std::function<void()> onCancelAsk;  // run at each ask, before it is answered
    std::pair<std::int64_t, std::int64_t> lastProgress{0, 0};  // done, total
};

}  // namespace fixtures
