/*
 * Measures a main window's borders, title bar and menu bar from its frame and client rectangles,
 * and adds them to a window corner to find a control's centre on screen.
 */
#include "ui/FrameMetrics.hpp"

#include <QMainWindow>
#include <QMenuBar>

namespace ui {

FrameMetrics frameMetrics(const QMainWindow& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    FrameMetrics m;
    m.cxDlgFrame = client.left() - frame.left();
    m.cyDlgFrame = frame.bottom() - client.bottom();
    // The bottom border stands in for the top one: 30 above the client and 4 below give a caption
    // of 26.
    m.cyCaption = client.top() - frame.top() - m.cyDlgFrame;
    const QMenuBar* bar = window.menuWidget() ? qobject_cast<const QMenuBar*>(window.menuWidget()) : nullptr;
    if (bar && !bar->isNativeMenuBar() && bar->isVisible()) m.cyMenu = bar->height();
    return m;
}

QPoint controlCentre(QPoint windowEdge, const FrameMetrics& m, const QRect& control) {
    return {windowEdge.x() + m.cxDlgFrame + control.left() + control.width() / 2,
            windowEdge.y() + m.cyDlgFrame + m.cyMenu + m.cyCaption + control.top() + control.height() / 2};
}

}  // namespace ui
