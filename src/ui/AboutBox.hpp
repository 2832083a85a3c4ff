#pragma once
// The About box: the program's version information, the system and its
// memory (folded away until V is typed on the OK button), and the cursor,
// icon and credit animations.

#include <cstdint>
#include <functional>

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QRandomGenerator>

#include "platform/Services.hpp"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace ui {

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    // Runs the creation steps; the caller sets the caption and shows it modally.
    TAboutBox(QWidget* owner, platform::Services& services);

    QFrame* Panel1;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* CompanyName;
    QLabel* Copyright;
    QLabel* LegalCopyRight;
    QLabel* Hidden;
    QLabel* Image1;
    QFrame* Bevel1;
    QLabel* OS;
    QLabel* PhysMem;
    QPushButton* OKButton;
    QTimer* Timer1;  // the credit blink, 500 ms, from the first click on Hidden
    QTimer* Timer2;  // cursor and icon animation, 50 ms, from creation
    QList<QPixmap> ImageList1;

    bool BlinkOn = false;       // the next tick of Timer1 shows the credit text
    std::uint8_t IconTick = 0;  // 0..32
    std::uint8_t CursorId = 32; // the id the next tick of Timer2 applies
    std::uint8_t OrvekStep = 0; // 0..8
    bool SweepUp = true;        // direction through the KESH3D and CURSOR_ sets

    static const QString kCreditText;

    void SetOSLabel();
    void SetMemoryLabel();

    // The choice between the ends of the CURSOR_ set: 0 or 1 with equal chances.
    void setRandomDraw(std::function<int()> draw) { m_draw = std::move(draw); }

    void FormCreate();
    void FormClose();
    void FormMouseDown(Qt::MouseButton button);
    void HiddenClick();
    void OKButtonKeyPress(QChar key);
    void Timer1Timer();
    void Timer2Timer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

public slots:
    // Every way the modal run ends (OK, Escape, the close box) passes here.
    void done(int result) override;

private:
    void advanceCursor();
    // Fits the texts set at creation into their boxes in the desktop's faces.
    void fitTexts();
    void centreInPanel(QLabel* label);
    void placeButtonAndHeight();

    platform::Services& m_services;
    QRandomGenerator m_random;
    std::function<int()> m_draw;
};

}  // namespace ui
