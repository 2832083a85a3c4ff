// The open-file dialog as a user types into it: a path typed in full and
// Return opens that file, also when the dialog starts at an earlier pick.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "ui/Dialogs.hpp"

namespace {

void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Keys go where a user's would: to the completion list while it is up.
void type(QLineEdit* edit, const QString& text) {
    for (const QChar c : text) {
        QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : edit;
        QTest::keyClick(target, c.toLatin1());
        QTest::qWait(5);
    }
}

void pressReturn(QLineEdit* edit) {
    QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : edit;
    QTest::keyClick(target, Qt::Key_Return);
}

}  // namespace

class OpenDialogTest : public QObject {
    Q_OBJECT

private slots:
    void typedPathOpensThatFile_data() {
        QTest::addColumn<QString>("start");  // relative to the scratch folder; empty: none
        QTest::addColumn<QString>("typed");  // %1 for the scratch folder
        QTest::addColumn<QString>("opened");
        QTest::newRow("first run, full path") << "" << "%1/grids/src-a.001" << "grids/src-a.001";
        QTest::newRow("after a pick, full path") << "grid.nc" << "%1/grids/src-a.001" << "grids/src-a.001";
        QTest::newRow("after a pick, other folder's file") << "grids/src-b.002" << "%1/grid.nc" << "grid.nc";
        QTest::newRow("after a pick, bare name") << "grids/src-b.002" << "src-a.001" << "grids/src-a.001";
    }

    void typedPathOpensThatFile() {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("grids"));
        for (const char* name : {"grid.nc", "grids/src-a.001", "grids/src-b.002"}) touch(dir.filePath(name));

        ui::OpenFileBox box(nullptr, start.isEmpty() ? QString() : dir.filePath(start));
        box.open();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto* edit = box.findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit);
        edit->setFocus();
        edit->selectAll();
        type(edit, typed.contains("%1") ? typed.arg(dir.path()) : typed);
        QTest::qWait(100);  // the folder listing and its completions come in
        pressReturn(edit);
        QTRY_VERIFY(!box.isVisible());
        QCOMPARE(box.result(), int(QDialog::Accepted));
        QCOMPARE(box.chosen(), dir.filePath(opened));
    }
};

QTEST_MAIN(OpenDialogTest)
#include "OpenDialogTest.moc"
