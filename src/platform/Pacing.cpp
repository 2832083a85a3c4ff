/*
 * Spreads numbered steps evenly over a time span, using a clock that never runs backwards.
 */
#include "platform/Pacing.hpp"

#include <thread>

namespace platform {

std::chrono::nanoseconds SteadyPacing::now() const {
    return std::chrono::steady_clock::now().time_since_epoch();
}

void SteadyPacing::sleepFor(std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); }

StepSchedule::StepSchedule(Pacing& pacing, int count, std::chrono::nanoseconds span)
    : m_pacing(pacing), m_count(count), m_span(span), m_start(pacing.now()) {}

void StepSchedule::awaitStep(int index) {
    if (index <= 0 || m_count < 2) return;
    // Due times count from the start, so delays do not add up: with 5 steps over 100 ms, step 2 is
    // due at 50 ms.
    const auto due = m_start + m_span * index / (m_count - 1);
    const auto left = due - m_pacing.now();
    if (left > std::chrono::nanoseconds::zero()) m_pacing.sleepFor(left);
}

}  // namespace platform
