// The command line's tools in the window (File menu), and what the window
// now tells the user: the file an error is about, a refused Browse, a close
// asked for during a copy.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "grid/UpgradeSeries.hpp"
#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"
#include "ui/MapView.hpp"
#include "ui/PropertiesForm.hpp"
#include "ui/VersionForm.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

namespace {

// A global grid at one node per degree, version 1.00; update 001 (1.01) over
// 10-12 E 40-41 N and update 002 (1.02) over 20-23 W 5-8 S; a source window.
struct Files {
    // Declared first because the paths below are built from it and members are initialised in the
    // order of their declaration. The folder and all that a test puts in it go when the Files
    // object does, so every test starts from fresh files.
    QTemporaryDir dir;
    QString grid = dir.filePath("grid.nc");
    QString first = dir.filePath("grid.001");
    QString second = dir.filePath("grid.002");
    QString source = dir.filePath("src-a.nc");

    Files() {
        fixtures::writeGridFile(grid.toStdString(), fixtures::globalGrid(1));
        // One fixture serves both updates: the second write changes only the bounds, the version
        // and the values, and takes the rest from the first. The bounds of update 001 are the
        // fixture's defaults.
        fixtures::GridFixture u;
        u.n = 1;
        u.source = "1.01";
        u.value = [](int row, int col) { return 3000 + row + col; };
        fixtures::writeGridFile(first.toStdString(), u);
        u.west = -23, u.east = -20, u.south = -8, u.north = -5;
        u.source = "1.02";
        u.value = [](int row, int col) { return -4000 - row - col; };
        fixtures::writeGridFile(second.toStdString(), u);
        fixtures::GridFixture s;
        s.n = 1;
        // Floating-point values are what make the window count this file as a source window rather
        // than an update.
        s.floats = true;
        fixtures::writeGridFile(source.toStdString(), s);
    }
    // The whole file as it is on the disk, taken before and after a command to prove that nothing
    // was written, or that an undo put every byte back.
    std::vector<char> gridBytes() const { return fixtures::fileBytes(grid.toStdString()); }
    // Reads the version from the file itself, so it tells what was written and not what the window
    // claims.
    std::string version() const { return fixtures::readGlobalText(grid.toStdString(), "source"); }
};

// The window shown, with the grid picked through Browse.
struct Session {
    // The dialogs and the services come before the window, which is built on them. Members are
    // destroyed in reverse order, so the window goes first.
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window{dialogs, fake.services, {}};
    std::vector<std::size_t> mapWindows;  // windows outlined on each map shown
    QStringList dialogNames;

