/*
 * Keeps cursors by number and builds new ones from pictures in the program's resources. Lookups
 * fall back to the arrow, so callers need no check for an unknown id.
 */
#include "platform/CursorTable.hpp"

#include <QImage>
#include <QPixmap>
#include <QString>

#include "platform/Resources.hpp"

namespace platform {

void CursorTable::set(int id, const std::optional<QCursor>& cursor) {
    if (cursor)
        m_cursors.insert_or_assign(id, *cursor);
    else
        m_cursors.erase(id);
}

QCursor CursorTable::cursor(int id) const {
    const auto it = m_cursors.find(id);
    return it == m_cursors.end() ? QCursor(Qt::ArrowCursor) : it->second;
}

CursorTable& screenCursors() {
    static CursorTable table;
    return table;
}

std::optional<QCursor> loadCursor(std::string_view name) {
    ensureResources();
    const QString path = QStringLiteral(":/cursors/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    const QImage image(path);
    if (image.isNull()) return std::nullopt;
    int x = 0, y = 0;
    const QStringList hot = image.text(QStringLiteral("Hotspot")).split(u',');
    // Anything but exactly two parts leaves the hot spot at 0,0. The text "7, 12" gives x 7 and y
    // 12, as the parts are trimmed.
    if (hot.size() == 2) {
        x = hot[0].trimmed().toInt();
        y = hot[1].trimmed().toInt();
    }
    return QCursor(QPixmap::fromImage(image), x, y);
}

}  // namespace platform
