#include "platform/WindowLayering.hpp"

#include <QGuiApplication>
#include <QWidget>

#include "platform/DisplayServer.hpp"

#ifdef _WIN32
#include "platform/windows/desktop/DesktopServices.hpp"
#endif

namespace platform {

#ifdef _WIN32
// SetLayeredWindowAttributes, looked up in user32.dll, on the window's own handle.
bool QtWindowLayering::offered() const { return win::layeredWindowsOffered(); }

void QtWindowLayering::setAlpha(QWidget& window, std::uint8_t alpha) {
    win::setLayeredAlpha(reinterpret_cast<void*>(window.winId()), alpha);
}
#else
bool QtWindowLayering::offered() const {
    // Qt has no public capability query for this; window opacity exists on
    // these platforms only (on X11 it takes effect under a compositing manager).
    const QString name = QGuiApplication::platformName();
    return name == u"xcb" || name == u"windows" || name == u"cocoa";
}

void QtWindowLayering::setAlpha(QWidget& window, std::uint8_t alpha) {
    window.setWindowOpacity(alpha / 255.0);
    // Each step is meant to be seen: the display server gets it now, not with
    // whatever request happens to come next.
    flushDisplayRequests();
}
#endif

void SetWindowAlpha(WindowLayering& layering, QWidget& window, std::uint8_t alpha) {
    if (!layering.offered()) return;
    layering.setAlpha(window, alpha);
}

}  // namespace platform