    explicit Session(const Files& files) {
        window.show();
        // Notes each dialog shown and dismisses it. The handler holds this, so a Session has to
        // stay where it was built. A test that sets its own onDialog replaces this one, and
        // mapWindows and dialogNames then stay as they were.
        dialogs.onDialog = [this](QDialog& dialog) {
            dialogNames << dialog.objectName();
            // A dialog without a map adds nothing, so an empty mapWindows means that no map was
            // shown.
            if (auto* map = dialog.findChild<ui::MapView*>()) mapWindows.push_back(map->raster().windows.size());
            return int(QDialog::Rejected);
        };
        // One path is queued and the click below uses it up. This Browse is also the first entry
        // in requests and in starts, which is why the tests count from the second for their own
        // dialogs.
        dialogs.files = {files.grid};
        QTest::mouseClick(window.btnBrowseGRID, Qt::LeftButton);
    }
    // Drops the four lines the pane holds once the constructor's Browse is done. A line more or
    // less from the start-up or from Browse would shift what every row of checkUpdate compares.
    QStringList linesAfterBrowse() const { return memoLines(window).mid(4); }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for its
// namesake. The dialogs never wait for a user: single picks come from files, multiple picks from
// fileLists, message boxes from answers, and other dialogs go to onDialog. A test therefore has to
// queue all of these before it clicks or triggers.
class ToolsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void menuOffersTheToolsAndKeepsBackupsOff();
    void checkUpdate_data();
    void checkUpdate();
    void keepBackupsThenUndoGivesTheGridBack();
    void closeDuringACopy_data();
    void closeDuringACopy();
    void browseRefusesWhatIsNoGrid_data();
    void browseRefusesWhatIsNoGrid();
    void missingGridIsReportedWithItsPathBeforeAnUpdateIsPicked();
    void gridPropertiesAndMap();
    void wrongKindOfFile_data();
    void wrongKindOfFile();
    void toolsAskForAGridFirst();
    void propertiesFitTheScreen();
    void toolDialogsStartInTheFolderNotAtTheGrid();
};

void ToolsWindowTest::menuOffersTheToolsAndKeepsBackupsOff() {
    Files files;
    Session s(files);
    QStringList texts;
    // Hidden actions and separators are left out, so the list is what a user sees, in the menu's
    // order.
    for (const QAction* action : s.window.File1->actions())
        if (action->isVisible() && !action->isSeparator()) texts << action->text();
    QCOMPARE(texts, (QStringList{"&Check Update...", "&Keep Backups", "&Undo Upgrade...", "Grid &Properties",
                                 "Show &Map...", "E&xit"}));
    QVERIFY(s.window.KeepBackups1->isCheckable());
    QVERIFY(!s.window.KeepBackups1->isChecked());
    // The two file dialogs say what they want.
    s.dialogs.files = {files.first};
    s.dialogs.answers = {QMessageBox::No};  // no backup
    QTest::mouseClick(s.window.btnUpgrade, Qt::LeftButton);
    // Two requests: the Browse of the Session is the first, the update asked for by Upgrade the
    // second.
    QCOMPARE(s.dialogs.requests.size(), std::size_t(2));
    QCOMPARE(s.dialogs.requests[0].title, QString("Select the grid file"));
    QCOMPARE(s.dialogs.requests[1].title, QString("Select the update file"));
    QVERIFY(s.dialogs.requests[0].filters.first().startsWith("Grid files"));
    QVERIFY(s.dialogs.requests[1].filters.first().startsWith("Update files"));
    QCOMPARE(s.dialogs.requests[1].filters.last(), QString("All files (*)"));
    // Without Keep Backups no backup is written.
    QCOMPARE(files.version(), std::string("1.01"));
    // A backup is named after the grid with .undo. and the update's number added, so update 001
    // would have left grid.nc.undo.001.
    QVERIFY(!QFile::exists(files.grid + ".undo.001"));
}

// Each line start is matched only as a prefix, so the rest of a line is free to change. In the
// plan row the signature and version lines come in version order, 001 then 002, while the checksum
// lines keep the order of picking, 002 then 001.
void ToolsWindowTest::checkUpdate_data() {
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("lineStarts");  // %1 the first update, %2 the second
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("windowsOnMap");  // -1: no map
    QTest::newRow("single") << QStringList{"%1"}
                            << QStringList{"%1 is not signed", "%1 would be applied: version 1.00 to 1.01, rows",
                                           "%1: no checksum file"}
                            << QStringList{} << 1;
    // Several picked make the plan: in version order whatever the order picked.
    QTest::newRow("plan") << QStringList{"%2", "%1"}
                          << QStringList{"%1 is not signed", "%2 is not signed",
                                         "%1 would be applied: version 1.00 to 1.01",
                                         "%2 would be applied: version 1.01 to 1.02", "%2: no checksum file",
                                         "%1: no checksum file"}
                          << QStringList{} << 2;
    // The grid is at 1.00 and update 002 needs 1.01 before it. The check stops there with one box,
    // the file's path alone in the pane and no map.
    QTest::newRow("refused") << QStringList{"%2"} << QStringList{"%2", "%2: no checksum file"}
                             << QStringList{"Please update with version 1.01"} << -1;
}

void ToolsWindowTest::checkUpdate() {
    QFETCH(QStringList, picked);
    QFETCH(QStringList, lineStarts);
    QFETCH(QStringList, boxes);
    QFETCH(int, windowsOnMap);
    Files files;
    Session s(files);
    // Taken after the Session's Browse, so the comparison at the end covers the check alone.
    const auto before = files.gridBytes();
    // The text is taken by value because replace changes the string it is called on. The row's
    // "%2: no checksum file" becomes the full path of grid.002 followed by the same words.
    const auto fill = [&](QString text) { return text.replace("%1", files.first).replace("%2", files.second); };
    QStringList paths;
    for (const QString& p : picked) paths << fill(p);
    // One entry of the queue is the whole answer to one dialog: both updates of the plan are
    // picked at once.
    s.dialogs.fileLists = {paths};

    s.window.CheckUpdate1->trigger();

    const QStringList lines = s.linesAfterBrowse();
    QCOMPARE(lines.size(), lineStarts.size());
    for (int i = 0; i < lines.size(); ++i) QVERIFY2(lines[i].startsWith(fill(lineStarts[i])), qPrintable(lines[i]));
    QStringList shown;
    for (const auto& box : s.dialogs.boxes) shown << box.text;
    QCOMPARE(shown, boxes);
    // A row's -1 stands for an empty list, no map at all; 2 stands for one map with two windows
    // outlined on it.
    QCOMPARE(s.mapWindows, windowsOnMap < 0 ? std::vector<std::size_t>{}
                                            : std::vector<std::size_t>{std::size_t(windowsOnMap)});
    QVERIFY(s.dialogs.requests.back().several);
    // The check only tells what would happen, so the grid must be the same to the byte.
    QCOMPARE(files.gridBytes(), before);
    // No wait cursor may be left behind, and this has to hold for the refused row as well.
    QVERIFY(!QApplication::overrideCursor());
}

void ToolsWindowTest::keepBackupsThenUndoGivesTheGridBack() {
    Files files;
    Session s(files);
    const auto before = files.gridBytes();
    // Triggering the checkable action turns it on for both upgrades that follow.
    s.window.KeepBackups1->trigger();
    // One path for each of the two clicks: the first takes the grid from 1.00 to 1.01, the second
    // from 1.01 to 1.02.
    s.dialogs.files = {files.first, files.second};
    QTest::mouseClick(s.window.btnUpgrade, Qt::LeftButton);
    QTest::mouseClick(s.window.btnUpgrade, Qt::LeftButton);
    QCOMPARE(files.version(), std::string("1.02"));
    const QString backup1 = files.grid + ".undo.001", backup2 = files.grid + ".undo.002";
    QVERIFY(QFile::exists(backup1) && QFile::exists(backup2));
    QVERIFY(memoLines(s.window).contains(backup2 + " keeps what the update replaced: Undo Upgrade takes it back"));

    // A backup out of turn is refused, nothing written.
    s.dialogs.fileLists = {QStringList{backup1}};
    // The first backup leads from 1.01 back to 1.00, but the grid is at 1.02, so the second one
    // has to be taken back before it.
    s.window.UndoUpgrade1->trigger();
    // The boxes are counted from the start of the Session, so a single one also shows that neither
    // upgrade asked or warned about anything while backups were kept.
    QCOMPARE(s.dialogs.boxes.size(), std::size_t(1));
    QVERIFY(s.dialogs.boxes[0].text.startsWith("Backup not applied: "));
    QCOMPARE(files.version(), std::string("1.02"));

    // Newest first: the dry run's lines and one question; Cancel writes nothing.
    s.dialogs.fileLists = {QStringList{backup2, backup1}};
    s.dialogs.answers = {QMessageBox::Cancel};
    s.window.UndoUpgrade1->trigger();
    // The refusal from before and the question now: two backups picked together are asked about
    // once, not one by one.
    QCOMPARE(s.dialogs.boxes.size(), std::size_t(2));
    QCOMPARE(s.dialogs.boxes[1].icon, QMessageBox::Question);
    QCOMPARE(files.version(), std::string("1.02"));
    // The dry run says "would take"; the line looked for here is written only when the grid has
    // really been changed.
    QVERIFY(!memoLines(s.window).contains(files.grid + " has been taken back to version 1.00"));

    // OK: the grid as it was.
    s.dialogs.fileLists = {QStringList{backup2, backup1}};
    // No answer is queued this time. The test relies on the scripted dialogs accepting the
    // question when the queue is empty.
    s.window.UndoUpgrade1->trigger();
    QCOMPARE(s.dialogs.boxes.size(), std::size_t(3));
    const QStringList lines = memoLines(s.window);
    QVERIFY(lines.contains(backup2 + " would take " + files.grid + " back to version 1.01"));
    QVERIFY(lines.contains(backup1 + " would take " + files.grid + " back to version 1.00"));
    QVERIFY(lines.contains(files.grid + " has been taken back to version 1.00"));
    QCOMPARE(lines.last(), files.grid + " is version : 1.00");
    // Equal to the byte, although the history read below tells of the undo: that record is not
    // kept inside the grid file.
    QCOMPARE(files.gridBytes(), before);
    QVERIFY(s.window.btnUpgrade->isEnabled());

    // Grid Properties tells the grid's last record.
    QString history;
    s.dialogs.onDialog = [&](QDialog& dialog) {
        // The cast picks out the properties dialog and leaves history alone for any other. The
        // value has to be read here, while the dialog exists.
        if (auto* properties = qobject_cast<ui::TGridPropertiesFrm*>(&dialog)) history = properties->value("History");
        return int(QDialog::Rejected);
    };
    s.window.GridProperties1->trigger();
    // The record names the backup by its file name only, without the folder.
    QVERIFY2(history.contains("taken back from version 1.01 to 1.00 with " + QFileInfo(backup1).fileName()),
             qPrintable(history));
}

void ToolsWindowTest::closeDuringACopy_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("close box") << 0;
    QTest::newRow("File > Exit") << 1;
    // Delivered once the copy runs beside the window: the user is asked, and keeps it working.
    QTest::newRow("queued close event") << 2;
}

