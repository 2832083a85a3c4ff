// The main window: start-up state, the switch, activation, Browse, the error
// box, the web-links menu's point, one command at a time, the progress line.

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "netcdf/RunTime.hpp"
#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "ui/AboutBox.hpp"
#include "ui/Application.hpp"
#include "ui/HomePage.hpp"
#include "ui/SplashForm.hpp"
#include "ui/Centring.hpp"
#include "ui/FontFit.hpp"
#include "ui/FrameMetrics.hpp"
#include "ui/QtHost.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

namespace {

// The command line's tools, between the maintainer command and Exit.
const QStringList kTools = {"&Check Update...", "&Keep Backups", "&Undo Upgrade...", "Grid &Properties",
                            "Show &Map..."};

// Collects the texts as the user would see them in the menu, with their access-key marks. A hidden
// action is left out, which is how the tests tell whether the maintainer command is revealed.
QStringList visibleTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (action->isVisible() && !action->isSeparator()) texts << action->text();
    return texts;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false passes the event on, so the watched widget still paints as usual while it is
    // counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

// Drives the main window through its public widgets, actions and handlers. A slot that needs a
// window builds its own, with scripted dialogs that hand out file picks and record message boxes,
// and with fake platform services. What the slots do share is process-wide: the ui::SplashFrm
// pointer and the application's override cursor, so a slot that touches either must leave it clean
// for the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startUpState();
    void keshSwitch_data();
    void keshSwitch();
    void activationClosesSplashAndFocusesPath();
    void activationDuringACommandLeavesTheSplash();
    void aboutBoxIsModalAndCaptioned();
    void links_data();
    void links();
    void browse_data();
    void browse();
    void typedPathGetsBrowsesCheck();
    void openDialogRemembersLastPick();
    void popupPoint_data();
    void popupPoint();
    void checkButtonOpensMenuAtItsCentre();
    void secondCommandIsDroppedWhileOneRuns();
    void progressStepPaintsTheWindow();
    void busyCursorNests();
    void exitClosesWindow();
    void enterPressesTheFocusedButton();
    void messageBoxIsAsWideAsItsTitle();
    void frameIsCentred();
    void textsFitTheirBoxes();
};

