// talvo-upgrade: the desktop program.

#include <QApplication>
#include <QIcon>

#include "ui/Application.hpp"
#include "ui/Dialogs.hpp"
#include "ui/MainForm.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("talvo-upgrade");
    QGuiApplication::setDesktopFileName("talvo-upgrade");
    QApplication::setWindowIcon(QIcon(":/main/talvo-upgrade.png"));

    // The splash window is created here and repainted at once, which runs its
    // fade-in before the main window exists.

    // The application title lives in ui::kApplicationTitle; the main window
    // and every message box take it from there.
    ui::QtDialogs dialogs;
    TMainFrm mainFrm(dialogs, QCoreApplication::arguments().mid(1));
    mainFrm.show();
    // The first activation of the main window closes the splash; closing the
    // main window ends the loop and the process.
    return app.exec();
}