void ToolsWindowTest::closeDuringACopy() {
    QFETCH(int, how);
    Files files;
    Session s(files);
    s.dialogs.files = {files.first};
    // The first No goes to the offer of a backup. The second is for the queued close event, whose
    // question comes up while the copy runs.
    s.dialogs.answers = {QMessageBox::No, QMessageBox::No};  // no backup; do not cancel
    // Asked while the command runs: the update's dialog is up.
    s.dialogs.duringOpen = [&] {
        s.dialogs.duringOpen = nullptr;
        if (how == 0) s.window.close();
        if (how == 1) s.window.Exit1->trigger();
        // The event must come from new, since postEvent takes it over and deletes it after
        // delivery. It waits in the queue until events are handled again, unlike the two other
        // ways, which act at once.
        if (how == 2) QCoreApplication::postEvent(&s.window, new QCloseEvent);
        // Whichever way the close was asked for, the window must still be there while its command
        // runs.
        QVERIFY(s.window.isVisible());
    };
    QTest::mouseClick(s.window.btnUpgrade, Qt::LeftButton);

    // The click returns only when the command has ended, so the file can be read straight away.
    // The update is complete in all three cases: a request to close does not cut it short.
    QCOMPARE(files.version(), std::string("1.01"));
    const QStringList lines = memoLines(s.window);
    QCOMPARE(lines.last(), files.grid + " has been updated to version 1.01");
    // No request may be left over, whether it was carried out or the user turned it down.
    QVERIFY(!s.window.closePending());
    if (how == 2) {
        QVERIFY(s.window.isVisible());
        QStringList texts;
        for (const auto& box : s.dialogs.boxes) texts << box.text;
        QCOMPARE(texts.count("A command is still running. Cancel it and close the window?"), 1);
        return;
    }
    // The window may go only when events are handled again, so this waits for it. The pane's lines
    // were copied before that.
    QTRY_VERIFY(!s.window.isVisible());
    QCOMPARE(lines.filter("The window will close when the running command has ended").size(), 1);
}