void MainWindowTest::enterPressesTheFocusedButton() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Upgrade starts disabled, and a disabled button would ignore the key.
    window.btnUpgrade->setEnabled(true);
    // A grid that exists: Upgrade asks for the update only then.
    QTemporaryDir dir;
    const QString grid = dir.filePath("grid.nc");
    auto fixture = fixtures::globalGrid(1);
    fixture.writeValues = false;
    fixtures::writeGridFile(grid.toStdString(), fixture);
    window.eGridFile->setText(grid);
    // Three cancelled picks are queued though two are expected, so a wrong extra dialog shows up
    // in the count of starts below.
    dialogs.files = {std::nullopt, std::nullopt, std::nullopt};
    QTest::keyClick(window.btnBrowseGRID, Qt::Key_Return);
    QCOMPARE(dialogs.starts.size(), 1);
    // The keypad's Enter is another key code than Return and carries its own modifier, so it needs
    // its own check. The modifier must not be taken for one like Ctrl, which blocks the press.
    QTest::keyClick(window.btnUpgrade, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(dialogs.starts.size(), 2);
    // Nowhere else: not in the path box, and not with Ctrl held.
    QTest::keyClick(window.eGridFile, Qt::Key_Return);
    QTest::keyClick(window.btnBrowseGRID, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(dialogs.starts.size(), 2);
}

void MainWindowTest::messageBoxIsAsWideAsItsTitle() {
    // Shows each box for real, to measure it.
    struct MeasuringDialogs final : ui::Dialogs {
        int width = 0, needed = 0;
        std::optional<QStringList> openFiles(QWidget*, const QString&, const ui::FileRequest&) override {
            return std::nullopt;
        }
        int exec(QDialog& dialog) override {
            // The box is shown first because its final size is only settled then.
            dialog.show();
            width = dialog.width();
            needed = ui::titleBarWidth(dialog);
            dialog.hide();
            // Returns at once without a modal loop, so the message call below does not wait for a
            // user.
            return QDialog::Accepted;
        }
    } dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    // The text is a single letter, so it cannot make the box wide by itself.
    window.host().message("x");
    // Guards the next check: the title bar needs more room than the caption's text alone, so a
    // measured width of zero or a bare text width would fail here.
    QVERIFY(dialogs.needed > QFontMetrics(window.font()).horizontalAdvance(ui::kApplicationTitle));
    QVERIFY2(dialogs.width >= dialogs.needed, qPrintable(QString("%1 < %2").arg(dialogs.width).arg(dialogs.needed)));
}

void MainWindowTest::frameIsCentred() {
    // A 471 x 247 client in a frame with a 20-pixel title bar and 1-pixel borders.
    QCOMPARE(ui::centredFrame({0, 0, 1024, 768}, {471, 247}, {1, 20, 1, 1}), QPoint(275, 250));
    // A monitor to the left has a negative origin, which is added after halving: (1280 - 473) / 2
    // = 403 from its left edge, and (1024 - 268) / 2 = 378 down.
    QCOMPARE(ui::centredFrame({-1280, 0, 1280, 1024}, {471, 247}, {1, 20, 1, 1}), QPoint(-1280 + 403, 378));
    // Before the window manager framed it, the client alone is centred.
    QCOMPARE(ui::centredFrame({0, 0, 1024, 768}, {471, 247}, {}), QPoint(276, 260));
}

void MainWindowTest::textsFitTheirBoxes() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    const QFont font = window.lblGridFile->font();
    QVERIFY(ui::fitsBox(font, ui::labelBox(*window.lblGridFile)));
    // A face too large for the box is made smaller, never below the smallest size.
    QFont huge = font;
    huge.setPixelSize(40);
    const QFont fitted = ui::fittingFont(huge, {ui::labelBox(*window.lblGridFile)});
    QVERIFY(fitted.pixelSize() < 40 && fitted.pixelSize() >= ui::kSmallestPixelSize);
    // Either the text fits or the smallest size was reached; on a system whose fonts are wide the
    // second case is a valid result.
    QVERIFY(ui::fitsBox(fitted, ui::labelBox(*window.lblGridFile)) || fitted.pixelSize() == ui::kSmallestPixelSize);
    // No readable size fits a box this small, so the search has to stop at the lower limit and not
    // go on to zero.
    QCOMPARE(ui::fittingFont(huge, {{"x", 10, 2}}).pixelSize(), ui::kSmallestPixelSize);
}

