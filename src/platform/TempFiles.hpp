#pragma once
// Temporary files that must not outlive the program: a signal that ends it
// removes them first. The handler only reads a fixed table, so it stays
// async-signal-safe; registering is for the program's own thread.

namespace platform {

// Ignores SIGXFSZ, so that a write past the file-size limit fails like any
// other write and takes the program's own error path. SIGINT, SIGTERM and
// SIGHUP (unless they are ignored already) remove the registered files and
// then end the program by the same signal. Call once, early in main.
void installTempFileCleanup();

// Keeps one path in the table for its lifetime. A path that does not fit
// (too long, table full) is simply not kept: the normal paths still remove it.
class TempFileRegistration {
public:
    explicit TempFileRegistration(const char* path) noexcept;
    ~TempFileRegistration();
    TempFileRegistration(const TempFileRegistration&) = delete;
    TempFileRegistration& operator=(const TempFileRegistration&) = delete;

    bool kept() const { return m_slot >= 0; }

private:
    int m_slot = -1;
};

}  // namespace platform
