#pragma once
// One command at a time. A command's handler returns only when it has ended,
// but events are handled meanwhile (while its work runs on a thread of its
// own, in the event loops of modal boxes), and a click handled there must not
// start a second command on a grid that is still open: it is dropped.

#include <utility>

namespace ui {

class CommandGuard {
public:
    bool running() const { return m_running; }

    // Runs work unless a command is running already; false when it was dropped.
    template <class Work>
    bool run(Work&& work) {
        if (m_running) return false;
        m_running = true;
        const Reset reset{m_running};
        std::forward<Work>(work)();
        return true;
    }

private:
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    };
    bool m_running = false;
};

}  // namespace ui
