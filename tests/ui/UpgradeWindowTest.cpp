// The Upgrade command through the main window, end to end.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "support/Signing.hpp"
#include "ui/Application.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

namespace {

// The user's grid at one node per degree, version 1.00, and the next update
// for a window of 2 x 1 degrees.
struct Files {
    // Declared before grid and update because their initialisers call dir.filePath, and members
    // are initialised in declaration order. The folder and its contents are removed when Files is
    // destroyed, so a test's paths are good only while its Files lives.
    QTemporaryDir dir;
    QString grid = dir.filePath("grid.nc");
    QString update = dir.filePath("grid.001");
    fixtures::GridFixture updateFixture;

    Files() {
        fixtures::writeGridFile(grid.toStdString(), fixtures::globalGrid(1));
        updateFixture.n = 1;
        updateFixture.source = "1.01";
        // The value depends on the position, so a shifted or transposed window would show: row 45,
        // column 7 gives 5000 + 450 + 7 = 5457. With rows up to 180 and columns up to 360 the
        // largest is 7160, which fits a 16-bit value.
        updateFixture.value = [](int row, int col) { return 5000 + row * 10 + col; };
        fixtures::writeGridFile(update.toStdString(), updateFixture);
    }
};

}  // namespace

// The tests script the dialogs: dialogs.files holds the paths that the file dialogs hand back in
// turn, dialogs.answers the replies to the message boxes, while boxes and starts record what the
// window asked for. A script must be filled before the click that uses it, because the command
// takes its answers while it runs.
class UpgradeWindowTest : public QObject {
    Q_OBJECT

private slots:
    void upgradeThroughTheWindow();
    void clicksWhileTheGridIsOpenAreDropped();
    void errorEndsTheCommandAndRestoresTheCursor();
    void updateSignedByAKeyNotBesideTheProgramIsRefused();
    void askedOnceBeforeAnUpgradeWithoutABackup_data();
    void askedOnceBeforeAnUpgradeWithoutABackup();
    void keepBackupsIsRememberedAndSaidAtStart();
};

void UpgradeWindowTest::upgradeThroughTheWindow() {
    Files files;
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    dialogs.files = {files.grid, files.update};

    QTest::mouseClick(window.btnBrowseGRID, Qt::LeftButton);
    QVERIFY(window.btnUpgrade->isEnabled());
    dialogs.answers = {QMessageBox::No};  // upgrade without a backup
    QTest::mouseClick(window.btnUpgrade, Qt::LeftButton);

    const QStringList lines = memoLines(window);
    QCOMPARE(lines.mid(0, 3), uitest::kWarningLines);
    // Three warning lines from the start, then five from the upgrade. A wrong count ends the test
    // here, before the indexes below are used.
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[3], files.grid + " is version : 1.00");
    QCOMPARE(lines[4], files.update + " is not signed");
    QCOMPARE(lines[5], files.update);
    QVERIFY2(lines[6].startsWith("Updating ") && lines[6].endsWith(" done"), qPrintable(lines[6]));
    QCOMPARE(lines[7], files.grid + " has been updated to version 1.01");
    // Asked once, before the update was written.
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].text,
             "Upgrading " + files.grid + " without a backup cannot be undone. Keep a backup?");
    QCOMPARE(dialogs.starts, (QStringList{"", files.grid}));
    QVERIFY(window.btnUpgrade->isEnabled());
    QVERIFY(!QApplication::overrideCursor());

    // The grid holds the update's window and its new version.
    QCOMPARE(fixtures::readGlobalText(files.grid.toStdString(), "source"), std::string("1.01"));
    const auto z = fixtures::readShorts(files.grid.toStdString(), 5);
    const auto& u = files.updateFixture;
    // 360 degrees at one node per degree take 361 columns with both ends counted, so the flat
    // array holds row 2, column 3 at 2 * 361 + 3 = 725.
    const int rowLength = 361;
    for (int row = u.firstRow(); row <= u.lastRow(); ++row)
        for (int col = u.firstCol(); col <= u.lastCol(); ++col)
            QCOMPARE(z.at(std::size_t(row * rowLength + col)), std::int16_t(5000 + row * 10 + col));
    const auto range = fixtures::readShorts(files.grid.toStdString(), 2);
    QCOMPARE(range.at(1), window.gridRecord().ZMax);
}

