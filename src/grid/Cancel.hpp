#pragma once
// A request to stop a command, made on one thread (the window's) and read on
// the one that runs the command, at the points where stopping leaves the grid
// in a state the command can name.

#include <atomic>
#include <stdexcept>

namespace grid {

class CancelToken {
public:
    void request() noexcept { m_requested.store(true, std::memory_order_relaxed); }
    void reset() noexcept { m_requested.store(false, std::memory_order_relaxed); }
    bool requested() const noexcept { return m_requested.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_requested{false};
};

// Raised where a command stops for a cancel and has nothing on the disk to
// account for (a check, a map, a file never put in place); its text says so.
struct Cancelled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace grid
