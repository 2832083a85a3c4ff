#pragma once
// Time for steps that a person is meant to see: a clock and a pause, so that
// tests can run them on a clock of their own without waiting.

#include <chrono>

namespace platform {

class Pacing {
public:
    virtual ~Pacing() = default;
    // A clock that never goes back.
    virtual std::chrono::nanoseconds now() const = 0;
    // Returns after about that long; nothing is handled meanwhile.
    virtual void sleepFor(std::chrono::nanoseconds span) = 0;
};

class SteadyPacing final : public Pacing {
public:
    std::chrono::nanoseconds now() const override;
    void sleepFor(std::chrono::nanoseconds span) override;
};

// Spreads steps 0 .. count-1 evenly over span: step 0 at once, the last one
// when span has passed since step 0. Slow steps do not add up: a step that
// comes late is taken at once.
class StepSchedule {
public:
    StepSchedule(Pacing& pacing, int count, std::chrono::nanoseconds span);
    // Waits until step index is due.
    void awaitStep(int index);

private:
    Pacing& m_pacing;
    int m_count;
    std::chrono::nanoseconds m_span;
    std::chrono::nanoseconds m_start;
};

}  // namespace platform