void UpgradeWindowTest::clicksWhileTheGridIsOpenAreDropped() {
    Files files;
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {"/KESH"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    dialogs.files = {files.grid, files.update};
    window.btnBrowseGRIDClick();

    // Queued while the update is chosen; the command lets them through while it runs.
    bool reached = false;
    dialogs.duringOpen = [&] {
        // Queued calls are handled in the order they were posted. The last one reads
        // commandRunning after the four triggers have been delivered, so reached turns true only
        // if the command was still running by then.
        QMetaObject::invokeMethod(window.btnUpgrade, "click", Qt::QueuedConnection);
        QMetaObject::invokeMethod(window.btnBrowseGRID, "click", Qt::QueuedConnection);
        QMetaObject::invokeMethod(window.ConvertGridtoInteger1, "trigger", Qt::QueuedConnection);
        QMetaObject::invokeMethod(window.Exit1, "trigger", Qt::QueuedConnection);
        QMetaObject::invokeMethod(&window, [&] { reached = window.commandRunning(); }, Qt::QueuedConnection);
    };
    // To Exit, handled once the work runs beside the window, do not cancel it; and no backup.
    dialogs.answers = {QMessageBox::No, QMessageBox::No};
    QTest::mouseClick(window.btnUpgrade, Qt::LeftButton);

    QVERIFY(reached);                    // the queue was served inside the command
    // One start belongs to Browse and one to Upgrade; a third would mean that a queued click had
    // opened another file dialog.
    QCOMPARE(dialogs.starts.size(), 2);  // and nothing it held started a command
    QCOMPARE(dialogs.unexpected, 0);
    QCOMPARE(dialogs.boxes.size(), std::size_t(2));
    QCOMPARE(dialogs.boxes[0].text, QString("A command is still running. Cancel it and close the window?"));
    QVERIFY(window.isVisible());
    QCOMPARE(memoLines(window).filter("has been updated to version").size(), 1);
    QCOMPARE(fixtures::readGlobalText(files.grid.toStdString(), "source"), std::string("1.01"));
}

void UpgradeWindowTest::errorEndsTheCommandAndRestoresTheCursor() {
    Files files;
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    dialogs.files = {files.grid, files.update};
    // Browse comes first so that the window already has its grid; removing the file afterwards
    // makes the upgrade itself fail.
    window.btnBrowseGRIDClick();
    // The grid is gone by the time Upgrade runs.
    QVERIFY(QFile::remove(files.grid));
    window.btnUpgradeClick();

    // A single box, and it is the error: the command failed before it came to the backup question,
    // which is why no answer is scripted.
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs.boxes[0].title, ui::kApplicationTitle);
    QVERIFY2(dialogs.boxes[0].text.startsWith("NetCDF error: "), qPrintable(dialogs.boxes[0].text));
    QVERIFY(!dialogs.boxes[0].cursor);  // shown after the command let go of the hourglass
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(window.btnUpgrade->isEnabled());
    QVERIFY(!window.commandRunning());
}

void UpgradeWindowTest::updateSignedByAKeyNotBesideTheProgramIsRefused() {
    Files files;
    // The key pair goes into the temporary folder, which is not the program's own, so the update
    // carries a real signature by a key the window does not accept.
    const auto key = fixtures::makeKeyPair(files.dir.filePath("maintainer").toStdString());
    fixtures::signFile(key, files.update.toStdString());
    const auto before = fixtures::fileBytes(files.grid.toStdString());
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    dialogs.files = {files.grid, files.update};
    window.btnBrowseGRIDClick();
    dialogs.answers = {QMessageBox::No};
    window.btnUpgradeClick();

    // Box 0 is the backup question, answered No, and box 1 the refusal, so the question comes
    // before the signature's verdict is shown.
    QCOMPARE(dialogs.boxes.size(), std::size_t(2));
    QCOMPARE(dialogs.boxes[1].text, "Update not applied: " + files.update + ".minisig is signed by key ID " +
                                        QString::fromStdString(key.id) + ", which is not a trusted key");
    QVERIFY(fixtures::fileBytes(files.grid.toStdString()) == before);
}

