// The desktop program's Upgrade checks an update's bytes against its checksum file.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "grid/Checksum.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "platform/FakeServices.hpp"
#include "support/Fixtures.hpp"
#include "ui/Application.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

class ChecksumWindowTest : public QObject {
    Q_OBJECT

private slots:
    void refusesAnUpdateThatDoesNotMatchItsChecksum();
};

void ChecksumWindowTest::refusesAnUpdateThatDoesNotMatchItsChecksum() {
    QTemporaryDir dir;
    const std::string grid = dir.filePath("grid.nc").toStdString(), update = dir.filePath("grid.001").toStdString();
    fixtures::writeGridFile(grid, fixtures::globalGrid(1));
    fixtures::GridFixture u;
    u.n = 1;
    u.source = "1.01";
    fixtures::writeGridFile(update, u);
    grid::writeChecksumFile(update);
    // One bit of one node value flips on the way to the user.
    auto bytes = fixtures::fileBytes(update);
    bytes[netcdf::checkUserFile(update).variables[5].begin + 1] ^= 0x10;
    fixtures::writeBytes(update, bytes);
    const auto before = fixtures::fileBytes(grid);

    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window(dialogs, fake.services, {});
    dialogs.files = {QString::fromStdString(grid), QString::fromStdString(update)};
    window.btnBrowseGRIDClick();
    dialogs.answers = {QMessageBox::No};  // no backup
    window.btnUpgradeClick();

    QCOMPARE(dialogs.boxes.size(), std::size_t(2));  // the question of a backup, then the refusal
    QCOMPARE(dialogs.boxes[1].text,
             QString::fromStdString("Update not applied: its bytes do not match " + update + ".sha256"));
    QCOMPARE(dialogs.boxes[1].title, ui::kApplicationTitle);
    QCOMPARE(dialogs.boxes[1].icon, QMessageBox::Warning);
    QCOMPARE(memoLines(window).last(), QString::fromStdString(update));
    QVERIFY(fixtures::fileBytes(grid) == before);
    QVERIFY(window.btnUpgrade->isEnabled());
    QVERIFY(!QApplication::overrideCursor());

    // Check Update applies nothing: it says what an upgrade would do, and what the checksum says.
    dialogs.boxes.clear();
    dialogs.fileLists = {QStringList{QString::fromStdString(update)}};
    window.CheckUpdate1->trigger();
    QCOMPARE(dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(dialogs.boxes[0].text, QString::fromStdString("The update would not be applied: its bytes do not match " +
                                                           update + ".sha256"));
    QCOMPARE(memoLines(window).last(), QString::fromStdString(update + ": checksum does not match"));
}

QTEST_MAIN(ChecksumWindowTest)
#include "ChecksumWindowTest.moc"
