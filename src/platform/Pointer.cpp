#include "platform/Pointer.hpp"

#include <cstdint>
#include <cstdlib>

#include <QCursor>
#include <QGuiApplication>

#ifdef _WIN32
#include "platform/windows/desktop/DesktopServices.hpp"
#endif

#ifdef TALVO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace platform {

#ifdef _WIN32
// GetCursorPos and SetCursorPos themselves.
QPoint QtPointer::position() const {
    int x = 0, y = 0;
    return win::pointerPosition(x, y) ? QPoint(x, y) : QCursor::pos();
}

void QtPointer::moveTo(QPoint screenPos) { win::movePointer(screenPos.x(), screenPos.y()); }
#else

namespace {

#ifdef TALVO_HAVE_XCB
xcb_connection_t* xConnection() {
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != u"xcb") return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}
#endif

}  // namespace

// On X11 the server's own pointer calls, in device pixels: the toolkit's
// position is in scaled pixels, rounded, and on a scaled screen setting back
// what was read would land a device pixel off.
QPoint QtPointer::position() const {
#ifdef TALVO_HAVE_XCB
    if (xcb_connection_t* connection = xConnection()) {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, rootWindow(connection)), nullptr);
        if (reply) {
            const QPoint at(reply->root_x, reply->root_y);
            std::free(reply);
            return at;
        }
    }
#endif
    return QCursor::pos();
}

void QtPointer::moveTo(QPoint screenPos) {
#ifdef TALVO_HAVE_XCB
    if (xcb_connection_t* connection = xConnection()) {
        xcb_warp_pointer(connection, XCB_NONE, rootWindow(connection), 0, 0, 0, 0,
                         static_cast<std::int16_t>(screenPos.x()), static_cast<std::int16_t>(screenPos.y()));
        xcb_flush(connection);
        return;
    }
#endif
    // Elsewhere the toolkit's scaled pixels: a pointer already there is left
    // where it is, to the device pixel.
    if (QCursor::pos() == screenPos) return;
    QCursor::setPos(screenPos);
}
#endif

}  // namespace platform