void MainWindowTest::startUpState() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});

    QCOMPARE(window.windowTitle(), QString("TALVO MZ - Grid upgrade"));
    QCOMPARE(window.centralWidget()->size(), QSize(471, 227));
    QCOMPARE(window.lblGridFile->text(), QString("Location of the grid file : "));
    // The designed captions, with their access keys (Alt+B, Alt+U).
    QCOMPARE(window.btnBrowseGRID->text(), QString("&Browse"));
    QCOMPARE(window.btnUpgrade->text(), QString("&Upgrade"));
    QCOMPARE(window.btnCheck->text(), QString("Check for upgrades"));
    QVERIFY(window.eGridFile->text().isEmpty());
    QVERIFY(window.btnBrowseGRID->isEnabled());
    // Upgrade stays disabled until a grid has passed the check made by Browse or by leaving the
    // path field.
    QVERIFY(!window.btnUpgrade->isEnabled());
    QVERIFY(window.btnCheck->isEnabled());
    QVERIFY(!window.btnCheck->isHidden());
    QVERIFY(window.Memo1->isReadOnly());
    QCOMPARE(memoLines(window), uitest::kWarningLines);
    QCOMPARE(window.Image2->pixmap().size(), QSize(100, 100));
    // The range starts inverted, with the minimum above the maximum, so it describes no real range
    // yet.
    QCOMPARE(window.gridRecord().ZMin, std::int16_t(9999));
    QCOMPARE(window.gridRecord().ZMax, std::int16_t(-9999));

    // Each rectangle is relative to the widget's own parent, so those inside Panel2 count from its
    // corner. The panels overlap by one pixel row, and 93 + 134 gives the 227 of the central
    // widget's height.
    const std::pair<QWidget*, QRect> places[] = {
        {window.Panel1, {0, 0, 471, 94}},          {window.lblGridFile, {12, 19, 116, 13}},
        {window.eGridFile, {134, 16, 319, 21}},    {window.btnBrowseGRID, {24, 53, 90, 25}},
        {window.btnUpgrade, {362, 53, 90, 25}},    {window.btnCheck, {239, 53, 110, 25}},
        {window.Panel2, {0, 93, 471, 134}},        {window.Image2, {16, 16, 102, 102}},
        {window.Memo1, {134, 8, 337, 126}},
    };
    // The object's name goes into the failure message, since the loop would otherwise not tell
    // which widget is misplaced.
    for (const auto& [widget, place] : places) QVERIFY2(widget->geometry() == place, qPrintable(widget->objectName()));

    QCOMPARE(window.MainMenu1->actions().size(), 2);
    QCOMPARE(window.MainMenu1->actions()[0]->text(), QString("&File"));
    // About sits directly on the menu bar as an action without a submenu, so one click opens it.
    QCOMPARE(window.MainMenu1->actions()[1], window.About1);
    QCOMPARE(window.About1->text(), QString("&About"));
    QVERIFY(!window.About1->menu());
    // The maintainer command is always in the menu and merely hidden without its switch, so it is
    // first here but missing from the visible texts below.
    QCOMPARE(window.File1->actions().first(), window.ConvertGridtoInteger1);
    QCOMPARE(window.File1->actions().last(), window.Exit1);
    QCOMPARE(window.ConvertGridtoInteger1->text(), QString("Convert Grid to Integer"));
    QCOMPARE(visibleTexts(*window.File1), kTools + QStringList{"E&xit"});
    QCOMPARE(visibleTexts(*window.PopupMenu1), (QStringList{"Kesh (UK)", "Peln (USA)", "Check Now"}));
    QVERIFY(window.KESH->isEnabled() && window.PELN->isEnabled());

    // Tab order: the path, Browse, Upgrade, Check for upgrades, then the text pane last.
    window.btnUpgrade->setEnabled(true);
    QList<QWidget*> order;
    QWidget* w = window.eGridFile;
    // The focus chain is a ring, so following it from the path field ends when it comes back
    // there.
    do {
        // The window is not shown in this test, so isVisible would be false for each widget.
        // isVisibleTo asks whether it would be visible once the window is.
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(&window) && w->isEnabled()) order << w;
        w = w->nextInFocusChain();
    } while (w != window.eGridFile);
    QCOMPARE(order, (QList<QWidget*>{window.eGridFile, window.btnBrowseGRID, window.btnUpgrade, window.btnCheck,
                                     window.Memo1}));
}

// The switch must be a whole argument equal to /KESH in any letter case, at any position. Blanks,
// a longer word or a second word in the same argument make it something else.
void MainWindowTest::keshSwitch_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("revealed");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("upper") << QStringList{"/KESH"} << true;
    QTest::newRow("lower") << QStringList{"/kesh"} << true;
    QTest::newRow("mixed") << QStringList{"/kEsH"} << true;
    QTest::newRow("twice") << QStringList{"/KESH", "/kesh"} << true;
    QTest::newRow("among others") << QStringList{"grid.nc", "/Kesh", "-x"} << true;
    QTest::newRow("no slash") << QStringList{"KESH"} << false;
    QTest::newRow("longer") << QStringList{"/KESHX"} << false;
    QTest::newRow("blank") << QStringList{" /KESH"} << false;
    QTest::newRow("part of one") << QStringList{"/KESH /x"} << false;
    // U+017F is the long s, which Unicode case rules treat as equal to s. The row requires that
    // the comparison does not accept it.
    QTest::newRow("long s") << QStringList{QString::fromUtf8("/ke\u017Fh")} << false;
}

void MainWindowTest::keshSwitch() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, revealed);
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, arguments);
    // The switch adds the one command at the top and changes nothing else in the menu.
    const QStringList expected =
        (revealed ? QStringList{"Convert Grid to Integer"} : QStringList{}) + kTools + QStringList{"E&xit"};
    QCOMPARE(visibleTexts(*window.File1), expected);
}

