#pragma once
// The borderless picture window that fades in at start-up and fades out when
// the main window first becomes active.

#include <QPixmap>
#include <QWidget>

#include "platform/Pacing.hpp"
#include "platform/WindowLayering.hpp"

namespace ui {

class TSplashFrm : public QWidget {
    Q_OBJECT

public:
    // Visible from its creation on, fully transparent where layering is
    // offered. pacing spaces the steps of both fades.
    TSplashFrm(platform::WindowLayering& layering, platform::Pacing& pacing, QWidget* parent = nullptr);
    ~TSplashFrm() override;

    // The start-up sequence's repaint: puts the picture on the screen, then
    // runs the whole fade-in before returning.
    void paintNow();

    // Its size in device pixels, whatever the screen's scale: a picture of
    // its own is not resampled.
    static constexpr QSize kDeviceSize{792, 400};
    // How long each fade takes, spread evenly over its steps.
    static constexpr std::chrono::milliseconds kFadeTime{400};

    // Panel1 fills the window inside a 1-pixel border; Image1 is drawn from
    // its top-left corner, cut at the right; Label1 lies on it.
    const QPixmap Image1;
    const QString Label1;
    static constexpr QRect kImage1{1, 1, 790, 398};
    static constexpr QRect kLabel1{325, 333, 146, 16};

    void FormCreate();
    void FormPaint();   // fade-in: alpha 2, 4, .. 254
    void FormClose();   // fade-out: alpha 254, 252, .. 0; then the window frees itself
    void FormDestroy();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runQueuedFade();
    bool showPicture();

    platform::WindowLayering& m_layering;
    platform::Pacing& m_pacing;
    bool m_fadeQueued = false;    // a fade-in waits in the event queue
    bool m_startUpPaint = false;  // the start-up's paint puts the picture up
    bool m_closing = false;
};

// The one splash window until it starts to fade out or is destroyed; it clears
// this itself.
extern TSplashFrm* SplashFrm;

}  // namespace ui
