#include "platform/TempFiles.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TempFileSlots.hpp"

namespace platform {

namespace {

TempFileSlots<char> g_slots;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempFilesAndEnd(int sig) {
    const int savedErrno = errno;
    g_slots.forEachName([](const char* path) { ::unlink(path); });
    // The default action, once this handler returns: the signal stays blocked
    // until then, so the raise is held pending.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
    errno = savedErrno;
}

}  // namespace

void installTempFileCleanup() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = removeTempFilesAndEnd;
    sigemptyset(&action.sa_mask);
    // One cleanup at a time: a second signal waits until the first has ended the program.
    for (const int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (const int sig : kEndingSignals) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) != 0) continue;
        // A signal ignored by whoever started us stays ignored (nohup, background jobs).
        if (previous.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

TempFileRegistration::TempFileRegistration(const char* path) noexcept {
    const std::size_t length = std::strlen(path);
    if (length >= TempFileSlots<char>::kPathChars) return;
    m_slot = g_slots.claim([&](char* slot) { std::memcpy(slot, path, length + 1); });
}

TempFileRegistration::~TempFileRegistration() {
    if (m_slot >= 0) g_slots.release(m_slot);
}

}  // namespace platform
