#pragma once
// The progress line of a copy: the text pane's last line gains a dot for each
// global row that is a multiple of 33, and ends with " done".

#include <cstdint>
#include <string>
#include <utility>

#include "grid/Host.hpp"

namespace grid {

class Progress {
public:
    Progress(Host& host, std::string text) : m_host(host), m_text(std::move(text)) { m_host.appendLine(m_text); }
    void row(std::int32_t r) {
        if (r % 33 != 0) return;
        m_text += '.';
        m_host.replaceLastLine(m_text);
    }
    void done() { m_host.replaceLastLine(m_text + " done"); }

private:
    Host& m_host;
    std::string m_text;
};

}  // namespace grid
