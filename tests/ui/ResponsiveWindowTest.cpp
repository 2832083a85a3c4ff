// The window while a command works: its event loop runs, the pane and the
// progress bar follow the copy, and Cancel or a close stop it where the grid
// is in a state the pane names.

#include <functional>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

namespace {

// A grid at four nodes per degree, version 1.00, and the next update for a
// window of 10 x 5 degrees: 21 rows.
struct Files {
    // Declared first because the two paths below are built from it. The folder and the files in it
    // go when this object does.
    QTemporaryDir dir;
    QString grid = dir.filePath("grid.nc");
    QString update = dir.filePath("grid.001");
    std::vector<char> before;

    Files() {
        fixtures::writeGridFile(grid.toStdString(), fixtures::globalGrid(4));
        fixtures::GridFixture u;
        // Five degrees at four nodes per degree, both edges counted, give 5 * 4 + 1 = 21 rows, the
        // divisor of the progress check further down.
        u.n = 4;
        u.east = 20;
        u.north = 45;
        u.source = "1.01";
        u.value = [](int row, int col) { return 3000 - row * 5 - col; };
        fixtures::writeGridFile(update.toStdString(), u);
        before = fixtures::fileBytes(grid.toStdString());
    }
    std::string version() const { return fixtures::readGlobalText(grid.toStdString(), "source"); }
    // Compares whole files, since a copy stopped halfway leaves the version text at 1.00 although
    // rows have changed.
    bool asBefore() const { return fixtures::fileBytes(grid.toStdString()) == before; }
};

// The window shown with the grid of files chosen through Browse.
struct Session {
    // The order of members matters: the window is built from dialogs and fake, so it comes after
    // them and is destroyed before them. The structured bindings in the tests also name the
    // members in this order.
    Files files;
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window{dialogs, fake.services, {}};

    bool open() {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        // Filled before the click, because an empty queue answers as a cancelled dialog. Browse
        // takes the grid, and the update stays queued for the upgrade's own open-file run.
        dialogs.files = {files.grid, files.update};
        window.btnBrowseGRIDClick();
        return true;
    }
};

// Once set it stays set. It is written on the window's thread and read there after the command has
// returned.
bool g_heldOnWindowThread = false;

// As uitest::holdFor; one called on the window's thread fails the test.
void holdFor(QObject& window, const std::function<void()>& check) {
    if (!uitest::holdFor(window, check)) g_heldOnWindowThread = true;
}

}  // namespace

// Each test opens a Session, hangs a hook on upgradeSeams and calls btnUpgradeClick, which must
// not return before the command has ended: the hooks hold references to the test's locals, and the
// checks after the call read the finished files.
class ResponsiveWindowTest : public QObject {
    Q_OBJECT

private slots:
    void windowIsLiveDuringTheCopy();
    void cancelSaysWhatItLeft_data();
    void cancelSaysWhatItLeft();
    void closeDuringTheCopyAsks_data();
    void closeDuringTheCopyAsks();
};

