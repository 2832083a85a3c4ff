// The About box: its texts, the fold, and the cursor, icon and credit
// animations, with the timers' slots driven by hand.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>

#include "platform/CursorTable.hpp"
#include "platform/FakeServices.hpp"
#include "ui/AboutBox.hpp"

// The data table below has a column of this type and QFETCH reads it back, and both go through
// Qt's metatype system.
Q_DECLARE_METATYPE(platform::SystemVersion)

namespace {

// An About box on fake services. The version texts are set before the box is made, because tests
// read its labels with no further call. fakes is declared first, so it is destroyed after the box
// that uses it.
struct Box {
    platform::FakeServices fakes;
    std::unique_ptr<ui::TAboutBox> box;

    Box() {
        fakes.programVersion.set("ProductName", "TALVO MZ Grid Upgrade");
        fakes.programVersion.set("FileVersion", "1.2.3.4");
        fakes.programVersion.set("CompanyName", "Kesh");
        fakes.programVersion.set("LegalCopyright", "Kesh Data Centre");
        box = std::make_unique<ui::TAboutBox>(nullptr, fakes.services);
    }
    ui::TAboutBox* operator->() const { return box.get(); }
};

// The ids applied by the next count ticks.
std::vector<int> appliedIds(ui::TAboutBox& box, int count) {
    // The id is read before each tick, so the list holds what that tick applies, not what it
    // leaves for the next one. The box ends one step past the last id listed.
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(box.CursorId);
        box.Timer2Timer();
    }
    return ids;
}

// Both ends are included, and the count runs down when from is the larger: range(21, 31) and
// range(31, 21) each have 11 values.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) v.push_back(i);
    return v;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Images of different formats compare as unequal, so this and frameImage convert to one format
