// The windows on a screen scaled by one and a half: the splash keeps its own
// device pixels, the update-file dialog stays inside the work area.

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "platform/FakeServices.hpp"
#include "ui/Centring.hpp"
#include "ui/Dialogs.hpp"
#include "ui/SplashForm.hpp"
#include "ui/VersionForm.hpp"
#include "ScriptedDialogs.hpp"
#include "SplashPicture.hpp"

class ScaledScreenTest : public QObject {
    Q_OBJECT

private slots:
    void screenIsScaled() { QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5); }

    void splashIsDrawnAtItsOwnSize() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        // 528 x 267 points hold its 792 x 400 device pixels.
        QCOMPARE(ui::SplashFrm->size(), QSize(528, 267));
        uitest::checkSplashPicture(*ui::SplashFrm);
        delete ui::SplashFrm;
    }

    // Kept inside a work area: unchanged where it fits, moved the least otherwise.
    void keptInside_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("expected");
        const QSize dialog(469, 100);
        QTest::newRow("fits") << QRect(QPoint(300, 213), dialog) << QPoint(300, 213);
        QTest::newRow("past the right") << QRect(QPoint(400, 213), QSize(703, 146)) << QPoint(1024 - 703, 213);
        QTest::newRow("past the bottom") << QRect(QPoint(300, 700), dialog) << QPoint(300, 668);
        QTest::newRow("left of it") << QRect(QPoint(-50, 213), dialog) << QPoint(0, 213);
        QTest::newRow("larger than it") << QRect(QPoint(300, 213), QSize(1100, 900)) << QPoint(0, 0);
    }

    void keptInside() {
        QFETCH(QRect, frame);
        QFETCH(QPoint, expected);
        QCOMPARE(ui::keptInside({0, 0, 1024, 768}, frame), expected);
    }

    void updateFileDialogStaysOnTheWorkArea() {
        uitest::ScriptedDialogs dialogs;
        QWidget owner;
        ui::OpenFileDialog open(owner, dialogs);
        ui::TVersionFrm dialog(&owner, QString(), open);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect area = dialog.screen()->availableGeometry();
        QVERIFY2(area.contains(dialog.frameGeometry()),
                 qPrintable(QString("%1,%2 %3x%4").arg(dialog.x()).arg(dialog.y()).arg(dialog.frameGeometry().width())
                                .arg(dialog.frameGeometry().height())));
    }
};

int main(int argc, char** argv) {
    // Before the application exists: the scale is read at its start.
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    ScaledScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScaledScreenTest.moc"
