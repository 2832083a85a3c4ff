#pragma once
// Placing a window as the user sees it: its whole frame, title bar and
// borders included, not only its client area.

#include <functional>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// The frame's top-left corner that puts a frame of client grown by margins in
// the middle of area. Halves drop the remainder.
QPoint centredFrame(const QRect& area, const QSize& client, const QMargins& margins);

// frame moved the least that puts it inside area; one larger than area keeps
// its left or top edge on area's.
QPoint keptInside(const QRect& area, const QRect& frame);

// What the window manager's frame adds around window's client area; none
// before it has framed the window.
QMargins frameMargins(const QWidget& window);

// Where a frame of this size goes within the work area.
using FramePlacement = std::function<QPoint(const QRect& area, const QSize& frame)>;

// Puts window's frame where place says on its screen's work area. A frame is
// known only once the window manager has put it around the window: until
// then the frame of reference (a window already framed) stands in, and when
// the window's own frame or size turns out different it is placed again,
// unless it has been moved in the meantime.
void placeFrame(QWidget& window, const QWidget* reference, FramePlacement place);

// Centres window's frame on its screen's work area (placeFrame).
void centreFrame(QWidget& window, const QWidget* reference = nullptr);

}  // namespace ui
