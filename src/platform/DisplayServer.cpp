/*
 * Talks to the X server directly for what Qt leaves undone around a window's first appearance. A
 * picture is uploaded as the window's background, and an event filter takes it away when the
 * window first paints; separately, the window manager can be asked for its frame sizes before the
 * window is shown. The functions start from Qt's own connection and do nothing, or return nothing,
 * without one. Requests are only queued by xcb, so they are flushed where they must take effect at
 * once. Builds without xcb get empty versions.
 */
#include "platform/DisplayServer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSysInfo>
#include <QThread>
#include <QWidget>

#ifdef TALVO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace platform {

#ifdef TALVO_HAVE_XCB

namespace {

// The result is null without an application object or on a platform plugin other than xcb. The
// connection belongs to Qt and must not be closed here.
xcb_connection_t* xConnection() {
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != u"xcb") return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // xcb replies are allocated with malloc, so each one that arrives must be freed; a failed
    // request gives no reply and yields XCB_ATOM_NONE.
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The values of a list property of 32-bit items, at most count of them.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type, std::uint32_t count) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, count), nullptr);
    std::vector<std::uint32_t> values;
    if (!reply) return values;
    if (reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length comes back in bytes, hence the division: four frame values arrive as 16
        // bytes. A missing property or another format leaves the list empty.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

void setBackground(xcb_connection_t* connection, xcb_window_t window, std::uint32_t pixmap) {
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_flush(connection);
}

// Takes the server's picture away at the window's first paint.
class ClearAtFirstPaint final : public QObject {
public:
    // The window is the parent, so the filter is destroyed with it even if no paint ever comes.
    explicit ClearAtFirstPaint(QWidget& window) : QObject(&window), m_window(window) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Paint) {
            m_window.removeEventFilter(this);
            clearFirstPicture(m_window);
            // The object is still running its own event handler, so deletion waits for the event
            // loop.
            deleteLater();
        }
        // False lets the paint event go on to the window, which then draws itself as usual.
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
    // winId creates the native window if there is none yet; the geometry request needs it to
    // exist.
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
    // The maximum request length counts units of four bytes, and 64 bytes are set aside for the
    // request's own header. With a length of 65535 the room is 262076 bytes; a picture 1000 pixels
    // wide takes 4000 bytes a line, so a band is 65 rows.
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
    // internalWinId, unlike winId, does not create a window just to clear it.
    if (!connection || !window.internalWinId()) return;
    setBackground(connection, static_cast<xcb_window_t>(window.internalWinId()), XCB_BACK_PIXMAP_NONE);
}

std::optional<QMargins> announcedFrame(QWidget& window) {
    xcb_connection_t* connection = xConnection();
    if (!connection || window.isVisible()) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    const auto supported = cardinals(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    // Without this test a window manager that does not know the request would cost the full wait
    // below.
    if (request == XCB_ATOM_NONE || std::find(supported.begin(), supported.end(), request) == supported.end())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // The message goes to the root window with the substructure masks, which is how a window
    // manager receives requests from clients.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // The window manager answers by setting the property; a round trip each try.
    for (int tries = 0; tries < 20; ++tries) {
        const auto values = cardinals(connection, id, extents, XCB_ATOM_CARDINAL, 4);
        if (values.size() == 4) {
            // Left, right, top, bottom in device pixels.
            const qreal ratio = window.devicePixelRatioF();
            const auto logical = [ratio](std::uint32_t v) { return static_cast<int>(v / ratio + 0.5); };
            // The property's order is left, right, top, bottom, while QMargins takes left, top,
            // right, bottom, so the middle values swap. At ratio 2 the values 2, 2, 58, 2 become
            // margins 1, 29, 1, 1.
            return QMargins(logical(values[0]), logical(values[2]), logical(values[1]), logical(values[3]));
        }
        // Twenty tries with 5 ms after each bound the sleeping to 100 ms.
        QThread::msleep(5);
    }
    return std::nullopt;
}

#else

void flushDisplayRequests() {}
void setFirstPicture(QWidget&, const QPixmap&) {}
void clearFirstPicture(QWidget&) {}
std::optional<QMargins> announcedFrame(QWidget&) { return std::nullopt; }

#endif

}  // namespace platform
