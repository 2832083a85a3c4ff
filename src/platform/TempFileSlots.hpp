#pragma once
// The table behind TempFileRegistration, for both systems: fixed slots that a
// signal or console handler reads with no lock and no allocation.

#include <atomic>
#include <cstddef>

namespace platform {

template <typename Char>
class TempFileSlots {
public:
    static constexpr std::size_t kPathChars = 4096;

    // A free slot, which copy fills with a complete, terminated name of at
    // most kPathChars characters; -1 when every slot is taken.
    template <typename Copy>
    int claim(Copy copy) noexcept {
        for (int i = 0; i < kSlots; ++i) {
            Slot& slot = m_slots[i];
            if (slot.claimed.exchange(true, std::memory_order_acq_rel)) continue;
            copy(slot.path);
            slot.ready.store(true, std::memory_order_release);
            return i;
        }
        return -1;
    }

    void release(int i) noexcept {
        m_slots[i].ready.store(false, std::memory_order_release);
        m_slots[i].claimed.store(false, std::memory_order_release);
    }

    // Calls remove(path) for each name in the table; returns whether there was any.
    template <typename Remove>
    bool forEachName(Remove remove) noexcept {
        bool any = false;
        for (Slot& slot : m_slots) {
            if (!slot.ready.load(std::memory_order_acquire)) continue;
            remove(static_cast<const Char*>(slot.path));
            any = true;
        }
        return any;
    }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "the handlers read these flags");
    static constexpr int kSlots = 8;

    struct Slot {
        std::atomic<bool> claimed{false};
        std::atomic<bool> ready{false};  // path holds a complete name
        Char path[kPathChars] = {};
    };
    Slot m_slots[kSlots];
};

}  // namespace platform