void ToolsWindowTest::browseRefusesWhatIsNoGrid_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("says");
    QTest::newRow("update") << "grid.001" << " is an update file (number 1), not a grid";
    QTest::newRow("source") << "src-a.nc" << " is a floating-point source window, not a grid";
}

void ToolsWindowTest::browseRefusesWhatIsNoGrid() {
    QFETCH(QString, name);
    QFETCH(QString, says);
    Files files;
    Session s(files);
    // Upgrade is enabled by the good Browse first, so finding it disabled below is the work of the
    // refused file.
    QVERIFY(s.window.btnUpgrade->isEnabled());
    const QString path = files.dir.filePath(name);
    s.dialogs.files = {path};
    QTest::mouseClick(s.window.btnBrowseGRID, Qt::LeftButton);
    QVERIFY(!s.window.btnUpgrade->isEnabled());
    // The refused path stays in the field, so the user sees which file the warning is about.
    QCOMPARE(s.window.eGridFile->text(), path);
    QCOMPARE(s.dialogs.boxes.size(), std::size_t(1));
    QVERIFY2(s.dialogs.boxes[0].text.startsWith(path + says), qPrintable(s.dialogs.boxes[0].text));
    QCOMPARE(memoLines(s.window).last(), path);

    // An error after a good Browse disables Upgrade too.
    s.dialogs.files = {files.grid, files.dir.filePath("missing.nc")};
    QTest::mouseClick(s.window.btnBrowseGRID, Qt::LeftButton);
    QVERIFY(s.window.btnUpgrade->isEnabled());
    QTest::mouseClick(s.window.btnBrowseGRID, Qt::LeftButton);
    QVERIFY(!s.window.btnUpgrade->isEnabled());
    QCOMPARE(s.dialogs.boxes.back().text, QString("NetCDF error: No such file or directory."));
    QCOMPARE(memoLines(s.window).last(), files.dir.filePath("missing.nc"));
}

