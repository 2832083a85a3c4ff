#include "ui/SplashForm.hpp"

#include <cmath>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/Resources.hpp"

namespace ui {

TSplashFrm* SplashFrm = nullptr;

namespace {

// A window manager maps a new window within a few frames; none at all (a bare
// display) leaves it unexposed for good, and the start-up goes on after this.
constexpr int kExposeWaitMs = 2000;

}  // namespace

TSplashFrm::TSplashFrm(platform::WindowLayering& layering, platform::Pacing& pacing, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      Image1((platform::ensureResources(), QPixmap(QStringLiteral(":/splash/Image1")))),
      Label1(QStringLiteral("Grid Upgrade Software")),
      m_layering(layering),
      m_pacing(pacing) {
    // On a scaled screen the window takes the fewest whole points that hold
    // its device pixels; the picture is painted in device pixels.
    const qreal scale = devicePixelRatioF();
    setFixedSize(static_cast<int>(std::ceil(kDeviceSize.width() / scale - 1e-9)),
                 static_cast<int>(std::ceil(kDeviceSize.height() / scale - 1e-9)));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A window with an alpha channel: a compositor that draws shadows of its
    // own (xcompmgr -c) draws none for it, so no dark box shows around the
    // still invisible window before its fade-in.
    setAttribute(Qt::WA_TranslucentBackground);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    FormCreate();
    show();
}

TSplashFrm::~TSplashFrm() { FormDestroy(); }

void TSplashFrm::FormCreate() { platform::SetWindowAlpha(m_layering, *this, 0); }

void TSplashFrm::FormPaint() {
    // The main window's activation, handled among these events, closes and frees the splash.
    const QPointer<TSplashFrm> alive(this);
    platform::StepSchedule steps(m_pacing, 127, kFadeTime);
    for (int i = 1; i <= 127; ++i) {
        steps.awaitStep(i - 1);
        platform::SetWindowAlpha(m_layering, *this, static_cast<std::uint8_t>(2 * i));
        QCoreApplication::processEvents();
        if (!alive || m_closing) return;
    }
}

void TSplashFrm::FormClose() {
    // From here on nobody is to close this window again; and the events
    // handled among the steps may free it.
    if (SplashFrm == this) SplashFrm = nullptr;
    const QPointer<TSplashFrm> alive(this);
    platform::StepSchedule steps(m_pacing, 128, kFadeTime);
    for (int n = 127; n >= 0; --n) {
        steps.awaitStep(127 - n);
        platform::SetWindowAlpha(m_layering, *this, static_cast<std::uint8_t>(2 * n));
        QCoreApplication::processEvents();
        if (!alive) return;
    }
    setAttribute(Qt::WA_DeleteOnClose);
}

void TSplashFrm::FormDestroy() {
    if (SplashFrm == this) SplashFrm = nullptr;
}

void TSplashFrm::paintNow() {
    // A close asked for while the picture went to the screen has faded the
    // window out, and may have freed it.
    const QPointer<TSplashFrm> alive(this);
    if (!showPicture() || !alive || m_closing) return;
    FormPaint();
}

// Without a compositor the alpha does nothing, and a window that is mapped but
// not yet painted shows black: the picture goes to the screen before the fade.
// False when the window was freed meanwhile.
bool TSplashFrm::showPicture() {
    const QPointer<TSplashFrm> alive(this);
    // The window system's paints until now and during the wait are this one:
    // they must not fade in on their own.
    m_fadeQueued = false;
    m_startUpPaint = true;
    QElapsedTimer waited;
    waited.start();
    QTimer wake;  // the wait below ends even when no event comes
    wake.start(10);
    while (alive && isVisible() && !(windowHandle() && windowHandle()->isExposed()) &&
           waited.elapsed() < kExposeWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    if (!alive) return false;
    repaint();
    // Hands the painted picture to the display server now, not at the next idle moment.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!alive) return false;
    m_startUpPaint = false;
    return true;
}

// Every paint of the window runs the fade-in, but only once Qt has finished
// painting: pending events must not be processed inside a paint.
void TSplashFrm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // From here on one unit is one device pixel.
    const qreal scale = devicePixelRatioF();
    painter.setWorldTransform(QTransform::fromScale(1 / scale, 1 / scale));
    painter.fillRect(QRect(QPoint(0, 0), size() * scale + QSize(1, 1)), palette().window());
    painter.drawPixmap(kImage1.topLeft(), Image1, QRect(QPoint(0, 0), kImage1.size()));
    QFont font(QStringLiteral("System"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(kLabel1, Qt::AlignCenter, Label1);
    painter.end();
    if (m_startUpPaint || m_fadeQueued) return;
    m_fadeQueued = true;
    QMetaObject::invokeMethod(this, &TSplashFrm::runQueuedFade, Qt::QueuedConnection);
}

void TSplashFrm::runQueuedFade() {
    if (m_closing) return;
    if (!m_fadeQueued) return;
    m_fadeQueued = false;
    if (isVisible()) FormPaint();
}

void TSplashFrm::closeEvent(QCloseEvent* event) {
    // A second request while the first one fades out: that one ends the window.
    if (m_closing) {
        event->ignore();
        return;
    }
    m_closing = true;
    const QPointer<TSplashFrm> alive(this);
    FormClose();
    if (alive) event->accept();
}

}  // namespace ui