// before the icon is matched with a frame.
QImage iconImage(const QWidget& w) { return w.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

QImage frameImage(const ui::TAboutBox& box, int k) { return box.ImageList1[k].toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void textsComeFromTheVersionInformation() {
        Box box;
        QCOMPARE(box->ProductName->text(), QString("TALVO MZ Grid Upgrade"));
        QCOMPARE(box->Version->text(), QString("Software Interface v1.23d"));
        QCOMPARE(box->CompanyName->text(), QString("Kesh"));
        QCOMPARE(box->LegalCopyRight->text(), QString("Kesh Data Centre"));
        QVERIFY(!box->Copyright->text().isEmpty());
        QVERIFY(box->Hidden->text().isEmpty());
    }

    void withoutVersionInformationTheTextsAreEmpty() {
        // Built without Box, whose constructor would fill in the version texts.
        platform::FakeServices fakes;
        ui::TAboutBox box(nullptr, fakes.services);
        QCOMPARE(box.ProductName->text(), QString());
        QCOMPARE(box.Version->text(), QString("Software Interface v"));
        QCOMPARE(box.CompanyName->text(), QString());
        QCOMPARE(box.LegalCopyRight->text(), QString());
    }

    void osLabelNamesTheSystem_data() {
        QTest::addColumn<platform::SystemVersion>("facts");
        QTest::addColumn<QString>("text");
        using V = platform::SystemVersion;
        // The leading numbers are platform, major, minor and build, where platform 2 is the NT
        // line and 1 the 9x line. The last two strings are the name and build of a system that
        // names itself, and are empty for Windows.
        QTest::newRow("XP SP2") << V{2, 5, 1, 2600, "Service Pack 2", {}, {}} << " Windows XP (Build 2600: Service Pack 2)";
        QTest::newRow("2000") << V{2, 5, 0, 2195, "", {}, {}} << " Windows 2000 (Build 2195)";
        QTest::newRow("NT 4.0") << V{2, 4, 0, 1381, "Service Pack 6", {}, {}} << " Windows NT 4.0 (Build 1381: Service Pack 6)";
        QTest::newRow("NT 3.51") << V{2, 3, 51, 1057, "", {}, {}} << " Windows NT 3.51 (Build 1057)";
        // A version without a name of its own shows just its minor number, here 2, and in the "9x
        // other" row 3.
        QTest::newRow("NT 6.2") << V{2, 6, 2, 9200, "", {}, {}} << " 2 (Build 9200)";
        // On the 9x line only the low 16 bits are the build: 0x03B6 is 950, while the upper half
        // repeats version 4.0. In the next row 0x08AE is 2222.
        QTest::newRow("95") << V{1, 4, 0, 0x040003B6, "", {}, {}} << " Windows 95 (Build 950)";
        QTest::newRow("98 low bits") << V{1, 4, 10, 0x040A08AE, "", {}, {}} << " Windows 98 (Build 2222)";
        QTest::newRow("Me") << V{1, 4, 90, 3000, " A ", {}, {}} << " Windows Me (Build 3000:  A )";
        QTest::newRow("9x other") << V{1, 4, 3, 1, "", {}, {}} << " 3 (Build 1)";
        // An unknown platform gives the bare word, with neither build nor service pack, though
        // both are set here.
        QTest::newRow("other platform") << V{0, 1, 0, 7, "x", {}, {}} << " Windows";
        QTest::newRow("names itself") << V{0, 0, 0, 0, "", "Linux", "6.1.0-18-amd64"} << " Linux (Build 6.1.0-18-amd64)";
    }
    void osLabelNamesTheSystem() {
        QFETCH(platform::SystemVersion, facts);
        QFETCH(QString, text);
        Box box;
        box.fakes.system.facts = facts;
        box->SetOSLabel();
        QCOMPARE(box->OS->text(), text);
        const int width = box->fontMetrics().horizontalAdvance(text);
        // The label is centred in 281 pixels with whole-number division: a text 100 wide starts at
        // 90.
        QCOMPARE(box->OS->x(), (281 - width) / 2);
        QCOMPARE(box->OS->width(), width);
    }

    void aTextWiderThanThePanelGetsANegativeLeft() {
        Box box;
        // 120 wide letters go well past 281 pixels, so the same centring formula falls below zero,
        // and the label's left edge is not held at 0.
        box.fakes.system.facts = {0, 0, 0, 0, "", std::string(120, 'W'), "1"};
        box->SetOSLabel();
        QVERIFY(box->OS->x() < 0);
    }

    void memoryLabelInKilobytes_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        // The locale chooses the thousands separator, so each row names one and the result does
        // not depend on the machine's settings.
        const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
        QTest::newRow("512 MiB") << qulonglong{536870912} << uk << "524,288 KB";
        QTest::newRow("dot separator") << qulonglong{536870912} << QLocale(QLocale::German, QLocale::Germany) << "524.288 KB";
        // Whole kilobytes only: 999 * 1024 + 1023 bytes is still 999 KB. In the last row 1023
        // bytes make 0 KB, and a zero is shown as no digits at all.
        QTest::newRow("remainder dropped") << qulonglong{1024 * 999 + 1023} << uk << "999 KB";
        // 8589934592 does not fit in 32 bits, so this row fails if the size is narrowed anywhere
        // on the way.
        QTest::newRow("over 4 GiB") << qulonglong{8589934592} << uk << "8,388,608 KB";
        QTest::newRow("zero") << qulonglong{1023} << uk << " KB";
    }
    void memoryLabelInKilobytes() {
        QFETCH(qulonglong, bytes);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        Box box;
        box.fakes.system.memory = bytes;
        box->setLocale(locale);
        // The caption is put back first, so that only the figure from this one call can follow it.
        box->PhysMem->setText("Memory Available to Windows:");
        box->SetMemoryLabel();
        QCOMPARE(box->PhysMem->text(), "Memory Available to Windows:" + text);
        QCOMPARE(box->PhysMem->x(), (281 - box->fontMetrics().horizontalAdvance(box->PhysMem->text())) / 2);
    }

    void vFoldsAndUnfoldsThePanel() {
        Box box;
        const auto layout = [&] {
            // isHidden, not isVisible: the box is never shown here, so isVisible would be false
            // whether folded or not.
            return QList<int>{box->Panel1->height(), box->OKButton->y(), box->height(), box->Bevel1->isHidden()};
        };
        const QList<int> folded{124, 150, 187, true};
        // Unfolding adds 45 pixels to the panel's height, the button's top and the box's height
        // alike: 124 to 169, 150 to 195, 187 to 232.
        const QList<int> open{169, 195, 232, false};
        QCOMPARE(layout(), folded);
        QTest::keyClick(box->OKButton, 'v');
        QCOMPARE(layout(), open);
        QTest::keyClick(box->OKButton, 'x');
        QTest::keyClick(box->OKButton, '1');
        QCOMPARE(layout(), open);
        QTest::keyClick(box->OKButton, 'V');
        QCOMPARE(layout(), folded);
    }

    void kesh3dSweepsUpAndDown() {
        Box box;
        box->CursorId = 21;
        box->SweepUp = true;
        const auto ids = appliedIds(*box.box, 25);
        // Each end is applied twice, since the tick that turns the sweep round does not move it:
        // 11 ids up, 11 down and 3 up again fill the 25 ticks.
        QCOMPARE(ids, joined({range(21, 31), range(31, 21), {21, 22, 23}}));
    }

    void orvekRunsRound() {
        Box box;
        QCOMPARE(int(box->CursorId), 32);
        const auto ids = appliedIds(*box.box, 12);
        // The starting id is applied twice, but after 39 the run goes straight back to 32 with no
        // repeat.
        QCOMPARE(ids, joined({{32}, range(32, 39), {32, 33, 34}}));
    }

    void cursorSetJumpsBetweenItsEndsOnTheDraw() {
        Box box;
        std::deque<int> draws{0, 1, 0, 0, 0, 1, 0};
        int drawn = 0;
        // Fixed draws take the place of chance. The queue must hold one for every draw made,
        // because front() on an empty deque is undefined.
        box->setRandomDraw([&] {
            ++drawn;
            const int d = draws.front();
            draws.pop_front();
            return d;
        });
        box->CursorId = 41;
        box->SweepUp = true;
        // 41 draws 0: up. 79 draws 1: to 41, still up. 41 draws 0: up again. 79 draws 0: turns;
        // 79 draws 0: down. 41 draws 1: to 79, still down. 79 draws 0: down.
        const auto ids = appliedIds(*box.box, 38 + 1 + 38 + 1 + 1 + 37 + 1 + 1 + 1);
        QCOMPARE(ids, joined({range(41, 78), {79}, range(41, 78), {79, 79}, range(78, 42), {41}, {79}, {78}}));
        // Seven draws in 119 ticks: ids between 41 and 79 move on without drawing.
        QCOMPARE(drawn, 7);
        QVERIFY(draws.empty());
    }

    void rightClicksSwitchTheSet() {
        Box box;
        // Values set by hand, so that the checks further down can show that switching the set
        // leaves both alone.
        box->OrvekStep = 5;
        box->SweepUp = false;
        QTest::mouseClick(box->ProductName, Qt::RightButton);
        QCOMPARE(int(box->CursorId), 41);
        QTest::mouseClick(box->Panel1, Qt::RightButton);
        QCOMPARE(int(box->CursorId), 21);
        QTest::mouseClick(box.box.get(), Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(int(box->CursorId), 32);
        QCOMPARE(int(box->OrvekStep), 5);
        QCOMPARE(box->SweepUp, false);

        // Left clicks, and right clicks on the controls without the handler, change nothing.
        QTest::mouseClick(box->Version, Qt::LeftButton);
        QTest::mouseClick(box->LegalCopyRight, Qt::RightButton);
        QTest::mouseClick(box->PhysMem, Qt::RightButton);
        QTest::mouseClick(box->OKButton, Qt::RightButton);
        QCOMPARE(int(box->CursorId), 32);
    }

    void eachTickAppliesTheCursorAndPutsThePointerBack() {
        Box box;
        const platform::CursorTable& table = platform::screenCursors();
        // The table has every id of the three sets, 21 to 31, 32 to 39 and 41 to 79; 40 lies
        // between two of them and has no cursor.
        for (int id = 21; id <= 79; ++id) QCOMPARE(table.contains(id), id != 40);

        box.fakes.pointer.at = {321, 123};
        box->Timer2Timer();
        QCOMPARE(box.fakes.pointer.reads, 1);
        // One tick reads the pointer's place once and moves it once, to the very point it read.
        QCOMPARE(box.fakes.pointer.moves, std::vector<QPoint>{QPoint(321, 123)});
        const QImage orvek1 = table.cursor(32).pixmap().toImage();
        // Two null images compare as equal, so without this check the comparisons below could pass
        // with no cursor loaded.
        QVERIFY(!orvek1.isNull());
        for (QWidget* w : {static_cast<QWidget*>(box.box.get()), static_cast<QWidget*>(box->Hidden),
                           static_cast<QWidget*>(box->Version)})
            QCOMPARE(w->cursor().pixmap().toImage(), orvek1);
    }

    void iconRunsThroughSixteenFrames() {
        Box box;
        QList<int> shown;
        for (int tick = 0; tick < 36; ++tick) {
            box->Timer2Timer();
            // Stays -1 when the icon matches none of the 16 frames, which then fails the
            // comparison with the expected list.
            int frame = -1;
            for (int k = 0; k < 16; ++k)
                if (iconImage(*box.box) == frameImage(*box.box, k)) frame = k;
            shown.append(frame);
        }
        QList<int> expected;
        // Two ticks for each frame make 32, and the four values added after them bring the list to
        // the 36 ticks run.
        for (int k = 0; k < 16; ++k) expected << k << k;
        // Frame 15 stays a third tick while the counter starts again.
        expected << 15 << 0 << 0 << 1;
        QCOMPARE(shown, expected);
    }

    void creditBlinksAfterAClickOnTheEmptyLine() {
        Box box;
        QVERIFY(!box->Timer1->isActive());
        QCOMPARE(box->Timer1->interval(), 500);
        QVERIFY(box->Timer2->isActive());
        QCOMPARE(box->Timer2->interval(), 50);

        QTest::mouseClick(box->Hidden, Qt::LeftButton);
        QVERIFY(box->Timer1->isActive());
        QVERIFY(box->BlinkOn);
        QStringList texts;
        // The slot is called directly, so the test need not wait 500 ms for each change. The first
        // tick shows the credit and the next clears it.
        for (int i = 0; i < 4; ++i) {
            box->Timer1Timer();
            texts << box->Hidden->text();
        }
        const QString credit = ui::TAboutBox::kCreditText;
        QCOMPARE(texts, (QStringList{credit, "", credit, ""}));
    }

    void closingStopsTheTimersAndRestoresTheCursor() {
        Box box;
        // Starts Timer1, so that both timers are running when the box closes. The tick that
        // follows puts on a cursor from the table, without which the arrow at the end would prove
        // nothing.
        QTest::mouseClick(box->Hidden, Qt::LeftButton);
        box->Timer2Timer();
        QTest::mouseClick(box->OKButton, Qt::LeftButton);
        QCOMPARE(box->result(), int(QDialog::Accepted));
        QVERIFY(!box->Timer1->isActive());
        QVERIFY(!box->Timer2->isActive());
        QCOMPARE(box->cursor().shape(), Qt::ArrowCursor);
    }
};

// Makes the QApplication that widgets need. As the test class is defined in a .cpp, its moc output
// has to be included after it.
QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