void ToolsWindowTest::missingGridIsReportedWithItsPathBeforeAnUpdateIsPicked() {
    Files files;
    Session s(files);
    // Removed after Browse has accepted it, so Upgrade is enabled and has to find out for itself
    // that the grid is gone.
    QVERIFY(QFile::remove(files.grid));
    s.dialogs.files = {files.first};
    QTest::mouseClick(s.window.btnUpgrade, Qt::LeftButton);
    // Only the Session's own Browse: the queued update was never asked for.
    QCOMPARE(s.dialogs.requests.size(), std::size_t(1));  // no update dialog
    QCOMPARE(s.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(s.dialogs.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(s.dialogs.boxes[0].text, QString("NetCDF error: No such file or directory."));
    QCOMPARE(memoLines(s.window).last(), files.grid);
}

void ToolsWindowTest::gridPropertiesAndMap() {
    Files files;
    Session s(files);
    QString kind, version, nodes, history;
    s.dialogs.onDialog = [&](QDialog& dialog) {
        auto* properties = qobject_cast<ui::TGridPropertiesFrm*>(&dialog);
        if (!properties) return int(QDialog::Rejected);
        kind = properties->value("Kind");
        version = properties->value("Version");
        nodes = properties->value("Nodes");
        history = properties->value("History");
        return int(QDialog::Rejected);
    };
    s.window.GridProperties1->trigger();
    QCOMPARE(history, QString("none"));
    QCOMPARE(kind, QString("a grid of the whole globe"));
    QCOMPARE(version, QString("1.00"));
    // Both ends are counted: 180 degrees of latitude at one node per degree give 181 rows, 360
    // degrees of longitude give 361 columns.
    QVERIFY2(nodes.startsWith("1 per degree, 181 rows of 361 columns"), qPrintable(nodes));

    // The map: read at the view's width in device pixels, each window in its place.
    std::optional<grid::FootprintRaster> raster;
    s.dialogs.onDialog = [&](QDialog& dialog) {
        // The raster is copied out because the view belongs to the dialog, and the checks run
        // after it has closed.
        if (auto* map = dialog.findChild<ui::MapView*>()) raster = map->raster();
        return int(QDialog::Rejected);
    };
    s.dialogs.fileLists = {QStringList{files.first, files.second}};
    s.window.ShowMap1->trigger();
    QVERIFY(raster);
    // The product is cut to a whole number as the conversion to int does it, so a fractional
    // screen scale has to be rounded down in the same way by the window.
    QCOMPARE(raster->width, int(ui::kMapViewWidth * s.window.devicePixelRatioF()));
    QCOMPARE(raster->windows.size(), std::size_t(2));
    // The second window is that of update 002, 23 to 20 W and 8 to 5 S: west and south are
    // negative, so its north edge is -5. Its number is 2, as in its extension.
    QCOMPARE(raster->windows[1].west, -23.0);
    QCOMPARE(raster->windows[1].north, -5.0);
    QCOMPARE(raster->windows[1].number, std::optional<std::int16_t>(2));
    QCOMPARE(s.dialogs.boxes.size(), std::size_t(0));
}

void ToolsWindowTest::wrongKindOfFile_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");  // a name in the folder of Files
    QTest::addColumn<QString>("says");  // %1 the file's path
    // Left open at the end: each row adds the kind of file its command wanted.
    const QString notNetCDF = "%1 is not a netCDF file, so it is not ";
    const QString backup = "%1 is a backup of a grid's window, not %2: Undo Upgrade takes it back into the grid it "
                           "came from";
    const QString grid = "%1 is a grid, not an update file: an update file's extension is its number (.001, .002, ...)";
    const QString source = "%1 is a floating-point source window, not an update file: the maintainers make update "
                           "files from such windows";
    const QString toUndo = ", not a backup: Undo Upgrade takes back a backup that Keep Backups kept beside the grid "
                           "(grid.nc.undo.001 for update 001)";
    QTest::newRow("Browse: text") << "browse" << "notes.txt" << notNetCDF + "a grid";
    // Both places are filled in one call, and the first gets the text "%1" again, so it is still
    // there for the path in the test. Two calls in a row would not do: the second would fill the
    // "%1" just put back.
    QTest::newRow("Browse: backup") << "browse" << "other.nc.undo.001" << backup.arg("%1", "a grid");
    QTest::newRow("Upgrade: text") << "upgrade" << "notes.txt" << "Invalid update grid file\n" + notNetCDF + "an update file";
    QTest::newRow("Upgrade: grid") << "upgrade" << "other.nc" << "Invalid update grid file\n" + grid;
    QTest::newRow("Upgrade: source") << "upgrade" << "src-a.nc" << "Invalid update grid file\n" + source;
    // Unlike the other rows of Upgrade, a backup is reported without the line "Invalid update grid
    // file" in front.
    QTest::newRow("Upgrade: backup") << "upgrade" << "other.nc.undo.001" << backup.arg("%1", "an update file");
    // Check and Show Map refuse the same files in the same words, so they share their rows.
    for (const QString command : {"check", "map"}) {
        QTest::addRow("%s: text", qPrintable(command)) << command << "notes.txt" << notNetCDF + "an update file";
        QTest::addRow("%s: grid", qPrintable(command)) << command << "other.nc" << grid;
        QTest::addRow("%s: source", qPrintable(command)) << command << "src-a.nc" << source;
        QTest::addRow("%s: backup", qPrintable(command)) << command << "other.nc.undo.001"
                                                        << backup.arg("%1", "an update file");
    }
    QTest::newRow("Undo: text") << "undo" << "notes.txt" << notNetCDF + "a backup";
    QTest::newRow("Undo: grid") << "undo" << "other.nc" << "%1 is a grid" + toUndo;
    QTest::newRow("Undo: update") << "undo" << "grid.001" << "%1 is an update file (number 1)" + toUndo;
    QTest::newRow("Undo: source") << "undo" << "src-a.nc" << "%1 is a floating-point source window" + toUndo;
    QTest::newRow("Convert: text") << "convert" << "notes.txt" << notNetCDF + "a floating-point source window";
}

// Every dialog refuses a file of the wrong kind before anything is read for
// its command: its path in the pane, and in a warning box what it is and what
// to do instead.
void ToolsWindowTest::wrongKindOfFile() {
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, says);
    Files files;
    {
        // The block closes the file at its end, so the text is on the disk before a command opens
        // it.
        QFile notes(files.dir.filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("Not a grid at all.\n");
    }
    // A backup of another grid, as Keep Backups writes it.
    const std::string other = files.dir.filePath("other.nc").toStdString();
    fixtures::writeGridFile(other, fixtures::globalGrid(1));
    {
        fixtures::RecordingHost host;
        grid::GridRecord record;
        const std::vector<std::string> updates{files.first.toStdString()};
        // Run without the window, this leaves other.nc.undo.001 beside the grid, the backup that
        // the rows ending in "backup" pick.
        QCOMPARE(grid::upgradeSeries(host, record, other, updates, {}, grid::UpgradeOptions{.backup = true}),
                 grid::Outcome::Done);
    }
    // Written anew, because the upgrade above has moved it on: the rows that pick other.nc get an
    // untouched grid, and the backup stays.
    fixtures::writeGridFile(other, fixtures::globalGrid(1));
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    // The maintainer command is shown only where it is the command under test.
    ui::TMainFrm window(dialogs, fake.services, command == "convert" ? QStringList{"/KESH"} : QStringList{});
    // A good grid is chosen first, so that each command gets past the question for a grid and
    // meets the wrong file.
    dialogs.files = {files.grid};
    window.btnBrowseGRIDClick();
    const auto before = files.gridBytes();
    dialogs.boxes.clear();
    const QString path = files.dir.filePath(file);
    // The path is offered in every way a command may ask: as a single pick, as a list, and below
    // in the field of the conversion's dialog. Each command takes the one it uses.
    dialogs.files = {path};
    dialogs.fileLists = {QStringList{path}};
    dialogs.onDialog = [&](QDialog& dialog) {
        auto* convert = qobject_cast<ui::TVersionFrm*>(&dialog);
        if (!convert) return int(QDialog::Rejected);
        convert->eGridFile->setText(path);
        return int(QDialog::Accepted);
    };

    if (command == "browse") window.btnBrowseGRIDClick();
    if (command == "upgrade") window.btnUpgradeClick();
    if (command == "check") window.CheckUpdate1->trigger();
    if (command == "map") window.ShowMap1->trigger();
    if (command == "undo") window.UndoUpgrade1->trigger();
    if (command == "convert") window.ConvertGridtoInteger1->trigger();

    // Exactly one box: the refusal comes with no question before or after it.
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].text, says.arg(path));
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(memoLines(window).last(), path);
    QCOMPARE(files.gridBytes(), before);
}

