#include "ui/SplashForm.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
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

TSplashFrm::TSplashFrm(platform::WindowLayering& layering, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_layering(layering) {
    platform::ensureResources();
    setFixedSize(792, 400);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, 792, 400);
    Panel1->setFrameShape(QFrame::NoFrame);

    // The picture is wider than its place: drawn from the top-left corner, its right edge is cut off.
    Image1 = new QLabel(Panel1);
    Image1->setGeometry(1, 1, 790, 398);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/splash/Image1")));

    Label1 = new QLabel(QStringLiteral("Grid Upgrade Software"), Panel1);
    Label1->setGeometry(325, 333, 146, 16);
    Label1->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("System"));
    font.setPixelSize(13);
    Label1->setFont(font);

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
    for (int i = 1; i <= 127; ++i) {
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
    for (int n = 127; n >= 0; --n) {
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
    showPicture();
    m_fadeQueued = false;
    FormPaint();
}

// Without a compositor the alpha does nothing, and a window that is mapped but
// not yet painted shows black: the picture goes to the screen before the fade.
void TSplashFrm::showPicture() {
    const QPointer<TSplashFrm> alive(this);
    // The window system's first paint is this one; it must not queue a fade of its own.
    m_fadeQueued = true;
    QElapsedTimer waited;
    waited.start();
    QTimer wake;  // the wait below ends even when no event comes
    wake.start(10);
    while (alive && isVisible() && !(windowHandle() && windowHandle()->isExposed()) &&
           waited.elapsed() < kExposeWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    if (!alive) return;
    repaint();
    // Hands the painted picture to the display server now, not at the next idle moment.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Every paint of the window runs the fade-in, but only once Qt has finished
// painting: pending events must not be processed inside a paint.
void TSplashFrm::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_fadeQueued) return;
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