void MainWindowTest::activationClosesSplashAndFocusesPath() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    // The splash is reached through this global pointer, so it has to be set before the window is
    // activated.
    ui::SplashFrm = new ui::TSplashFrm(fake.layering, fake.pacing);
    // A QPointer turns null when its object is destroyed, which lets the test ask about the splash
    // after its end without touching freed memory.
    const QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Faded out (alpha 0 once more after the 0 of its creation), and gone.
    QVERIFY(std::count(fake.layering.alphas.begin(), fake.layering.alphas.end(), 0) >= 2);
    // Retries while running the event loop, because the splash may be deleted only after the
    // activation has been handled.
    QTRY_VERIFY(!splash);
    QVERIFY(!ui::SplashFrm);
    QCOMPARE(QApplication::focusWidget(), window.eGridFile);
    // Kept so that the second activation can be shown to make no further fade calls.
    const auto alphaCalls = fake.layering.alphas.size();

    // Later activations only put the focus back into the path.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Focus is moved off the path first; otherwise Qt would restore it there anyway and the check
    // below would prove nothing.
    window.btnBrowseGRID->setFocus();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), window.eGridFile);
    QCOMPARE(fake.layering.alphas.size(), alphaCalls);
}

// An activation handled inside a command (a progress step lets the window
// system's events through) leaves the splash: its fade-out would let input in.
void MainWindowTest::activationDuringACommandLeavesTheSplash() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Another window takes the activation, so that activating the main window inside the command
    // is a real change and raises an event.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Created only after the main window's earlier activation is over; otherwise that activation
    // could already have closed it.
    ui::SplashFrm = new ui::TSplashFrm(fake.layering, fake.pacing);
    const QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
    bool activeInside = false;
    // Runs while Browse waits for its file dialog, which puts the activation inside a running
    // command.
    dialogs.duringOpen = [&] {
        window.activateWindow();
        activeInside = QTest::qWaitForWindowActive(&window);
    };
    dialogs.files.push_back(std::nullopt);
    window.btnBrowseGRIDClick();
    // Without this check the test would pass even if the activation never arrived.
    QVERIFY(activeInside);
    QVERIFY(splash);
    QCOMPARE(ui::SplashFrm, splash.data());
    // The window left the splash alone, so the test has to delete it.
    delete splash.data();
}

void MainWindowTest::aboutBoxIsModalAndCaptioned() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    QPointer<QDialog> shown;
    QString caption;
    dialogs.onDialog = [&](QDialog& dialog) {
        // A dialog of another type or with another parent is rejected before the caption is taken,
        // so the comparison below then fails on an empty caption.
        if (!qobject_cast<ui::TAboutBox*>(&dialog) || dialog.parent() != &window) return int(QDialog::Rejected);
        shown = &dialog;
        caption = dialog.windowTitle();
        return int(QDialog::Accepted);
    };
    window.About1->trigger();
    QCOMPARE(caption, QString("About TALVO MZ - Grid upgrade"));
    QVERIFY(!shown);  // destroyed when its modal run ended
}

void MainWindowTest::links_data() {
    QTest::addColumn<bool>("browserStarts");
    QTest::newRow("browser starts") << true;
    QTest::newRow("no browser") << false;
}

void MainWindowTest::links() {
    QFETCH(bool, browserStarts);
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    fake.browser.succeeds = browserStarts;
    ui::TMainFrm window(dialogs, fake.services, {});
    // When the browser does not start, this first link shows the warning and disables both links.
    // Triggering a disabled action does nothing, so the second link then adds neither an address
    // nor a second box.
    window.KESH->trigger();
    window.PELN->trigger();  // still enabled when the first one worked
    QCOMPARE(fake.browser.opened.front(), "http://" + ui::defaultKeshPage());
    QCOMPARE(fake.browser.opened.size(), std::size_t(browserStarts ? 2 : 1));
    QCOMPARE(window.KESH->isEnabled(), browserStarts);
    QCOMPARE(window.PELN->isEnabled(), browserStarts);
    QCOMPARE(dialogs.boxes.size(), std::size_t(browserStarts ? 0 : 1));
    if (!browserStarts) {
        QCOMPARE(dialogs.boxes[0].text, QString("Unable to load Browser"));
        QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Warning);
    }
}