// With no grid chosen yet, every tool that needs one says so first.
void ToolsWindowTest::toolsAskForAGridFirst() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    for (QAction* tool : {window.CheckUpdate1, window.UndoUpgrade1, window.GridProperties1, window.ShowMap1}) {
        // Cleared for each tool, so that one box means one from this tool and not from those
        // before it.
        dialogs.boxes.clear();
        tool->trigger();
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, QString("Choose your grid first: press Browse and pick the grid file"));
        QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Warning);
    }
    QVERIFY(dialogs.requests.empty());  // no file asked for before the grid

    // A path typed in that names no netCDF file is refused in words too.
    QTemporaryDir dir;
    const QString notes = dir.filePath("notes.txt");
    fixtures::writeBytes(notes.toStdString(), {'n', 'o', 't', 'e', 's'});
    // Set straight into the field, so Browse has had no chance to refuse it: each tool has to
    // check the file itself.
    window.eGridFile->setText(notes);
    for (QAction* tool : {window.CheckUpdate1, window.UndoUpgrade1, window.GridProperties1, window.ShowMap1}) {
        dialogs.boxes.clear();
        tool->trigger();
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, notes + " is not a netCDF file, so it is not a grid");
        QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(memoLines(window).last(), notes);
    }
    QVERIFY(dialogs.requests.empty());
}