// Each row is one answer to the backup question and what must follow from it. Yes and No both let
// the update through to 1.01, but Cancel leaves the grid at 1.00 and decides nothing, so it alone
// leads to a second question.
void UpgradeWindowTest::askedOnceBeforeAnUpgradeWithoutABackup_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("version");  // the grid's after the first Upgrade
    QTest::addColumn<bool>("backup");      // written by it
    QTest::addColumn<bool>("askedAgain");  // by the second Upgrade
    QTest::newRow("keep backups") << int(QMessageBox::Yes) << "1.01" << true << false;
    QTest::newRow("upgrade without") << int(QMessageBox::No) << "1.01" << false << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << "1.00" << false << true;
}

void UpgradeWindowTest::askedOnceBeforeAnUpgradeWithoutABackup() {
    QFETCH(int, answer);
    QFETCH(QString, version);
    QFETCH(bool, backup);
    QFETCH(bool, askedAgain);
    Files files;
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    dialogs.files = {files.grid, files.update};
    window.btnBrowseGRIDClick();
    dialogs.answers = {answer};
    window.btnUpgradeClick();

    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(fixtures::readGlobalText(files.grid.toStdString(), "source"), version.toStdString());
    // The backup's name is the grid's with .undo and the update's number added: grid.nc and
    // grid.001 give grid.nc.undo.001.
    QCOMPARE(QFile::exists(files.grid + ".undo.001"), backup);
    // Only Yes turns the menu item on. After No or Cancel the stored flag stays absent rather than
    // false, which is why the check below expects nullopt.
    QCOMPARE(window.KeepBackups1->isChecked(), backup);
    // The answer Keep Backups is the user's choice for the next run too.
    QCOMPARE(fake.settings.flag("keepBackups"), backup ? std::optional<bool>(true) : std::nullopt);

    // A second upgrade without a backup (the same update picked again) asks
    // only when nothing was decided: turning Keep Backups off is a decision.
    if (window.KeepBackups1->isChecked()) window.KeepBackups1->trigger();
    // Drops the first question so that the count below covers the second upgrade alone.
    dialogs.boxes.clear();
    dialogs.files = {files.update};
    dialogs.answers = {QMessageBox::Cancel};
    window.btnUpgradeClick();
    // True only for a lone Question box. Another outcome of applying the same update again, such
    // as a box with a different icon, counts as not asked.
    QCOMPARE(dialogs.boxes.size() == 1 && dialogs.boxes[0].icon == QMessageBox::Question, askedAgain);
}

void UpgradeWindowTest::keepBackupsIsRememberedAndSaidAtStart() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    const QString kept = "Keep Backups is on: before each upgrade, what it overwrites is kept beside the grid in a "
                         "backup named after the grid and the update (grid.nc.undo.001 for update 001), which Undo "
                         "Upgrade takes back.";
    {
        // The inner scope destroys this window before the next is built, while fake lives on and
        // carries the stored setting from one run to the other.
        ui::TMainFrm window(dialogs, fake.services, {});
        QVERIFY(!window.KeepBackups1->isChecked());
        QCOMPARE(memoLines(window), uitest::kWarningLines);
        window.KeepBackups1->trigger();  // as the menu does
        QCOMPARE(memoLines(window).last(), kept);
    }
    QCOMPARE(fake.settings.flag("keepBackups"), std::optional<bool>(true));
    {
        // The next run starts with it on, and the start text says so under the warning.
        ui::TMainFrm window(dialogs, fake.services, {});
        QVERIFY(window.KeepBackups1->isChecked());
        QCOMPARE(memoLines(window), uitest::kWarningLines + QStringList{kept});
        window.KeepBackups1->trigger();
        QCOMPARE(memoLines(window).last(), QString("Keep Backups is off: an upgrade overwrites the grid with no backup."));
    }
    QCOMPARE(fake.settings.flag("keepBackups"), std::optional<bool>(false));
    QCOMPARE(dialogs.boxes.size(), std::size_t(0));
}

QTEST_MAIN(UpgradeWindowTest)
#include "UpgradeWindowTest.moc"