// A path typed into the grid's field, then Return (or leaving the field), is
// checked as Browse checks a pick: an update is refused and leaves Upgrade
// disabled; a grid enables it; typing again disables it until the next check.
void MainWindowTest::typedPathGetsBrowsesCheck() {
    QTemporaryDir dir;
    const QString grid = dir.filePath("grid.nc"), update = dir.filePath("w.001");
    auto fixture = fixtures::globalGrid(1);
    fixture.writeValues = false;
    fixtures::writeGridFile(grid.toStdString(), fixture);
    fixtures::GridFixture u;
    // The source text 1.01 is what makes this file update number 1 in the message below.
    u.source = "1.01";
    fixtures::writeGridFile(update.toStdString(), u);

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    // Enabled by hand so that the typing which follows has something to disable.
    window.btnUpgrade->setEnabled(true);  // as after an earlier Browse
    // Key events are sent one by one, as from a user; setText would not go through the field's
    // editing.
    QTest::keyClicks(window.eGridFile, update);
    QVERIFY(!window.btnUpgrade->isEnabled());
    QTest::keyClick(window.eGridFile, Qt::Key_Return);
    QVERIFY(!window.btnUpgrade->isEnabled());
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].text, update + " is an update file (number 1), not a grid: Browse picks the grid, and "
                                             "Upgrade then applies the update to it");

    window.eGridFile->clear();
    QTest::keyClicks(window.eGridFile, grid);
    QTest::keyClick(window.eGridFile, Qt::Key_Return);
    // The same field and key that refused the update now enable Upgrade, so a refusal does not
    // block a later good path.
    QVERIFY(window.btnUpgrade->isEnabled());
    QCOMPARE(memoLines(window).last(), grid + " is version : 1.00");
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    // Return again, nothing typed since: no second check.
    const auto lines = memoLines(window).size();
    QTest::keyClick(window.eGridFile, Qt::Key_Return);
    QCOMPARE(memoLines(window).size(), lines);
    QTest::keyClicks(window.eGridFile, "x");
    QVERIFY(!window.btnUpgrade->isEnabled());
    // Checking a typed path opens no file dialog.
    QCOMPARE(dialogs.starts.size(), 0);
    QCOMPARE(dialogs.unexpected, 0);
}

// The kind selects the file that browse() prepares and also names it. Refusal rows start with
// Upgrade enabled to show that it gets disabled, while the cancel rows run both ways to show that
// its state is kept.
void MainWindowTest::browse_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<bool>("enabledAfter");
    QTest::addColumn<QString>("line");  // the new text-pane line, %1 for the path; empty: none
    QTest::addColumn<int>("icon");      // of the one box shown; -1: none
    QTest::addColumn<QString>("boxText");
    QTest::newRow("accepted") << "grid" << false << true << "%1 is version : 1.00" << -1 << "";
    QTest::newRow("three dimensions") << "dims3" << true << false << "" << int(QMessageBox::Warning)
                                      << "Not TALVO Grid file : Dimensions = 3";
    // The name of the second dimension is compared with letter case, so XYSIZE is refused where
    // xysize is accepted.
    QTest::newRow("second dimension") << "XYSIZE" << true << false << "" << int(QMessageBox::Warning)
                                      << "Not TALVO Grid file : Second dimension<>xysize";
    QTest::newRow("cancelled, enabled") << "cancel" << true << true << "" << -1 << "";
    QTest::newRow("cancelled, disabled") << "cancel" << false << false << "" << -1 << "";
    // A refusal in the user's words after the file's path; a Browse that
    // refused leaves Upgrade disabled.
    QTest::newRow("not netCDF, enabled") << "junk" << true << false << "%1" << int(QMessageBox::Warning)
                                         << "%1 is not a netCDF file, so it is not a grid";
    QTest::newRow("not netCDF, disabled") << "junk" << false << false << "%1" << int(QMessageBox::Warning)
                                          << "%1 is not a netCDF file, so it is not a grid";
}

