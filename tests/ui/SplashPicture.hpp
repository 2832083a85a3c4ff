#pragma once
// The splash as painted, pixel for pixel in device pixels, on any scale.

#include <QImage>
#include <QTest>

#include "ui/SplashForm.hpp"

namespace uitest {

inline void checkSplashPicture(ui::TSplashFrm& splash) {
    const qreal scale = splash.devicePixelRatioF();
    const QImage seen = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // As many device pixels as the window has, at least its own 792 x 400.
    QVERIFY2(seen.width() >= 792 && seen.width() < 792 + scale + 1 && seen.height() >= 400 &&
                 seen.height() < 400 + scale + 1,
             qPrintable(QString("%1 x %2").arg(seen.width()).arg(seen.height())));
    const QImage picture = splash.Image1.toImage().convertToFormat(QImage::Format_RGB32);
    const QRect image = ui::TSplashFrm::kImage1;
    const QRect label = ui::TSplashFrm::kLabel1;
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QPoint at = image.topLeft() + QPoint(x, y);
            if (label.contains(at)) continue;
            if (seen.pixel(at) != picture.pixel(x, y)) ++differing;
        }
    QCOMPARE(differing, 0);
    // The label's letters are drawn over the picture.
    int inked = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            if (seen.pixel(x, y) != picture.pixel(x - image.left(), y - image.top())) ++inked;
    QVERIFY(inked > 50);
}

}  // namespace uitest
