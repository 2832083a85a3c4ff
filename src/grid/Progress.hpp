#pragma once
// The progress line of a copy: the text pane's last line gains a dot for each
// global row that is a multiple of 33, and ends with " done". The host is
// told every row besides, when the rows to come are known.

#include <cstdint>
#include <string>
#include <utility>

#include "grid/Host.hpp"

namespace grid {

class Progress {
public:
    Progress(Host& host, std::string text, std::int32_t firstRow = 0, std::int32_t rows = 0)
        : m_host(host), m_text(std::move(text)), m_firstRow(firstRow), m_rows(rows) {
        m_host.appendLine(m_text);
    }
    void row(std::int32_t r) {
        if (m_rows > 0) m_host.progress(std::int64_t{r} - m_firstRow + 1, m_rows);
        if (r % 33 != 0) return;
        m_text += '.';
        m_host.replaceLastLine(m_text);
    }
    void done() { m_host.replaceLastLine(m_text + " done"); }

private:
    Host& m_host;
    std::string m_text;
    std::int32_t m_firstRow;
    std::int32_t m_rows;
};

}  // namespace grid
