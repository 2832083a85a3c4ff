#pragma once
// The console face of the window services: text-pane lines to stdout,
// message-box texts to stderr, one line each, in the order they happen.

#include <cstdio>
#include <deque>
#include <optional>
#include <string>

#include "grid/Host.hpp"

namespace cli {

class ConsoleHost final : public grid::Host {
public:
    // Paths the "dialog" answers with, in order; nothing once they run out.
    explicit ConsoleHost(std::FILE* out = stdout, std::FILE* err = stderr);
    ~ConsoleHost() override;

    void queuePath(std::string path) { m_paths.push_back(std::move(path)); }

    void appendLine(std::string_view text) override;
    void replaceLastLine(std::string_view text) override;
    void message(std::string_view text) override;
    void errorBox(std::string_view text) override;
    void setBusy(bool) override {}
    void processEvents() override {}
    std::optional<std::string> openFile() override;

    // Writes the held last line; called before the program ends.
    void flush();

private:
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_terminal;
    // The last line, which a progress display may still replace. Off a
    // terminal it is held until the next line, the next box text or the end,
    // so a progress line appears once, in its last form; on a terminal it is
    // shown and only its newline waits.
    std::optional<std::string> m_held;
    std::deque<std::string> m_paths;
};

}  // namespace cli