// A long path is broken over lines and the dialog stays narrower than the
// screen; a source window's z shows no stored range.
void ToolsWindowTest::propertiesFitTheScreen() {
    Files files;
    QString folder = files.dir.path();
    // Each round adds 39 characters, the slash included, so the six folders alone make the path
    // 234 characters longer.
    for (int i = 0; i < 6; ++i) folder += "/a-rather-long-folder-name-for-a-grid-" + QString::number(i);
    QVERIFY(QDir().mkpath(folder));
    const QString grid = folder + "/grid.nc";
    QVERIFY(QFile::copy(files.grid, grid));
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QString path, z;
    QSize size;
    int pathHeight = 0, lineHeight = 0;
    dialogs.onDialog = [&](QDialog& dialog) {
        auto* properties = qobject_cast<ui::TGridPropertiesFrm*>(&dialog);
        if (!properties) return int(QDialog::Rejected);
        // The dialog is only handed to this function, so its layout has to be worked out here
        // before the sizes mean anything.
        properties->adjustSize();
        size = properties->size();
        path = properties->value("File");
        z = properties->value("Z");
        if (auto* box = properties->findChild<QWidget*>("path")) {
            pathHeight = box->height();
            lineHeight = box->fontMetrics().lineSpacing();
        }
        return int(QDialog::Rejected);
    };
    dialogs.files = {grid};
    window.btnBrowseGRIDClick();
    window.GridProperties1->trigger();
    QCOMPARE(path, grid);
    QVERIFY2(size.width() < window.screen()->availableGeometry().width(), qPrintable(QString::number(size.width())));
    // At least two lines of text high: the path was really broken and not cut off.
    QVERIFY2(pathHeight >= 2 * lineHeight, qPrintable(QString("%1 %2").arg(pathHeight).arg(lineHeight)));

    // The same dialog for a source window, its path typed in since Browse would refuse it. Its z
    // must read "float" and nothing more.
    window.eGridFile->setText(files.source);
    window.GridProperties1->trigger();
    QCOMPARE(z, QString("float"));
}

// The tools' dialogs want other files than the grid picked last: they start in its folder, not at its name.
void ToolsWindowTest::toolDialogsStartInTheFolderNotAtTheGrid() {
    Files files;
    Session s(files);
    const QString folder = QDir::toNativeSeparators(QFileInfo(files.grid).absolutePath());
    // Each of the three dialogs is cancelled. Only the place where it starts matters.
    s.dialogs.fileLists = {std::nullopt, std::nullopt, std::nullopt};
    s.window.CheckUpdate1->trigger();
    s.window.ShowMap1->trigger();
    s.window.UndoUpgrade1->trigger();
    // The first start is the Session's Browse and is skipped. Exactly three must follow, one for
    // each tool.
    QCOMPARE(s.dialogs.starts.mid(1), (QStringList{folder, folder, folder}));
}

// The main function made here also creates the application object, which has to exist before any
// widget. The include after it is needed because the class with Q_OBJECT stands in this source
// file and not in a header.
QTEST_MAIN(ToolsWindowTest)
#include "ToolsWindowTest.moc"