void ResponsiveWindowTest::windowIsLiveDuringTheCopy() {
    Session session;
    QVERIFY(session.open());
    auto& [files, dialogs, fake, window] = session;
    dialogs.answers = {QMessageBox::No};  // no backup

    bool checked = false;
    int rows = 0;
    // Runs on the command's thread after each row. Only the seventh goes further, so the checks
    // run once, in the middle of the copy.
    window.upgradeSeams.afterRow = [&](std::uint16_t) {
        if (++rows != 7) return;
        // The command stands still while these checks run, so the progress cannot move on under
        // them. A failed QVERIFY returns from this lambda alone, and holdFor then still releases
        // the command.
        holdFor(window, [&] {
            checked = true;
            QVERIFY(window.commandRunning());
            QVERIFY(window.ProgressBar1->isVisible());
            // Integer division: 7 * 1000 / 21 is 333.
            QCOMPARE(window.ProgressBar1->value(), 7 * 1000 / 21);
            QVERIFY(memoLines(window).last().startsWith("Updating "));
            QVERIFY(window.btnCancel->isVisible() && window.btnCancel->isEnabled());
            // One command at a time, and the controls say so.
            QVERIFY(!window.btnBrowseGRID->isEnabled());
            QVERIFY(!window.btnUpgrade->isEnabled());
            QVERIFY(!window.UndoUpgrade1->isEnabled());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        });
    };
    window.btnUpgradeClick();

    // Without this, a hook that was never called would let the test pass with none of its checks
    // made.
    QVERIFY(checked);
    QVERIFY(!g_heldOnWindowThread);
    QCOMPARE(memoLines(window).last(), files.grid + " has been updated to version 1.01");
    QCOMPARE(files.version(), std::string("1.01"));
    QVERIFY(!window.ProgressBar1->isVisible());
    QVERIFY(!window.btnCancel->isVisible());
    QVERIFY(window.btnBrowseGRID->isEnabled() && window.btnUpgrade->isEnabled() && window.UndoUpgrade1->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

void ResponsiveWindowTest::cancelSaysWhatItLeft_data() {
    QTest::addColumn<bool>("beforeWriting");
    QTest::addColumn<bool>("keepBackups");
    QTest::addColumn<QString>("line");  // %1 the grid, %2 the update
    QTest::addColumn<bool>("asBefore");
    QTest::newRow("before the first write") << true << false
        << "Upgrade cancelled before %2 was written: %1 keeps version 1.00" << true;
    // The version stays at 1.00 but the bytes differ, because the rows copied before the cancel
    // remain in the grid.
    QTest::newRow("during the copy, no backup") << false << false
        << "Upgrade cancelled while %2 was being written: %1 keeps version 1.00 with part of the update's window "
           "written; apply the same update again to complete it"
        << false;
    // For a grid at grid.nc the backup named here is grid.nc.undo.001. Putting it back makes the
    // file equal to its first state byte for byte.
    QTest::newRow("during the copy, with a backup") << false << true
        << "Upgrade cancelled while %2 was being written: %1 is back as it was before it, from %1.undo.001, and "
           "keeps version 1.00"
        << true;
}

void ResponsiveWindowTest::cancelSaysWhatItLeft() {
    QFETCH(bool, beforeWriting);
    QFETCH(bool, keepBackups);
    QFETCH(QString, line);
    QFETCH(bool, asBefore);
    Session session;
    QVERIFY(session.open());
    auto& [files, dialogs, fake, window] = session;
    window.KeepBackups1->setChecked(keepBackups);
    if (!keepBackups) dialogs.answers = {QMessageBox::No};

    // Called from the hooks on the command's thread, while the click itself has to happen on the
    // window's thread. The click has been handled by the time holdFor returns, so the command goes
    // on with the cancel already asked for.
    const auto pressCancel = [&] {
        holdFor(window, [&] { QTest::mouseClick(window.btnCancel, Qt::LeftButton); });
    };
    int rows = 0;
    window.upgradeSeams.atStage = [&](grid::UpgradeStage stage) {
        if (beforeWriting && stage == grid::UpgradeStage::Checked) pressCancel();
    };
    // The third of 21 rows leaves the window partly written. The count runs on past 3, so Cancel
    // is pressed once.
    window.upgradeSeams.afterRow = [&](std::uint16_t) {
        if (!beforeWriting && ++rows == 3) pressCancel();
    };
    window.btnUpgradeClick();

    // Both paths go in with one call, which fills every %1 and %2 in a single pass, so a percent
    // sign inside a path is not taken for a placeholder.
    QCOMPARE(memoLines(window).last(), line.arg(files.grid, files.update));
    QCOMPARE(files.version(), std::string("1.00"));
    QCOMPARE(files.asBefore(), asBefore);
    QVERIFY(!window.commandRunning());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(window.btnUpgrade->isEnabled());
    // The grid asks for the same update, which now goes in whole.
    window.upgradeSeams = {};
    // The first run used up the queued update, so it is queued again. The hooks had to be cleared
    // first, or the one at the Checked stage would cancel this run too.
    dialogs.files = {files.update};
    window.btnUpgradeClick();
    QCOMPARE(files.version(), std::string("1.01"));
}

void ResponsiveWindowTest::closeDuringTheCopyAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("cancel and close") << int(QMessageBox::Yes) << true;
    QTest::newRow("keep working") << int(QMessageBox::No) << false;
}

void ResponsiveWindowTest::closeDuringTheCopyAsks() {
    QFETCH(int, answer);
    QFETCH(bool, closed);
    Session session;
    QVERIFY(session.open());
    auto& [files, dialogs, fake, window] = session;
    window.KeepBackups1->setChecked(true);

    int rows = 0;
    // The close comes after the third row, with the backup already made and 18 rows still to copy.
    window.upgradeSeams.afterRow = [&](std::uint16_t) {
        if (++rows != 3) return;
        holdFor(window, [&] {
            // Queued just before the close, so that the question it raises takes this answer.
            dialogs.answers = {answer};
            window.close();
            QVERIFY(window.isVisible());  // not before the command has ended
        });
    };
    window.btnUpgradeClick();

    // One box in the whole run: with backups kept, the upgrade itself asks nothing. The size is
    // checked before boxes[0] is read.
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(dialogs.boxes[0].text, QString("A command is still running. Cancel it and close the window?"));
    // After Yes the postponed close has taken place by the time btnUpgradeClick returns. After No
    // the copy runs to its end and the window stays.
    QCOMPARE(window.isVisible(), !closed);
    QCOMPARE(files.version(), std::string(closed ? "1.00" : "1.01"));
    if (closed) {
        QVERIFY(files.asBefore());  // given back from its backup
        QVERIFY(memoLines(window).contains("The window will close when the running command has ended"));
    }
}

QTEST_MAIN(ResponsiveWindowTest)
#include "ResponsiveWindowTest.moc"
