#include "cli/ConsoleHost.hpp"

#include "platform/Console.hpp"

namespace cli {

ConsoleHost::ConsoleHost(std::FILE* out, std::FILE* err)
    : m_out(out), m_err(err), m_terminal(platform::isTerminal(::fileno(out))) {}

ConsoleHost::~ConsoleHost() { flush(); }

void ConsoleHost::appendLine(std::string_view text) {
    if (m_terminal) {
        std::fprintf(m_out, "%s%.*s", m_held ? "\n" : "", static_cast<int>(text.size()), text.data());
        std::fflush(m_out);
        m_held = std::string(text);
        return;
    }
    flush();
    m_held = std::string(text);
}

void ConsoleHost::replaceLastLine(std::string_view text) {
    if (m_terminal && m_held) {
        // Redraw in place: back to the start of the line, then clear its rest.
        std::fprintf(m_out, "\r%.*s\x1b[K", static_cast<int>(text.size()), text.data());
        std::fflush(m_out);
        m_held = std::string(text);
        return;
    }
    if (m_terminal) {
        appendLine(text);
        return;
    }
    m_held = std::string(text);
}

void ConsoleHost::flush() {
    if (!m_held) return;
    if (m_terminal)
        std::fputc('\n', m_out);
    else
        std::fprintf(m_out, "%s\n", m_held->c_str());
    std::fflush(m_out);
    m_held.reset();
}

void ConsoleHost::message(std::string_view text) {
    // Both streams often meet in one file or terminal: the line before the
    // box text must be there, and whole, before it.
    flush();
    std::fprintf(m_err, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(m_err);
}

void ConsoleHost::errorBox(std::string_view text) { message(text); }

std::optional<std::string> ConsoleHost::openFile() {
    if (m_paths.empty()) return std::nullopt;
    std::string path = std::move(m_paths.front());
    m_paths.pop_front();
    return path;
}

}  // namespace cli
