/*
 * Carries a command's calls from its own thread to the window's QtHost in two ways. Output is
 * queued on m_context and the command goes on; a box or a file choice blocks the command until the
 * window's thread has run it. Both kinds share one queue, which keeps them in order.
 */
#include "ui/WorkerHost.hpp"

#include <string>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "ui/QtHost.hpp"

namespace ui {

WorkerHost::WorkerHost(QtHost& window, QObject& context, const grid::CancelToken& cancel,
                       std::function<void(std::int64_t, std::int64_t)> onProgress)
    : m_window(window), m_context(context), m_cancel(cancel), m_onProgress(std::move(onProgress)) {}

void WorkerHost::post(std::function<void()> work) {
    // Queued calls to one object are delivered in the order they were made.
    QMetaObject::invokeMethod(&m_context, std::move(work), Qt::QueuedConnection);
}

void WorkerHost::ask(const std::function<void()>& work) {
    // Behind every line posted before it, so a box never comes before the lines it follows.
    QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
}

void WorkerHost::appendLine(std::string_view text) {
    // The line is a copy because the caller's view may be gone when the queued call runs; the
    // calls through ask can capture by reference, since the caller waits.
    post([this, line = std::string(text)] { m_window.appendLine(line); });
}

void WorkerHost::replaceLastLine(std::string_view text) {
    post([this, line = std::string(text)] { m_window.setLastLine(line); });
}

void WorkerHost::message(std::string_view text) {
    ask([&] { m_window.message(text); });
}

void WorkerHost::errorBox(std::string_view text) {
    ask([&] { m_window.errorBox(text); });
}

std::optional<std::string> WorkerHost::openFile() {
    std::optional<std::string> answer;
    ask([&] { answer = m_window.openFile(); });
    return answer;
}

void WorkerHost::progress(std::int64_t done, std::int64_t total) {
    if (total <= 0 || !m_onProgress) return;
    // Whole thousandths: with total 7381, done 7 gives 0 and done 8 gives 1, so about one row in
    // seven is posted. m_shown starts at -1, so that share 0 is posted too.
    const std::int64_t share = done * 1000 / total;
    if (share == m_shown) return;
    m_shown = share;
    post([this, done, total] { m_onProgress(done, total); });
}

}  // namespace ui
