// The maintainer command's result line in the user's own number format, with
// a comma as decimal separator; the file and the process locale keep '.'.

#include <clocale>
#include <string>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "ui/VersionForm.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

// Converts a grid from the window's menu while the system locale is German, and checks where the
// decimal comma shows up. main sets the environment before the application object exists. The slot
// then answers the version dialog through ScriptedDialogs and compares the line in the text pane,
// the source text in the new file and the numeric locale of the process.
class ConvertLocaleTest : public QObject {
    Q_OBJECT

private slots:
    void resultLineUsesTheUsersSeparator();
};

void ConvertLocaleTest::resultLineUsesTheUsersSeparator() {
    // A precondition: on a machine without a comma locale the test stops here, since the
    // comparisons below would say nothing about the separator.
    QCOMPARE(QLocale::system().decimalPoint(), QString(","));
    QTemporaryDir dir;
    const QString source = dir.filePath("src.nc");
    fixtures::GridFixture fixture;
    fixture.n = 1;
    fixture.floats = true;
    fixtures::writeGridFile(source.toStdString(), fixture);
    // Passing null only queries the locale. The result is copied into a string because a later
    // setlocale call may overwrite the buffer it points to.
    const std::string numericBefore = std::setlocale(LC_NUMERIC, nullptr);

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {"/KESH"});
    window.eGridFile->setText(source);
    // The cast is unchecked, so it holds only while the version dialog is the one dialog this
    // command runs.
    dialogs.onDialog = [](QDialog& shown) {
        auto& dialog = static_cast<ui::TVersionFrm&>(shown);
        dialog.edVersion->setText("002");
        dialog.btnOK->click();
        return dialog.result();
    };
    window.ConvertGridtoInteger1->trigger();

    QCOMPARE(dialogs.boxes.size(), std::size_t(0));
    // The number 002 typed above becomes 1,02 for the user but 1.02 in the file, and it is also
    // the new file's extension.
    QCOMPARE(memoLines(window).last(), source + " has been converted to TALVO update file version 1,02");
    QCOMPARE(fixtures::readGlobalText(dir.filePath("src.002").toStdString(), "source"), std::string("1.02"));
    QCOMPARE(std::string(std::setlocale(LC_NUMERIC, nullptr)), numericBefore);
}

// Written out because QTEST_MAIN leaves no place to set the variable before QApplication is
// constructed.
int main(int argc, char** argv) {
    // The system locale is read from the environment when the application starts.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QApplication app(argc, argv);
    ConvertLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ConvertLocaleTest.moc"
