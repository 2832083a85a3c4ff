// The splash window's fade through the layering stand-in, and its end.

#include <QPointer>
#include <QTest>
#include <QWindow>

#include "platform/FakeServices.hpp"
#include "ui/SplashForm.hpp"
#include "SplashPicture.hpp"

namespace {

std::vector<int> fadeIn() {
    std::vector<int> v;
    for (int i = 1; i <= 127; ++i) v.push_back(2 * i);
    return v;
}

std::vector<int> fadeOut() {
    std::vector<int> v;
    for (int n = 127; n >= 0; --n) v.push_back(2 * n);
    return v;
}

// Lets the window's close run to its end: the fade-out, then the deferred delete.
void closeAndSettle(QWidget* w) {
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class SplashFormTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QCOMPARE(ui::SplashFrm, nullptr); }

    void alphaRunsThroughCreationPaintsAndClose() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
        QVERIFY(splash->isVisible());
        QCOMPARE(layering.alphas, std::vector<int>{0});

        // The window system's first paint fades in too; let it pass.
        QVERIFY(QTest::qWaitForWindowExposed(splash));
        QCoreApplication::processEvents();
        layering.alphas.clear();
        splash->paintNow();
        QCOMPARE(layering.alphas, fadeIn());

        // Any later paint fades in again from 2; nothing records that it ran.
        layering.alphas.clear();
        splash->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(layering.alphas, fadeIn());

        layering.alphas.clear();
        closeAndSettle(splash);
        QCOMPARE(layering.alphas, fadeOut());
        QVERIFY(splash.isNull());
        QCOMPARE(ui::SplashFrm, nullptr);
    }

    void withoutLayeringNothingIsCalledAndAllCompletes() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        layering.layered = false;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
        splash->paintNow();
        QVERIFY(splash->isVisible());
        closeAndSettle(splash);
        QVERIFY(splash.isNull());
        QVERIFY(layering.alphas.empty());
    }

    void windowIsTheBorderlessPicture() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        ui::TSplashFrm* splash = ui::SplashFrm;
        QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(splash->Image1.size(), QSize(795, 398));
        QCOMPARE(splash->Label1, QString("Grid Upgrade Software"));
        uitest::checkSplashPicture(*splash);
        closeAndSettle(splash);
    }

    // The reference is cleared when the fade-out starts, so nothing asks for
    // a second close; one asked for all the same before the window is freed
    // runs no second fade. A window freed by the events handled among the
    // steps ends the fade at once.
    void fadeOutRunsOnceAndSurvivesItsWindow() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
        layering.alphas.clear();
        bool clearedDuringFade = false;
        layering.onAlpha = [&](int alpha) {
            if (alpha == 200) clearedDuringFade = !ui::SplashFrm;
        };
        splash->close();
        QVERIFY(clearedDuringFade);
        QVERIFY(splash);  // queued for deletion
        splash->close();
        QCOMPARE(layering.alphas, fadeOut());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(splash.isNull());

        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        splash = ui::SplashFrm;
        layering.alphas.clear();
        layering.onAlpha = [&](int alpha) {
            if (alpha == 200) QMetaObject::invokeMethod(qApp, [&] { delete splash.data(); }, Qt::QueuedConnection);
        };
        splash->close();
        QVERIFY(splash.isNull());
        QCOMPARE(layering.alphas.back(), 200);
        QCOMPARE(ui::SplashFrm, nullptr);
    }

    // The start-up's paint waits until the window is on the screen and painted, then fades in once.
    void startUpPaintShowsThePictureBeforeTheFade() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
        bool exposedAtFirstStep = false;
        layering.onAlpha = [&](int alpha) {
            if (alpha == 2 && layering.alphas.size() == 2)
                exposedAtFirstStep = splash->windowHandle() && splash->windowHandle()->isExposed();
        };
        splash->paintNow();
        QVERIFY(exposedAtFirstStep);
        std::vector<int> expected{0};
        const auto in = fadeIn();
        expected.insert(expected.end(), in.begin(), in.end());
        // One fade-in: a paint of the window's before this one is this one.
        QCOMPARE(layering.alphas, expected);
        layering.onAlpha = nullptr;
        closeAndSettle(splash);
    }

    // Each fade takes its time through the pacing seam: the first step at
    // once, the others evenly after it, the last when the time is up. Steps
    // that are slow by themselves get no pause on top.
    void fadesArePacedOverTheirTime() {
        using namespace std::chrono_literals;
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
        QVERIFY(QTest::qWaitForWindowExposed(splash));
        QCoreApplication::processEvents();
        std::vector<std::chrono::nanoseconds> at;
        layering.onAlpha = [&](int) { at.push_back(pacing.clock); };
        const auto checkEven = [&](int steps) {
            QCOMPARE(int(at.size()), steps);
            QCOMPARE(at.back() - at.front(), std::chrono::nanoseconds(ui::TSplashFrm::kFadeTime));
            for (std::size_t i = 1; i < at.size(); ++i) {
                const auto gap = at[i] - at[i - 1];
                const auto even = std::chrono::nanoseconds(ui::TSplashFrm::kFadeTime) / (steps - 1);
                QVERIFY2(gap >= even - 1ns && gap <= even + 1ns, qPrintable(QString::number(gap.count())));
            }
        };

        layering.alphas.clear();
        const auto start = pacing.clock;
        splash->FormPaint();
        QCOMPARE(layering.alphas, fadeIn());
        QCOMPARE(at.front(), start);
        checkEven(127);

        layering.onAlpha = [&](int) { pacing.clock += 10ms; };
        pacing.sleeps.clear();
        layering.alphas.clear();
        splash->FormPaint();
        QCOMPARE(layering.alphas, fadeIn());
        QVERIFY(pacing.sleeps.empty());

        at.clear();
        layering.onAlpha = [&](int) { at.push_back(pacing.clock); };
        layering.alphas.clear();
        closeAndSettle(splash);
        QCOMPARE(layering.alphas, fadeOut());
        checkEven(128);
    }

    // A close asked for while the start-up's paint puts the picture on the
    // screen: no fade-in follows on a window that fades out or is gone.
    void startUpPaintAfterACloseRequest_data() {
        QTest::addColumn<bool>("freed");
        QTest::newRow("closed and freed") << true;
        QTest::newRow("closed, freed later") << false;
    }

    void startUpPaintAfterACloseRequest() {
        QFETCH(bool, freed);
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        QPointer<ui::TSplashFrm> splash = ui::SplashFrm;
        // The window system's own first paint and its fade-in pass first.
        QVERIFY(QTest::qWaitForWindowExposed(splash));
        QCoreApplication::processEvents();
        layering.alphas.clear();
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                if (freed)
                    delete splash.data();
                else
                    splash->close();
            },
            Qt::QueuedConnection);
        splash->paintNow();
        if (freed) {
            QVERIFY(splash.isNull());
            QVERIFY(layering.alphas.empty());
        } else {
            QCOMPARE(layering.alphas, fadeOut());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(splash.isNull());
        }
    }

    void destroyingAnotherSplashLeavesTheReferenceAlone() {
        platform::FakeLayering layering;
        platform::FakePacing pacing;
        ui::SplashFrm = new ui::TSplashFrm(layering, pacing);
        delete new ui::TSplashFrm(layering, pacing);
        QVERIFY(ui::SplashFrm != nullptr);
        delete ui::SplashFrm;
    }
};

QTEST_MAIN(SplashFormTest)
#include "SplashFormTest.moc"
