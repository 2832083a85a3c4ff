// The update-file dialog and the maintainer command that runs it.

#include <utility>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "ui/Application.hpp"
#include "ui/FontFit.hpp"
#include "ui/VersionForm.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

namespace {

// A floating-point source window of 2 x 1 degrees at one node per degree.
fixtures::GridFixture sourceWindow() {
    fixtures::GridFixture fixture;
    fixture.n = 1;
    fixture.floats = true;
    return fixture;
}

// Sorted by name, so the result can be compared with a fixed list whatever order the file system
// gives.
QStringList filesIn(const QTemporaryDir& dir) { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

}  // namespace

// The dialog is driven in two ways. dialogAsDesigned and keys build a TVersionFrm directly, while
// the others start it through the main window's convert command and act on it in dialogs.onDialog,
// which receives the dialog and returns its result code.
class VersionFormTest : public QObject {
    Q_OBJECT

private slots:
    void dialogAsDesigned();
    void keys();
    void command_data();
    void command();
    void browseUsesTheSharedDialog();
    void eachRunStartsAfresh();
};

void VersionFormTest::dialogAsDesigned() {
    QWidget owner;
    owner.setGeometry(200, 150, 600, 400);
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::OpenFileDialog openDialog(owner, dialogs);
    ui::TVersionFrm dialog(&owner, "C:\\data\\grid.nc", openDialog);

    QCOMPARE(dialog.windowTitle(), QString("Create Integer Grid Update file"));
    QCOMPARE(dialog.size(), QSize(467, 79));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // Over the window it belongs to.
    const QPoint offset = dialog.frameGeometry().center() - owner.frameGeometry().center();
    // The allowance takes up integer rounding: 467 x 79 inside 600 x 400 leaves margins of 133 and
    // 321, which do not halve evenly. An offset of (1, -1) adds up to 2 and passes, (2, 1) adds up
    // to 3 and fails.
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QString("%1 %2").arg(offset.x()).arg(offset.y())));
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // The designed 11 pixels, or the largest size below at which the substitute face keeps both labels whole.
    const QFont font = dialog.font();
    QVERIFY(font.pixelSize() <= 11);
    QVERIFY(ui::fitsBox(font, ui::labelBox(*dialog.lblGridFile)) && ui::fitsBox(font, ui::labelBox(*dialog.Label1)));
    // A smaller font is accepted only if one pixel more would cut off at least one label; at 9
    // pixels, for example, 10 must fail for lblGridFile or Label1.
    if (font.pixelSize() < 11) {
        QFont larger = font;
        larger.setPixelSize(font.pixelSize() + 1);
        QVERIFY(!ui::fitsBox(larger, ui::labelBox(*dialog.lblGridFile)) || !ui::fitsBox(larger, ui::labelBox(*dialog.Label1)));
    }
    // Only the flags asked for: a dialog's frame with a close box.
    QVERIFY(dialog.windowFlags() & Qt::CustomizeWindowHint && dialog.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(dialog.eGridFile->text(), QString("C:\\data\\grid.nc"));
    QCOMPARE(dialog.edVersion->text(), QString("001"));

    const std::tuple<QWidget*, QRect, QString> controls[] = {
        {dialog.lblGridFile, {12, 19, 121, 13}, "Location of the Grid File : "},
        {dialog.Label1, {12, 48, 84, 13}, "Version Number : "},
        {dialog.eGridFile, {137, 16, 235, 21}, ""},
        {dialog.edVersion, {137, 45, 48, 21}, ""},
        {dialog.btnOK, {290, 45, 75, 21}, "OK"},
        {dialog.btnCancel, {379, 45, 75, 21}, "Cancel"},
        {dialog.btnBrowse, {379, 16, 75, 21}, "&Browse"},
    };
    for (const auto& [widget, place, text] : controls) {
        QCOMPARE(widget->geometry(), place);
        // Text is compared for labels and buttons only, so the strings given for the two edit
        // boxes in the table are not checked.
        if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), text);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
            // OK is the default button: Enter in an edit box presses it.
            QCOMPARE(button->isDefault(), button == dialog.btnOK);
            // A button with autoDefault takes over as the default when it gets the focus, and Qt
            // turns that on for push buttons in a dialog, so it has to be off for OK to stay the
            // one default.
            QVERIFY(!button->autoDefault());
        }
    }

    QList<QWidget*> order;
    // Follows the focus chain, which is a ring, from eGridFile until it comes back there. Widgets
    // that Tab does not stop at, such as labels, are in the ring too and are skipped by their
    // focus policy.
    QWidget* w = dialog.eGridFile;
    do {
        if (w->focusPolicy() & Qt::TabFocus) order << w;
        w = w->nextInFocusChain();
    } while (w != dialog.eGridFile);
    QCOMPARE(order, (QList<QWidget*>{dialog.eGridFile, dialog.btnBrowse, dialog.edVersion, dialog.btnOK,
                                     dialog.btnCancel}));
}

