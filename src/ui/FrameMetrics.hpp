#pragma once
// The sizes that a window's frame and menu bar add around its client area,
// and the screen point of a control's centre worked out from them.

#include <QPoint>
#include <QRect>

class QMainWindow;

namespace ui {

struct FrameMetrics {
    int cxDlgFrame = 0;  // side border
    int cyDlgFrame = 0;  // top border
    int cyMenu = 0;      // menu bar inside the window
    int cyCaption = 0;   // title bar
};

// As the window shows them now. Window managers draw frames of their own
// sizes, so these are measured rather than assumed; a menu bar that lives
// outside the window (macOS) counts 0.
FrameMetrics frameMetrics(const QMainWindow& window);

// The centre of control (placed within the client area's origin) in screen
// pixels, given the outer top-left corner of the window. Halves drop the
// remainder; the result may be negative on a monitor left of or above the primary.
QPoint controlCentre(QPoint windowEdge, const FrameMetrics& metrics, const QRect& control);

}  // namespace ui
