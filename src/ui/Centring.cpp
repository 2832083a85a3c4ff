#include "ui/Centring.hpp"

#include <algorithm>
#include <optional>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/DisplayServer.hpp"

namespace ui {

namespace {

// On a screen scaled by a fraction, a position goes through device pixels
// and back, and may come back a point off.
constexpr int kSlack = 2;
// A window manager that will not have the window where it is put (or a
// position that comes back a point off) must not keep us moving it.
constexpr int kMostMoves = 4;

QRect workArea(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Places the window again whenever its frame or size is found to differ from
// what it was placed for, until the user moves it. Lives as long as the window.
class Replacing final : public QObject {
public:
    Replacing(QWidget& window, FramePlacement place, QPoint placed)
        : QObject(&window), m_window(window), m_place(std::move(place)), m_placed(placed) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_window) return false;
        const auto type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::ActivationChange &&
            type != QEvent::Show)
            return false;
        const QMargins margins = frameMargins(m_window);
        if (margins.isNull()) return false;  // not framed yet
        const QPoint at = m_window.pos();
        if ((at - m_placed).manhattanLength() > kSlack) {  // the user's move
            m_window.removeEventFilter(this);
            deleteLater();
            return false;
        }
        const QPoint wanted = m_place(workArea(m_window), m_window.size().grownBy(margins));
        if (wanted != at && m_moves < kMostMoves) {
            ++m_moves;
            m_placed = wanted;
            m_window.move(wanted);
        }
        return false;
    }

private:
    QWidget& m_window;
    FramePlacement m_place;
    QPoint m_placed;
    int m_moves = 0;
};

}  // namespace

QPoint centredFrame(const QRect& area, const QSize& client, const QMargins& margins) {
    const QSize frame = client.grownBy(margins);
    return {area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2};
}

QPoint keptInside(const QRect& area, const QRect& frame) {
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()));
    return {x, y};
}

QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void placeFrame(QWidget& window, const QWidget* reference, FramePlacement place) {
    QMargins margins = frameMargins(window);
    if (margins.isNull() && reference) margins = frameMargins(*reference);
    // Unframed and nothing to go by: the window manager tells its frame
    // before the window maps, so that it maps where it stays.
    std::optional<QMargins> announced;
    if (margins.isNull() && !reference) {
        announced = platform::announcedFrame(window);
        if (announced) margins = *announced;
    }
    // A top-level window's position is that of its frame, except for one
    // whose native window exists (asking for the frame made it) while the
    // toolkit knows no frame yet: that one is positioned by its client area.
    const QPoint placed = place(workArea(window), window.size().grownBy(margins));
    if (announced && frameMargins(window).isNull())
        window.move(placed + QPoint(announced->left(), announced->top()));
    else
        window.move(placed);
    new Replacing(window, std::move(place), placed);
}

void centreFrame(QWidget& window, const QWidget* reference) {
    placeFrame(window, reference, [](const QRect& area, const QSize& frame) {
        return centredFrame(area, frame, {});
    });
}

}  // namespace ui
