// talvo-upgrade: the desktop program.

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

#include "platform/DisplayServer.hpp"
#include "platform/Services.hpp"
#include "platform/TempFiles.hpp"
#include "ui/Application.hpp"
#include "ui/Dialogs.hpp"
#include "ui/MainForm.hpp"
#include "ui/SplashForm.hpp"
#include "VersionBlock.h"

namespace {

constexpr const char* kHelp =
    "usage: talvo-upgrade [/KESH]\n"
    "       talvo-upgrade --help | --version\n"
    "\n"
    "The desktop program for the TALVO One Minute Grid: Browse picks and checks\n"
    "your grid, Upgrade applies an update file to it in place (File > Keep Backups\n"
    "keeps a backup of what it overwrites; Cancel stops it).\n"
    "\n"
    "Options:\n"
    "  /KESH       show the maintainer command \"Convert Grid to Integer\" in the\n"
    "              File menu (any letter case)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the program's name and version and exit\n"
    "\n"
    "Other arguments are ignored. Exit status: 0 when the window is closed.\n"
    "The same commands from a shell: talvo-grid. Full manual: man talvo-upgrade\n";

// --help and --version are answered before the toolkit starts, so they need no display.
bool answeredOnConsole(int argc, char** argv) {
    if (argc < 2) return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("talvo-upgrade (%s) %s\n%s\n", versionblock::kProductName, versionblock::kVersion,
                    versionblock::kLegalCopyright);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredOnConsole(argc, argv)) return 0;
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
    ui::SplashFrm = new ui::TSplashFrm(services.layering, services.pacing);
    ui::SplashFrm->setAttribute(Qt::WA_QuitOnClose, false);
    ui::SplashFrm->paintNow();

    // The application title (ui::kApplicationTitle) is the main window's
    // caption and the title of every message box.
    ui::QtDialogs dialogs;
    ui::TMainFrm mainFrm(dialogs, services, QCoreApplication::arguments().mid(1));
    // Its first picture on the screen is itself, not what lay beneath it.
    platform::setFirstPicture(mainFrm, mainFrm.grab());
    mainFrm.show();
    // Its first activation closes the splash. Asked for here too, since a
    // display without a window manager activates nothing by itself.
    mainFrm.activateWindow();
    const int status = QApplication::exec();
    delete ui::SplashFrm;  // never activated: nothing closed it
    return status;
}
