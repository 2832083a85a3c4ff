#include "platform/TempFiles.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads these flags");

constexpr int kSlots = 8;
constexpr std::size_t kPathBytes = 4096;

struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};  // path holds a complete name
    char path[kPathBytes] = {};
};

Slot g_slots[kSlots];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempFilesAndEnd(int sig) {
    const int savedErrno = errno;
    for (Slot& slot : g_slots)
        if (slot.ready.load(std::memory_order_acquire)) ::unlink(slot.path);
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
    if (length >= kPathBytes) return;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.claimed.exchange(true, std::memory_order_acq_rel)) continue;
        std::memcpy(slot.path, path, length + 1);
        slot.ready.store(true, std::memory_order_release);
        m_slot = i;
        return;
    }
}

TempFileRegistration::~TempFileRegistration() {
    if (m_slot < 0) return;
    Slot& slot = g_slots[m_slot];
    slot.ready.store(false, std::memory_order_release);
    slot.claimed.store(false, std::memory_order_release);
}

}  // namespace platform
