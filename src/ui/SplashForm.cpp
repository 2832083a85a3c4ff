#include "ui/SplashForm.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include "platform/Resources.hpp"

namespace ui {

TSplashFrm* SplashFrm = nullptr;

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
        if (!alive) return;
    }
}

void TSplashFrm::FormClose() {
    for (int n = 127; n >= 0; --n) {
        platform::SetWindowAlpha(m_layering, *this, static_cast<std::uint8_t>(2 * n));
        QCoreApplication::processEvents();
    }
    setAttribute(Qt::WA_DeleteOnClose);
}

void TSplashFrm::FormDestroy() {
    if (SplashFrm == this) SplashFrm = nullptr;
}

void TSplashFrm::paintNow() {
    repaint();
    m_fadeQueued = false;
    FormPaint();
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
    if (!m_fadeQueued) return;
    m_fadeQueued = false;
    if (isVisible()) FormPaint();
}

void TSplashFrm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

}  // namespace ui
