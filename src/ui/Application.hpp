#pragma once
// What the whole program shares: its title and its one-of-a-kind windows.

#include <QString>

class QWidget;
class TMainFrm;

namespace ui {

// The main window's caption and the title of every message box.
inline const QString kApplicationTitle = QStringLiteral("TALVO MZ - Grid upgrade");

}  // namespace ui

// The main window while it exists.
extern TMainFrm* MainFrm;
// The splash window while it is up; the splash clears it when it is destroyed.
extern QWidget* SplashFrm;