void VersionFormTest::keys() {
    QWidget owner;
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::OpenFileDialog openDialog(owner, dialogs);

    // Enter in either edit box presses OK, Return and the keypad's Enter alike.
    for (const auto& [box, key] : {std::pair{&ui::TVersionFrm::edVersion, Qt::Key_Return},
                                   std::pair{&ui::TVersionFrm::eGridFile, Qt::Key_Enter}}) {
        // A new dialog for each pass, since one that was accepted is hidden and keeps its result.
        ui::TVersionFrm dialog(&owner, "", openDialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(dialog.*box, key);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // On a button, Enter presses that button.
    ui::TVersionFrm first(&owner, "", openDialog);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    // OK is the default button, yet Enter on Cancel must reject; Accepted here would mean that the
    // key had gone to the default.
    QTest::keyClick(first.btnCancel, Qt::Key_Return);
    QVERIFY(!first.isVisible());
    QCOMPARE(first.result(), int(QDialog::Rejected));

    ui::TVersionFrm second(&owner, "", openDialog);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QTest::keyClick(second.btnOK, Qt::Key_Enter);
    QCOMPARE(second.result(), int(QDialog::Accepted));

    ui::TVersionFrm third(&owner, "", openDialog);
    third.show();
    QVERIFY(QTest::qWaitForWindowExposed(&third));
    QTest::keyClick(third.edVersion, Qt::Key_Escape);
    QVERIFY(!third.isVisible());
    QCOMPARE(third.result(), int(QDialog::Rejected));
}

void VersionFormTest::command_data() {
    QTest::addColumn<QString>("how");      // how the dialog ends
    QTest::addColumn<QString>("number");   // typed into edVersion
    QTest::addColumn<QString>("box");      // the one plain box, or empty
    QTest::addColumn<QStringList>("files");  // in the folder afterwards
    QTest::addColumn<QString>("line");     // the new text-pane line (%1: source path), or empty
    // OK adds the update and its .sha256 file beside the source, which stays. The typed number 001
    // shows up both as the extension .001 and in the version 1.01.
    QTest::newRow("OK") << "ok" << "001" << "" << QStringList{"src.001", "src.001.sha256", "src.nc"}
                        << "%1 has been converted to TALVO update file version 1.01";
    QTest::newRow("Cancel") << "cancel" << "001" << "" << QStringList{"src.nc"} << "";
    QTest::newRow("Escape") << "escape" << "001" << "" << QStringList{"src.nc"} << "";
    QTest::newRow("close box") << "close" << "001" << "" << QStringList{"src.nc"} << "";
    // OK is pressed in this row too, but the number is refused, so the test rejects the dialog
    // itself and no file is added.
    QTest::newRow("abc") << "ok" << "abc" << "Invalid Version Number" << QStringList{"src.nc"} << "";
}

void VersionFormTest::command() {
    QFETCH(QString, how);
    QFETCH(QString, number);
    QFETCH(QString, box);
    QFETCH(QStringList, files);
    QFETCH(QString, line);

    QTemporaryDir dir;
    const QString source = dir.filePath("src.nc");
    fixtures::writeGridFile(source.toStdString(), sourceWindow());

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {"/KESH"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.eGridFile->setText(source);
    bool seen = false;
    bool stayed = false;
    // Takes the place of the dialog's modal run and returns its result code. The variables
    // captured by reference are local to this test and outlive the trigger below.
    dialogs.onDialog = [&](QDialog& shown) {
        auto* dialog = qobject_cast<ui::TVersionFrm*>(&shown);
        if (!dialog) return int(QDialog::Rejected);
        seen = true;
        // QCOMPARE leaves the function with a plain return when it fails, which does not compile
        // in a lambda that returns int. The inner lambda returns nothing, so a failure is recorded
        // and the steps that end the dialog still run.
        [&] {
            QCOMPARE(ui::VersionFrm, dialog);
            QCOMPARE(dialog->parent(), &window);
            QCOMPARE(dialog->eGridFile->text(), source);
            QCOMPARE(dialog->edVersion->text(), QString("001"));
        }();
        // Shown first because the check that it stays up and the close case depend on the dialog
        // being visible.
        dialog->show();
        dialog->edVersion->setText(number);
        if (how == "ok") QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        // A bad number is refused while the dialog stays, with what was typed.
        if (number == "abc") {
            stayed = dialog->isVisible() && dialog->edVersion->text() == number;
            dialog->reject();
        }
        if (how == "cancel") QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        if (how == "escape") QTest::keyClick(dialog->edVersion, Qt::Key_Escape);
        if (how == "close") dialog->close();
        return dialog->result();
    };
    window.ConvertGridtoInteger1->trigger();

    QVERIFY(seen);
    QCOMPARE(stayed, number == "abc");
    // ui::VersionFrm points at the dialog while it is up. Afterwards the pointer must be null and
    // the window must not keep the dialog as a child, so each run has to destroy its own.
    QVERIFY(!ui::VersionFrm);
    QVERIFY(window.findChildren<ui::TVersionFrm*>().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(filesIn(dir), files);
    QStringList expected = uitest::kWarningLines;
    if (!line.isEmpty()) expected << line.arg(source);
    QCOMPARE(memoLines(window), expected);
    if (box.isEmpty()) {
        QCOMPARE(dialogs.boxes.size(), std::size_t(0));
    } else {
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, box);
        QCOMPARE(dialogs.boxes[0].title, ui::kApplicationTitle);
        QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Warning);
        // A bad number is told while the dialog is up, before the command turns busy.
        QCOMPARE(dialogs.boxes[0].cursor, std::optional<Qt::CursorShape>());
    }
    if (!line.isEmpty()) {
        // The window's range is the update's now.
        const auto range = fixtures::readShorts(dir.filePath("src.001").toStdString(), 2);
        QCOMPARE(window.gridRecord().ZMin, range.at(0));
        QCOMPARE(window.gridRecord().ZMax, range.at(1));
    }
}

void VersionFormTest::browseUsesTheSharedDialog() {
    QTemporaryDir dir;
    const QString grid = dir.filePath("grid.nc");
    auto fixture = fixtures::globalGrid(1);
    fixture.writeValues = false;
    fixtures::writeGridFile(grid.toStdString(), fixture);
    // This path is never written to disk; the scripted file dialog simply hands it back.
    const QString other = dir.filePath("other.nc");

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {"/kesh"});
    // Taken in this order: the window's Browse gets grid, the dialog's first Browse is cancelled,
    // its second gets other, and the window's last Browse is cancelled.
    dialogs.files = {grid, std::nullopt, other, std::nullopt};
    window.btnBrowseGRIDClick();
    QCOMPARE(window.eGridFile->text(), grid);

    dialogs.onDialog = [&](QDialog& shown) {
        auto& dialog = static_cast<ui::TVersionFrm&>(shown);
        QTest::mouseClick(dialog.btnBrowse, Qt::LeftButton);  // cancelled
        [&] { QCOMPARE(dialog.eGridFile->text(), grid); }();
        QTest::mouseClick(dialog.btnBrowse, Qt::LeftButton);
        [&] { QCOMPARE(dialog.eGridFile->text(), other); }();
        return int(QDialog::Rejected);
    };
    window.ConvertGridtoInteger1Click();
    QCOMPARE(window.eGridFile->text(), grid);  // only the dialog's path changed

    window.btnBrowseGRIDClick();  // starts where the dialog's Browse left off
    // A cancelled file dialog leaves the starting point alone, so grid appears twice, and picking
    // other in the dialog moves it for the main window as well.
    QCOMPARE(dialogs.starts, (QStringList{"", grid, grid, other}));
    QCOMPARE(window.eGridFile->text(), grid);
    QCOMPARE(dialogs.unexpected, 0);
}

void VersionFormTest::eachRunStartsAfresh() {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {"/KESH"});
    window.eGridFile->setText("first.nc");
    QStringList seen;
    dialogs.onDialog = [&](QDialog& shown) {
        auto& dialog = static_cast<ui::TVersionFrm&>(shown);
        seen << dialog.eGridFile->text() << dialog.edVersion->text();
        // These edits must not survive the run: if the dialog kept its fields, the second run
        // would show typed.nc and 7 instead of second.nc and 001.
        dialog.eGridFile->setText("typed.nc");
        dialog.edVersion->setText("7");
        return int(QDialog::Rejected);
    };
    window.ConvertGridtoInteger1Click();
    window.eGridFile->setText("second.nc");
    window.ConvertGridtoInteger1Click();
    QCOMPARE(seen, (QStringList{"first.nc", "001", "second.nc", "001"}));
}

// Creates the QApplication that widgets need before the tests run. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(VersionFormTest)
#include "VersionFormTest.moc"
