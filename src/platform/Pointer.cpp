#include "platform/Pointer.hpp"

#include <QCursor>

#ifdef _WIN32
#include "platform/windows/desktop/DesktopServices.hpp"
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
QPoint QtPointer::position() const { return QCursor::pos(); }

void QtPointer::moveTo(QPoint screenPos) {
    // The toolkit gives the position in scaled pixels, rounded: on a scaled
    // screen setting back what was read lands a device pixel off. A pointer
    // already there is left where it is, to the device pixel.
    if (QCursor::pos() == screenPos) return;
    QCursor::setPos(screenPos);
}
#endif

}  // namespace platform
