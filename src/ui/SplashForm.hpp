#pragma once
// The borderless picture window that fades in at start-up and fades out when
// the main window first becomes active.

#include <QWidget>

#include "platform/WindowLayering.hpp"

class QFrame;
class QLabel;

namespace ui {

class TSplashFrm : public QWidget {
    Q_OBJECT

public:
    // Visible from its creation on, fully transparent where layering is offered.
    explicit TSplashFrm(platform::WindowLayering& layering, QWidget* parent = nullptr);
    ~TSplashFrm() override;

    // The start-up sequence's repaint: puts the picture on the screen, then
    // runs the whole fade-in before returning.
    void paintNow();

    QFrame* Panel1;
    QLabel* Image1;
    QLabel* Label1;

    void FormCreate();
    void FormPaint();   // fade-in: alpha 2, 4, .. 254
    void FormClose();   // fade-out: alpha 254, 252, .. 0; then the window frees itself
    void FormDestroy();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runQueuedFade();
    void showPicture();

    platform::WindowLayering& m_layering;
    bool m_fadeQueued = false;
    bool m_closing = false;
};

// The one splash window until it starts to fade out or is destroyed; it clears
// this itself.
extern TSplashFrm* SplashFrm;

}  // namespace ui
