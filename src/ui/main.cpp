// talvo-upgrade: the desktop program.

#include <QApplication>
#include <QIcon>

#include "platform/Services.hpp"
#include "platform/posix/TempFiles.hpp"
#include "ui/Application.hpp"
#include "ui/Dialogs.hpp"
#include "ui/MainForm.hpp"
#include "ui/SplashForm.hpp"

int main(int argc, char** argv) {
    // A convert ended by a signal leaves no temporary file beside its update.
    platform::installTempFileCleanup();
    QApplication app(argc, argv);
    QApplication::setApplicationName("talvo-upgrade");
    QGuiApplication::setDesktopFileName("talvo-upgrade");
    QApplication::setWindowIcon(QIcon(":/main/talvo-upgrade.png"));
    platform::Services& services = platform::hostServices();

    // The splash belongs to the application, not to the main window, and its
    // fade-in runs to the end before the main window exists. Closing the main
    // window alone ends the program.
    ui::SplashFrm = new ui::TSplashFrm(services.layering);
    ui::SplashFrm->setAttribute(Qt::WA_QuitOnClose, false);
    ui::SplashFrm->paintNow();

    // The application title (ui::kApplicationTitle) is the main window's
    // caption and the title of every message box.
    ui::QtDialogs dialogs;
    ui::TMainFrm mainFrm(dialogs, services, QCoreApplication::arguments().mid(1));
    mainFrm.show();
    // Its first activation closes the splash. Asked for here too, since a
    // display without a window manager activates nothing by itself.
    mainFrm.activateWindow();
    const int status = QApplication::exec();
    delete ui::SplashFrm;  // never activated: nothing closed it
    return status;
}