void MainWindowTest::browse() {
    QFETCH(QString, kind);
    QFETCH(bool, enabledBefore);
    QFETCH(bool, enabledAfter);
    QFETCH(QString, line);
    QFETCH(int, icon);
    QFETCH(QString, boxText);

    QTemporaryDir dir;
    const QString path = dir.filePath(kind + ".nc");
    // Starts from a valid grid and spoils one property per kind, so each refusal has a single
    // cause.
    auto fixture = fixtures::globalGrid(1);
    fixture.writeValues = false;
    if (kind == "dims3") fixture.dimCount = 3;
    if (kind == "XYSIZE") fixture.secondDimName = "XYSIZE";
    if (kind == "junk")
        fixtures::writeBytes(path.toStdString(), {'n', 'o', 't', ' ', 'a', ' ', 'g', 'r', 'i', 'd'});
    else if (kind != "cancel")
        fixtures::writeGridFile(path.toStdString(), fixture);

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    // An earlier path is in the field so that a cancelled dialog can be seen to leave it alone.
    window.eGridFile->setText("earlier.nc");
    // Set after the path, so that no reaction to the change of text can alter the state the row
    // asks for.
    window.btnUpgrade->setEnabled(enabledBefore);
    if (kind == "cancel")
        dialogs.files.push_back(std::nullopt);
    else
        dialogs.files.push_back(path);

    QTest::mouseClick(window.btnBrowseGRID, Qt::LeftButton);

    QCOMPARE(dialogs.starts.size(), 1);
    QCOMPARE(window.eGridFile->text(), kind == "cancel" ? QString("earlier.nc") : path);
    QCOMPARE(window.btnUpgrade->isEnabled(), enabledAfter);
    // The pane holds its warning lines from the start, and Browse adds at most one line after
    // them.
    QStringList expectedLines = uitest::kWarningLines;
    if (!line.isEmpty()) expectedLines << line.arg(path);
    QCOMPARE(memoLines(window), expectedLines);
    if (icon < 0) {
        QCOMPARE(dialogs.boxes.size(), std::size_t(0));
    } else {
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        const auto& box = dialogs.boxes[0];
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.title, ui::kApplicationTitle);
        if (icon == QMessageBox::Critical) {
            QVERIFY2(box.text.startsWith(boxText), qPrintable(box.text));
            QVERIFY2(box.text.endsWith('.'), qPrintable(box.text));
        } else {
            // Uses replace and not arg, because some texts have no %1 and arg would print a
            // warning for those.
            QCOMPARE(box.text, QString(boxText).replace("%1", path));
        }
    }
    // The busy cursor has to be gone on each path out of Browse, refusals included.
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(dialogs.unexpected, 0);
}

void MainWindowTest::openDialogRemembersLastPick() {
    QTemporaryDir dir;
    const QString grid = dir.filePath("grid.nc");
    auto fixture = fixtures::globalGrid(1);
    fixture.writeValues = false;
    fixtures::writeGridFile(grid.toStdString(), fixture);

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    dialogs.files = {grid, std::nullopt, std::nullopt};
    window.btnBrowseGRIDClick();
    window.btnBrowseGRIDClick();  // cancelled: keeps the last pick
    window.btnBrowseGRIDClick();
    // The first dialog starts with no path, the second at the picked grid, and the third still
    // there because a cancel does not clear the pick.
    QCOMPARE(dialogs.starts, (QStringList{"", grid, grid}));
}

// The expected point is the edge plus the frame plus half the button. Across that is 100 + 3 + 239
// + 55 = 397, and down 50 + 3 + 19 + 19 + 53 + 12 = 156. The other rows add the same 297 and 106
// to a negative edge, which must not be clamped to zero.
void MainWindowTest::popupPoint_data() {
    QTest::addColumn<QPoint>("edge");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("primary monitor") << QPoint(100, 50) << QPoint(397, 156);
    QTest::newRow("monitor on the left") << QPoint(-600, 50) << QPoint(-303, 156);
    QTest::newRow("monitor above") << QPoint(100, -700) << QPoint(397, -594);
}

void MainWindowTest::popupPoint() {
    QFETCH(QPoint, edge);
    QFETCH(QPoint, expected);
    const ui::FrameMetrics metrics{3, 3, 19, 19};
    QCOMPARE(ui::controlCentre(edge, metrics, QRect(239, 53, 110, 25)), expected);
}

void MainWindowTest::checkButtonOpensMenuAtItsCentre() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The handler returns with the menu still open, so the test can look at it; a blocking menu
    // would hang here.
    window.btnCheckClick();
    QVERIFY(window.PopupMenu1->isVisible());
    // The measured frame and menu bar put the menu's corner at the button's centre.
    QCOMPARE(window.PopupMenu1->pos(), window.btnCheck->mapToGlobal(QPoint(55, 12)));
    window.PopupMenu1->close();
}

