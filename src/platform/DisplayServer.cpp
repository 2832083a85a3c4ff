#include "platform/DisplayServer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSysInfo>
#include <QWidget>

#ifdef TALVO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace platform {

#ifdef TALVO_HAVE_XCB

namespace {

xcb_connection_t* xConnection() {
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != u"xcb") return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

void setBackground(xcb_connection_t* connection, xcb_window_t window, std::uint32_t pixmap) {
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_flush(connection);
}

// Takes the server's picture away at the window's first paint.
class ClearAtFirstPaint final : public QObject {
public:
    explicit ClearAtFirstPaint(QWidget& window) : QObject(&window), m_window(window) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Paint) {
            m_window.removeEventFilter(this);
            clearFirstPicture(m_window);
            deleteLater();
        }
        return false;
    }

private:
    QWidget& m_window;
};

}  // namespace

void flushDisplayRequests() {
    if (xcb_connection_t* connection = xConnection()) xcb_flush(connection);
}

void setFirstPicture(QWidget& window, const QPixmap& picture) {
    xcb_connection_t* connection = xConnection();
    if (!connection || picture.isNull()) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry) return;
    const std::uint8_t depth = geometry->depth;
    std::free(geometry);
    // 32-bit pixels in the host's order are what a 24- or 32-bit server takes
    // from a host of its own byte order; anything else keeps the default.
    const bool hostLsb = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    const bool serverLsb = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if ((depth != 24 && depth != 32) || hostLsb != serverLsb) return;

    const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
    const auto width = static_cast<std::uint16_t>(image.width());
    const auto height = static_cast<std::uint16_t>(image.height());
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, depth, pixmap, id, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    // In bands that fit one request.
    const std::size_t line = static_cast<std::size_t>(image.bytesPerLine());
    const std::size_t room = std::size_t(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const int band = std::max(1, static_cast<int>(room / line));
    for (int y = 0; y < image.height(); y += band) {
        const int rows = std::min(band, image.height() - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(y), 0, depth, static_cast<std::uint32_t>(line * std::size_t(rows)),
                      image.constScanLine(y));
    }
    xcb_free_gc(connection, gc);
    setBackground(connection, id, pixmap);
    xcb_free_pixmap(connection, pixmap);  // the window holds it now
    xcb_flush(connection);
    new ClearAtFirstPaint(window);
}

void clearFirstPicture(QWidget& window) {
    xcb_connection_t* connection = xConnection();
    if (!connection || !window.internalWinId()) return;
    setBackground(connection, static_cast<xcb_window_t>(window.internalWinId()), XCB_BACK_PIXMAP_NONE);
}

#else

void flushDisplayRequests() {}
void setFirstPicture(QWidget&, const QPixmap&) {}
void clearFirstPicture(QWidget&) {}

#endif

}  // namespace platform
