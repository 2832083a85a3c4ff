#include "ui/Centring.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace ui {

namespace {

QRect workArea(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Waits for the window's own frame and centres it again if it differs from
// the one assumed. Lives as long as the window, or until it has acted.
class Recentring final : public QObject {
public:
    Recentring(QWidget& window, QPoint placed, QMargins assumed)
        : QObject(&window), m_window(window), m_placed(placed), m_assumed(assumed) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_window) return false;
        const auto type = event->type();
        if (type != QEvent::Move && type != QEvent::ActivationChange && type != QEvent::Show) return false;
        const QMargins margins = frameMargins(m_window);
        if (margins.isNull()) return false;  // not framed yet
        if (margins != m_assumed && m_window.pos() == m_placed)
            m_window.move(centredFrame(workArea(m_window), m_window.size(), margins));
        deleteLater();
        m_window.removeEventFilter(this);
        return false;
    }

private:
    QWidget& m_window;
    QPoint m_placed;
    QMargins m_assumed;
};

}  // namespace

QPoint centredFrame(const QRect& area, const QSize& client, const QMargins& margins) {
    const QSize frame = client.grownBy(margins);
    return {area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2};
}

QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void centreFrame(QWidget& window, const QWidget* reference) {
    QMargins margins = frameMargins(window);
    if (margins.isNull() && reference) margins = frameMargins(*reference);
    // A top-level window's position is that of its frame.
    const QPoint placed = centredFrame(workArea(window), window.size(), margins);
    window.move(placed);
    if (!window.isVisible()) new Recentring(window, placed, margins);
}

}  // namespace ui
