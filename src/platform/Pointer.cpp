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

void QtPointer::moveTo(QPoint screenPos) { QCursor::setPos(screenPos); }
#endif

}  // namespace platform
