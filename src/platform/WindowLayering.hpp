#pragma once
// A whole window's constant alpha, where the windowing system can blend windows.

#include <cstdint>

class QWidget;

namespace platform {

class WindowLayering {
public:
    virtual ~WindowLayering() = default;
    // Asked at every call: nothing is remembered between calls.
    virtual bool offered() const = 0;
    // 0 invisible .. 255 opaque. Only called when offered() holds.
    virtual void setAlpha(QWidget& window, std::uint8_t alpha) = 0;
};

// Qt's window opacity; offered on the platforms whose windowing system blends
// top-level windows. Elsewhere (offscreen, framebuffers) the window stays opaque.
class QtWindowLayering final : public WindowLayering {
public:
    bool offered() const override;
    void setAlpha(QWidget& window, std::uint8_t alpha) override;
};

// Makes the window layered with that alpha where the system offers it;
// otherwise does nothing.
void SetWindowAlpha(WindowLayering& layering, QWidget& window, std::uint8_t alpha);

}  // namespace platform
