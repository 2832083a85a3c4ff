#pragma once
// The application-wide table from small cursor ids to cursors. Id 0, and any
// id never registered, is the default cursor. Entries live until the process
// ends; registering an id again replaces its cursor.

#include <map>
#include <optional>
#include <string_view>

#include <QCursor>

namespace platform {

class CursorTable {
public:
    // Nothing removes the id's entry, so it shows the default cursor again.
    void set(int id, const std::optional<QCursor>& cursor);
    QCursor cursor(int id) const;
    bool contains(int id) const { return m_cursors.count(id) != 0; }

private:
    std::map<int, QCursor> m_cursors;
};

CursorTable& screenCursors();

// A cursor of the program's own resources, by its resource name; nothing
// when the program has none of that name. The picture's "Hotspot" text
// ("x,y") places the hot spot; without it the top-left pixel is hot.
std::optional<QCursor> loadCursor(std::string_view name);

}  // namespace platform
