#pragma once
// What the whole program shares: its title and its main window.

#include <QString>

namespace ui {

class TMainFrm;

// The main window's caption and the title of every message box.
inline const QString kApplicationTitle = QStringLiteral("TALVO MZ - Grid upgrade");

// The main window while it exists.
extern TMainFrm* MainFrm;

}  // namespace ui
