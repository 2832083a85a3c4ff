#pragma once
// The Host of a command that runs off the window's thread. What it shows is
// handed to the window's QtHost on the window's thread, in the order it was
// shown; what it asks (a box, a file) waits there for the user's answer. The
// window's thread must never wait for the command's thread, or an answer
// could never come: it runs its event loop instead.

#include <atomic>
#include <cstdint>
#include <functional>

#include "grid/Cancel.hpp"
#include "grid/Host.hpp"

class QObject;

namespace ui {

class QtHost;

class WorkerHost final : public grid::Host {
public:
    // context: an object of the window's thread that outlives the command.
    // onProgress runs there, with the rows done and the rows to do.
    WorkerHost(QtHost& window, QObject& context, const grid::CancelToken& cancel,
               std::function<void(std::int64_t done, std::int64_t total)> onProgress);

    void appendLine(std::string_view text) override;
    void replaceLastLine(std::string_view text) override;
    void message(std::string_view text) override;
    void errorBox(std::string_view text) override;
    // The window shows its own busy state for as long as the command runs.
    void setBusy(bool) override {}
    // The window's own event loop runs all along.
    void processEvents() override {}
    std::optional<std::string> openFile() override;
    void progress(std::int64_t done, std::int64_t total) override;
    bool cancelRequested() const override { return m_cancel.requested(); }

private:
    void post(std::function<void()> work);
    void ask(const std::function<void()>& work);

    QtHost& m_window;
    QObject& m_context;
    const grid::CancelToken& m_cancel;
    std::function<void(std::int64_t, std::int64_t)> m_onProgress;
    // The last share posted, in thousandths: a row each is more than the bar can show.
    std::int64_t m_shown = -1;
};

}  // namespace ui
