// The built-in pictures and cursors: every name the windows ask for is
// there, at its size, and the cursors' hot spots lie on the picture.

#include <QImage>
#include <QTest>

#include <set>

#include "platform/CursorTable.hpp"
#include "platform/Resources.hpp"

// Each data-driven test runs once per row of its _data partner, so a name that fails is reported
// by its row while the others still run.
class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the ":/" lookups below find the resources
    // already set up.
    void initTestCase() { platform::ensureResources(); }

    void picturesHaveTheirSizes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("splash") << ":/splash/Image1" << QSize(795, 398);
        QTest::newRow("about") << ":/about/Image1" << QSize(40, 40);
        for (int k = 0; k < 16; ++k)
            QTest::addRow("frame %d", k) << QString(":/about/ImageList1/%1").arg(k) << QSize(32, 32);
    }
    // A picture that is missing loads as a null image of size 0 x 0, so the size comparison
    // catches that too.
    void picturesHaveTheirSizes() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QCOMPARE(QImage(name).size(), size);
    }

    void iconFramesDifferFromEachOther() {
        std::set<QByteArray> seen;
        for (int k = 0; k < 16; ++k) {
            // One common format makes the bytes comparable as pixels. At 32 bits a pixel, rows
            // carry no padding that could differ between equal frames.
            const QImage frame = QImage(QString(":/about/ImageList1/%1").arg(k)).convertToFormat(QImage::Format_ARGB32);
            seen.insert(QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes()));
        }
        // The set drops duplicates, so two equal frames would leave 15.
        QCOMPARE(seen.size(), std::size_t{16});
    }

    void everyCursorLoadsWithItsHotSpot_data() {
        QTest::addColumn<QString>("name");
        for (int n = 1; n <= 11; ++n) QTest::newRow(qPrintable(QString("KESH3D_%1").arg(n))) << QString("KESH3D_%1").arg(n);
        for (int n = 1; n <= 8; ++n) QTest::newRow(qPrintable(QString("Orvek%1").arg(n))) << QString("Orvek%1").arg(n);
        for (int n = 1; n <= 39; ++n) QTest::newRow(qPrintable(QString("CURSOR_%1").arg(n))) << QString("CURSOR_%1").arg(n);
    }
    void everyCursorLoadsWithItsHotSpot() {
        QFETCH(QString, name);
        const auto cursor = platform::loadCursor(name.toStdString());
        QVERIFY(cursor.has_value());
        QCOMPARE(cursor->pixmap().size(), QSize(32, 32));
        // A hot spot of 0,0 would pass the range check below, so the picture's own text is checked
        // as well.
        QVERIFY(QImage(":/cursors/" + name).text("Hotspot").contains(','));
        // Coordinates 0 to 31 pass and 32 fails, which also keeps the pixel lookup below inside
        // the image.
        QVERIFY(QRect(0, 0, 32, 32).contains(cursor->hotSpot()));
        // The hot spot is on the drawing, not on a transparent pixel.
        QVERIFY(qAlpha(cursor->pixmap().toImage().pixel(cursor->hotSpot())) > 0);
    }

    void unknownCursorIsTheDefault() {
        QVERIFY(!platform::loadCursor("CURSOR_40").has_value());
        platform::CursorTable table;
        table.set(7, platform::loadCursor("Orvek1"));
        QVERIFY(table.contains(7));
        // Setting an empty result takes out the entry made just before. Key 0 was never set, and
        // both give the arrow.
        table.set(7, platform::loadCursor("nothing"));
        QVERIFY(!table.contains(7));
        QCOMPARE(table.cursor(7).shape(), Qt::ArrowCursor);
        QCOMPARE(table.cursor(0).shape(), Qt::ArrowCursor);
    }
};

QTEST_MAIN(ResourcesTest)
#include "ResourcesTest.moc"
