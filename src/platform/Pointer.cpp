#include "platform/Pointer.hpp"

#include <QCursor>

namespace platform {

QPoint QtPointer::position() const { return QCursor::pos(); }

void QtPointer::moveTo(QPoint screenPos) { QCursor::setPos(screenPos); }

}  // namespace platform
