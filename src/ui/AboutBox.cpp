/*
 * Shows the about dialog: version texts, system lines that fold away, a blinking credit line, and
 * an animated cursor and window icon. The constructor builds the controls, FormCreate fills them
 * and loads the cursors, fitTexts fits fonts to the finished texts, and only then does Timer2
 * start. Each Timer2 tick shows CursorId and lets advanceCursor choose the next, while right
 * presses move CursorId to another cursor set. Key presses and clicks on the controls arrive
 * through eventFilter, and done stops both timers before closing.
 */
#include "ui/AboutBox.hpp"

#include <array>

#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "platform/CursorTable.hpp"
#include "platform/Resources.hpp"
#include "ui/Centring.hpp"
#include "ui/FontFit.hpp"
#include "ui/VersionInfo.hpp"

namespace ui {

// Timer1Timer blinks this text in Hidden; fitTexts measures it beforehand, while the label itself
// is still empty.
const QString TAboutBox::kCreditText = QStringLiteral("With thanks to the keepers of the grid");

namespace {

// Height of an 11-pixel Arial line; the fold's sizes are reckoned with it.
constexpr int kLineHeight = 14;

QFont arial(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Centred both ways: a substitute face with a taller line than the designed
// one keeps its letters inside the box instead of losing their descenders.
QLabel* fixedLabel(QWidget* parent, const QString& text, QRect place, Qt::Alignment align = Qt::AlignCenter) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(place);
    label->setAlignment(align);
    return label;
}

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

QString systemName(const platform::SystemVersion& v) {
    // The minor version picks the name, and one without a case is shown as its bare number.
    if (v.platformId == platform::kPlatformWin9x) {
        switch (v.minorVersion) {
        case 0: return QStringLiteral("Windows 95");
        case 10: return QStringLiteral("Windows 98");
        case 90: return QStringLiteral("Windows Me");
        default: return QString::number(v.minorVersion);
        }
    }
    if (v.platformId == platform::kPlatformNT) {
        switch (v.minorVersion) {
        case 0: return v.majorVersion == 4 ? QStringLiteral("Windows NT 4.0") : QStringLiteral("Windows 2000");
        case 1: return QStringLiteral("Windows XP");
        case 51: return QStringLiteral("Windows NT 3.51");
        default: return QString::number(v.minorVersion);
        }
    }
    return QStringLiteral("Windows");
}

QString osText(const platform::SystemVersion& v) {
    // A system outside the Windows families says what it is itself.
    if (!v.systemName.empty())
        return QStringLiteral(" %1 (Build %2)").arg(fromStd(v.systemName), fromStd(v.systemBuild));
    const QString name = systemName(v);
    if (v.platformId != platform::kPlatformWin9x && v.platformId != platform::kPlatformNT)
        return QStringLiteral(" ") + name;
    // Windows 95, 98 and Me put the version into the high word of the build number, so only the
    // low word is kept: 0x040A08AE becomes 0x08AE, or 2222.
    const std::uint32_t build = v.platformId == platform::kPlatformWin9x ? (v.buildNumber & 0xFFFFu) : v.buildNumber;
    if (!v.servicePack.empty())
        return QStringLiteral(" %1 (Build %2: %3)").arg(name).arg(build).arg(fromStd(v.servicePack));
    return QStringLiteral(" %1 (Build %2)").arg(name).arg(build);
}

}  // namespace

TAboutBox::TAboutBox(QWidget* owner, platform::Services& services)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_services(services) {
    platform::ensureResources();
    setFont(arial(11));
    setFixedSize(313, 241);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(16, 16, 281, 166);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(2);

    ProductName = fixedLabel(Panel1, QString(), {16, 8, 249, 20});
    ProductName->setFont(arial(17, true));
    Version = fixedLabel(Panel1, QStringLiteral("Software Interface v"), {56, 32, 209, 13});
    CompanyName = fixedLabel(Panel1, QString(), {56, 60, 209, 15});
    Copyright = fixedLabel(Panel1, QStringLiteral("Copyright \u00A9 all rights reserved by"), {56, 76, 209, 15});
    LegalCopyRight = fixedLabel(Panel1, QString(), {56, 91, 209, 15});

    Hidden = fixedLabel(Panel1, QString(), {8, 108, 265, 14});
    Hidden->setWordWrap(true);
    QFont hiddenFont(QStringLiteral("MS Sans Serif"));
    hiddenFont.setPixelSize(11);
    hiddenFont.setBold(true);
    Hidden->setFont(hiddenFont);
    QPalette black = Hidden->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Hidden->setPalette(black);

    Image1 = new QLabel(Panel1);
    Image1->setGeometry(16, 42, 40, 40);
    Image1->setPixmap(QPixmap(QStringLiteral(":/about/Image1")));

    Bevel1 = new QFrame(Panel1);
    Bevel1->setGeometry(10, 123, 258, 2);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    OS = fixedLabel(Panel1, QStringLiteral("OS"), {38, 132, 0, kLineHeight}, Qt::AlignLeft | Qt::AlignTop);
    PhysMem = fixedLabel(Panel1, QStringLiteral("Memory Available to Windows:"), {38, 145, 0, kLineHeight},
                         Qt::AlignLeft | Qt::AlignTop);
    // Both labels were created with zero width; here they get the width of their text.
    for (QLabel* label : {OS, PhysMem}) label->resize(label->fontMetrics().horizontalAdvance(label->text()), kLineHeight);

    OKButton = new QPushButton(QStringLiteral("&Ok"), this);
    OKButton->setGeometry(102, 198, 80, 27);
    OKButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    OKButton->setDefault(true);
    OKButton->setFocus();
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    Timer1 = new QTimer(this);
    // Only set up here: Timer1 stays idle until HiddenClick starts it, whereas Timer2 runs as soon
    // as the dialog is built.
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TAboutBox::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(50);
    connect(Timer2, &QTimer::timeout, this, &TAboutBox::Timer2Timer);

    // Sixteen icon frames, which Timer2Timer shows for two ticks each.
    for (int i = 0; i < 16; ++i) ImageList1.append(QPixmap(QStringLiteral(":/about/ImageList1/%1").arg(i)));

    // Right clicks on these switch the cursor set; on the other controls they do nothing.
    for (QWidget* w : Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->installEventFilter(this);
    Panel1->installEventFilter(this);
    // The button holds the focus, so this filter is where typed keys are seen.
    OKButton->installEventFilter(this);

    FormCreate();
    // Has to follow FormCreate, because it measures the texts put into the labels there.
    fitTexts();
    Timer2->start();
    // Comes last so that the position is reckoned from the folded height, not the one first set.
    centreFrame(*this, owner ? owner->window() : nullptr);
}

void TAboutBox::FormCreate() {
    IconTick = 0;
    // Starts folded: 108 + 14 + 2 = 124 pixels, which cuts off the system lines. Bevel1 begins at
    // 123 and would still show at the edge, so it is hidden.
    Panel1->setFixedHeight(Hidden->y() + Hidden->height() + 2);
    Bevel1->hide();
    placeButtonAndHeight();

    VersionInfo info;
    info.LoadVersionInfo(m_services.programVersion);
    SetMemoryLabel();
    ProductName->setText(fromStd(info.GetVersionValue("ProductName")));
    // Appends to the designed prefix, so running this twice would repeat the version.
    Version->setText(Version->text() + fromStd(info.VersionText()));
    CompanyName->setText(fromStd(info.GetVersionValue("CompanyName")));
    LegalCopyRight->setText(fromStd(info.GetVersionValue("LegalCopyright")));
    info.FreeVersionInfo();

    m_random.seed(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    // Gives 0 or 1; advanceCursor draws it at the two ends of the CURSOR_ range.
    m_draw = [this] { return static_cast<int>(m_random.bounded(2)); };

    platform::CursorTable& cursors = platform::screenCursors();
    // The three loops fill slots 21 to 31, 32 to 39 and 41 to 79. The ranges in advanceCursor and
    // FormMouseDown depend on these numbers, so they have to change together.
    for (int n = 1; n <= 11; ++n) cursors.set(20 + n, platform::loadCursor("KESH3D_" + std::to_string(n)));
    for (int n = 1; n <= 8; ++n) cursors.set(31 + n, platform::loadCursor("Orvek" + std::to_string(n)));
    for (int n = 1; n <= 39; ++n) cursors.set(40 + n, platform::loadCursor("CURSOR_" + std::to_string(n)));
    SweepUp = true;
    // Starts in the Orvek set. With OrvekStep at 0 the first advance yields 31 + 1 = 32 again, so
    // the first cursor stays for two ticks.
    CursorId = 32;
    OrvekStep = 0;
}

void TAboutBox::fitTexts() {
    ProductName->setFont(fittingFont(ProductName->font(), {labelBox(*ProductName)}));
    // Hidden is empty at this point, so the credit text is passed in to be measured in its place.
    Hidden->setFont(fittingFont(Hidden->font(), {labelBox(*Hidden, kCreditText)}));
    // The box's own face: the plain labels share one size. The system lines
    // are sized to their text, so only their height counts.
    QList<TextBox> plain;
    for (const QLabel* label : {Version, CompanyName, Copyright, LegalCopyRight}) plain.append(labelBox(*label));
    for (const QLabel* label : {OS, PhysMem}) plain.append({label->text(), QWIDGETSIZE_MAX, kLineHeight, Qt::AlignTop});
    // Labels without a font of their own inherit this one; ProductName and Hidden keep the sizes
    // fitted above.
    setFont(fittingFont(font(), plain));
    // The new font may change the width of these texts, so they are sized and centred again.
    for (QLabel* label : {OS, PhysMem}) centreInPanel(label);
}

void TAboutBox::placeButtonAndHeight() {
    // Reckoned from the panel's current height, so this must run after every fold or unfold.
    // Folded, the button lands at 16 + 124 + 10 = 150 and the dialog is 150 + 27 + 10 = 187 high.
    OKButton->move(OKButton->x(), Panel1->y() + Panel1->height() + 10);
    setFixedHeight(OKButton->y() + OKButton->height() + 10);
}

// Shrinks or widens the label to its text and centres it, leaving its top and height alone. In the
// 281-pixel panel a text of 180 starts at 101 / 2 = 50.
void TAboutBox::centreInPanel(QLabel* label) {
    const int width = label->fontMetrics().horizontalAdvance(label->text());
    // Integer division truncates toward zero: a text wider than the panel gets a negative left.
    label->setGeometry((Panel1->width() - width) / 2, label->y(), width, label->height());
}

void TAboutBox::SetOSLabel() {
    OS->setText(osText(m_services.system.version()));
    centreInPanel(OS);
}

void TAboutBox::SetMemoryLabel() {
    SetOSLabel();
    // Whole kilobytes, rounded down: 8 GiB gives 8388608, which the locale then groups.
    const std::uint64_t kilobytes = m_services.system.totalPhysicalMemory() / 1024;
    // Zero shows no digits at all, only the unit.
    const QString digits = kilobytes == 0 ? QString() : locale().toString(static_cast<qulonglong>(kilobytes));
    // Appends to the label's own caption, so this is meant to run once per dialog.
    PhysMem->setText(PhysMem->text() + digits + QStringLiteral(" KB"));
    centreInPanel(PhysMem);
}

void TAboutBox::OKButtonKeyPress(QChar key) {
    if (key != u'V' && key != u'v') return;
    const int folded = Hidden->y() + Hidden->height() + 2;
    // The panel's height is itself the record of the state, so this sum must stay equal to the one
    // in FormCreate. Unfolding gives 145 + 14 + 10 = 169, and the next V returns to 124.
    if (Panel1->height() == folded) {
        Panel1->setFixedHeight(PhysMem->y() + PhysMem->height() + 10);
        Bevel1->show();
    } else {
        Panel1->setFixedHeight(folded);
        Bevel1->hide();
    }
    placeButtonAndHeight();
}

void TAboutBox::FormMouseDown(Qt::MouseButton button) {
    if (button != Qt::RightButton) return;
    // The tests run upwards, so each one needs only an upper bound. From 32 right presses lead to
    // 41, then 21, then 32 again. SweepUp and OrvekStep are not reset: coming back to Orvek with
    // OrvekStep at 5 shows 32 once and goes on at 37.
    if (CursorId < 32)
        CursorId = 32;
    else if (CursorId < 41)
        CursorId = 41;
    else
        CursorId = 21;
}

void TAboutBox::HiddenClick() {
    // Makes the next tick show the text, even when the blinking is already running; a running
    // timer is not restarted, so its rhythm holds.
    BlinkOn = true;
    if (!Timer1->isActive()) Timer1->start();
}

void TAboutBox::Timer1Timer() {
    Hidden->setText(BlinkOn ? kCreditText : QString());
    BlinkOn = !BlinkOn;
}

void TAboutBox::Timer2Timer() {
    // Read before the cursors change and written back at the end of the cursor work, so the
    // pointer ends where it was at the start.
    const QPoint pointer = m_services.pointer.position();
    const QCursor cursor = platform::screenCursors().cursor(CursorId);
    // Controls not listed have no cursor of their own and take their parent's, which is the
    // panel's or the dialog's.
    const std::array<QWidget*, 8> animated{this, Panel1, Hidden, Image1, CompanyName, Copyright, ProductName, Version};
    for (QWidget* w : animated) w->setCursor(cursor);
    advanceCursor();
    m_services.pointer.moveTo(pointer);

    if (IconTick < 32) {
        // Even ticks change the icon: tick 0 sets frame 0 and tick 30 sets frame 15. Tick 32 only
        // resets the count, so the last frame stays one tick longer than the others. The size
        // check guards the index.
        if (IconTick % 2 == 0 && IconTick / 2 < ImageList1.size()) setWindowIcon(QIcon(ImageList1[IconTick / 2]));
        ++IconTick;
    } else {
        IconTick = 0;
    }
}

// KESH3D (21..31) and CURSOR_ (41..79) sweep up and down, each end held for a
// tick; CURSOR_ jumps to its other end on half the ticks at an end. Orvek
// (32..39) runs round.
void TAboutBox::advanceCursor() {
    const auto atEnd = [this](std::uint8_t low, std::uint8_t high, bool atLow) {
        // SweepUp still holds the direction of arrival on the first tick at an end, so that tick
        // only turns it round. Arriving at 31 upwards sets SweepUp to false and stays; the next
        // tick finds them equal and moves to 30.
        if (atLow == SweepUp)
            CursorId = atLow ? static_cast<std::uint8_t>(low + 1) : static_cast<std::uint8_t>(high - 1);
        else
            SweepUp = atLow;
    };
    // Does not check bounds; callers use it only strictly between the two ends.
    const auto sweep = [this] { CursorId = static_cast<std::uint8_t>(SweepUp ? CursorId + 1 : CursorId - 1); };

    if (CursorId == 21) {
        atEnd(21, 31, true);
    } else if (CursorId >= 22 && CursorId <= 30) {
        sweep();
    } else if (CursorId == 31) {
        atEnd(21, 31, false);
    } else if (CursorId >= 32 && CursorId <= 40) {
        // Wraps from 8 to 1, so 39 is followed by 32. The step never produces 40, but the range
        // accepts it.
        if (OrvekStep == 8) OrvekStep = 0;
        ++OrvekStep;
        CursorId = static_cast<std::uint8_t>(31 + OrvekStep);
    } else if (CursorId == 41) {
        // A jump leaves SweepUp as it was. Jumping from 41 before the turn arrives at 79 with
        // SweepUp false, so an ordinary step there goes straight to 78 without a hold.
        if (m_draw() == 0)
            atEnd(41, 79, true);
        else
            CursorId = 79;
    } else if (CursorId >= 42 && CursorId <= 78) {
        sweep();
    } else if (CursorId == 79) {
        if (m_draw() == 0)
            atEnd(41, 79, false);
        else
            CursorId = 41;
    }
}

void TAboutBox::FormClose() {
    // The timers stop before the cursor is reset, since a later Timer2 tick would set the animated
    // one again.
    Timer1->stop();
    Timer2->stop();
    setCursor(platform::screenCursors().cursor(0));
}

void TAboutBox::done(int result) {
    // accept and reject both end in done, so the OK button, Escape and the title bar's close
    // button all pass through here.
    FormClose();
    QDialog::done(result);
}

void TAboutBox::mousePressEvent(QMouseEvent* event) {
    // Handles presses on the dialog's bare area; those on the panel and its controls are seen
    // first by eventFilter.
    FormMouseDown(event->button());
    QDialog::mousePressEvent(event);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == OKButton) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Keys without text, such as arrows, are skipped. Returning false lets the button handle
        // the key as well, so Space and Enter still press it.
        if (!text.isEmpty()) OKButtonKeyPress(text.front());
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && watched == Hidden) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the widget that was pressed even if the pointer has since left
        // it, so the position is checked before it counts as a click.
        if (mouse->button() == Qt::LeftButton && Hidden->rect().contains(mouse->position().toPoint())) HiddenClick();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // On LegalCopyRight, OS, PhysMem, Bevel1 and OKButton a right press changes no cursor set,
        // yet it is still consumed below.
        const bool listed = watched == Panel1 || watched == ProductName || watched == Version ||
                            watched == Copyright || watched == Hidden || watched == Image1 || watched == CompanyName;
        if (listed) FormMouseDown(mouse->button());
        // A right press stops at the control it hit, as it would not reach the panel or the window.
        return mouse->button() == Qt::RightButton;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace ui
