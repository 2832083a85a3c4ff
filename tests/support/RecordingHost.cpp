/*
 * Records the lines and busy calls it receives, and answers openFile from the front of
 * dialogAnswers, or with nullopt once that is empty.
 */
#include "support/RecordingHost.hpp"

namespace fixtures {

void RecordingHost::replaceLastLine(std::string_view text) {
    if (!lines.empty()) lines.pop_back();
    lines.emplace_back(text);
    replaced.emplace_back(text);
}

void RecordingHost::setBusy(bool busy) {
    busyDepth += busy ? 1 : -1;
    ++busyCalls;
    // Runs after both counters have changed.
    if (onBusy) onBusy(busy);
}

std::optional<std::string> RecordingHost::openFile() {
    if (dialogAnswers.empty()) return std::nullopt;
    auto answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
}

}  // namespace fixtures