void MainWindowTest::secondCommandIsDroppedWhileOneRuns() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {"/KESH"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.btnUpgrade->setEnabled(true);

    bool closeRefused = false;
    bool queuedRan = false;
    // Runs inside the first Browse, where the window has to turn away whatever else is started.
    dialogs.duringOpen = [&] {
        dialogs.duringOpen = nullptr;
        QVERIFY(window.commandRunning());
        // Clicks handled while the first command lets events through.
        window.btnUpgrade->click();
        window.btnBrowseGRID->click();
        window.ConvertGridtoInteger1->trigger();
        window.About1->trigger();
        window.Exit1->trigger();
        // Queued calls are delivered later than the direct clicks above, when the events are
        // processed below, but still inside the command.
        QMetaObject::invokeMethod(window.btnUpgrade, "click", Qt::QueuedConnection);
        QMetaObject::invokeMethod(window.ConvertGridtoInteger1, "trigger", Qt::QueuedConnection);
        // Posted last, so once it has run, the two queued calls before it have been delivered as
        // well and were dropped rather than left waiting.
        QMetaObject::invokeMethod(&window, [&] { queuedRan = true; }, Qt::QueuedConnection);
        window.host().processEvents();
        // close() returns false when the window refuses, which it does while a command runs.
        closeRefused = !window.close();
    };
    dialogs.files.push_back(std::nullopt);
    QTest::mouseClick(window.btnBrowseGRID, Qt::LeftButton);

    QVERIFY(queuedRan);
    QVERIFY(closeRefused);
    QCOMPARE(dialogs.starts.size(), 1);  // no second open-file run
    QCOMPARE(dialogs.unexpected, 0);     // no update-file dialog
    // Exit and the close were kept for the command's end, and carried out then.
    QVERIFY(!window.isVisible());
    // Exit and close both asked for the window to end, yet the notice appears once.
    QCOMPARE(memoLines(window),
             uitest::kWarningLines + QStringList{"The window will close when the running command has ended"});
    // The delayed close hid the window, so it is shown again for the last part.
    window.show();

    // Once it has ended, commands run again.
    QVERIFY(!window.commandRunning());
    // A second pick is queued for the new run, which shows that the block ends with the command.
    dialogs.files.push_back(std::nullopt);
    window.btnBrowseGRID->click();
    QCOMPARE(dialogs.starts.size(), 2);
}

// A copy handles no events between its steps: each progress step draws the
// line at once and whatever else of the window wants drawing, so that a
// window passing over it leaves nothing behind.
void MainWindowTest::progressStepPaintsTheWindow() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Clears the paints still pending from showing the window, so that those counted later come
    // from the progress steps.
    QCoreApplication::processEvents();
    PaintCounter memo, exposed;
    // A scrolling text widget draws on its viewport, so the paint events arrive there and not at
    // Memo1 itself.
    window.Memo1->viewport()->installEventFilter(&memo);
    // The window system's word that a window must be drawn comes as an
    // event (here for a window just shown); nothing but the event loop reads it.
    QWidget other;
    // The filter is in place before show(), so the window's first paint is counted. The test runs
    // no event loop after that, which leaves the host's steps as the only ones to deliver it.
    other.installEventFilter(&exposed);
    other.show();

    grid::Host& host = window.host();
    host.appendLine("Updating ");
    // Taken after appendLine, so the increase is due to replaceLastLine alone.
    const int before = memo.paints;
    host.replaceLastLine("Updating .");
    QVERIFY(memo.paints > before);
    QVERIFY(exposed.paints > 0);
    host.replaceLastLine("Updating . done");
    // Both replacements rewrote the appended line, so the pane has gained only one.
    QCOMPARE(memoLines(window), uitest::kWarningLines + QStringList{"Updating . done"});
}

void MainWindowTest::busyCursorNests() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    grid::Host& host = window.host();
    {
        // The scope sets the busy state when built and ends it when destroyed, so the braces
        // decide how long the cursor stays.
        const grid::BusyScope outer(host);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            const grid::BusyScope inner(host);
        }
        // The inner scope has ended but the outer one has not, so the wait cursor must still be
        // there.
        QVERIFY(QApplication::overrideCursor());
    }
    QVERIFY(!QApplication::overrideCursor());
    host.setBusy(false);  // an unmatched end does not pop a cursor that is not ours
    // Stands for a cursor set by other code, which the next unmatched end must leave in place.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    host.setBusy(false);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    // The override cursor belongs to the whole application, so it is removed before the next slot
    // runs.
    QApplication::restoreOverrideCursor();
}

void MainWindowTest::exitClosesWindow() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With no command running, Exit closes the window at once and asks nothing, unlike the delayed
    // close during a command.
    window.Exit1->trigger();
    QVERIFY(!window.isVisible());
    QCOMPARE(dialogs.boxes.size(), std::size_t(0));
}

// Creates the QApplication that the widgets need before the slots run.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
