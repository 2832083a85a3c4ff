#include "ui/QtHost.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSpacerItem>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "ui/Application.hpp"
#include "ui/Dialogs.hpp"

namespace ui {

namespace {

QString fromText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// How long a closed dialog's frame may take to leave the screen.
constexpr int kSettleMs = 50;

void showBox(Dialogs& dialogs, QWidget& parent, bool busy, QMessageBox::Icon icon, std::string_view text) {
    QMessageBox box(icon, kApplicationTitle, fromText(text), QMessageBox::Ok, &parent);
    // A box narrower than its title shows the title cut in the middle.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleBarWidth(box), 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
    // A box that waits for the user gets the ordinary pointer, even in the
    // middle of a command; the hourglass comes back when it closes.
    if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const auto restore = qScopeGuard([busy] {
        if (busy) QApplication::restoreOverrideCursor();
    });
    dialogs.exec(box);
}

}  // namespace

int titleBarWidth(const QWidget& window) {
    // The window manager draws the title in a face of its own, often bold, and
    // beside it the window's icon and its boxes; the toolkit's face in bold
    // and room for four title-bar squares stand in for them.
    QFont font = window.font();
    font.setBold(true);
    const int square = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 4 * square;
}

QtHost::QtHost(QWidget& window, QPlainTextEdit& memo, OpenFileDialog& openDialog, Dialogs& dialogs)
    : m_window(window), m_memo(memo), m_openDialog(openDialog), m_dialogs(dialogs) {}

QtHost::~QtHost() {
    // A window closed in the middle of a command must not leave the hourglass behind.
    while (m_busyDepth > 0) setBusy(false);
}

void QtHost::appendLine(std::string_view text) {
    m_memo.appendPlainText(fromText(text));
    scrollToEnd();
}

void QtHost::setLastLine(std::string_view text) {
    QTextCursor cursor(m_memo.document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(fromText(text));
    scrollToEnd();
}

void QtHost::replaceLastLine(std::string_view text) {
    setLastLine(text);
    m_memo.viewport()->repaint();
    // The copy between two steps handles no events: let the window system's
    // news in now, so that whatever uncovered the window is painted over.
    // Input stays queued until the command lets events through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtHost::scrollToEnd() {
    // Keep the newest line in view; the scroll bar reaches the older ones.
    m_memo.moveCursor(QTextCursor::End);
    m_memo.ensureCursorVisible();
}

// The command's plain boxes are its refusals.
void QtHost::message(std::string_view text) { showBox(m_dialogs, m_window, busy(), QMessageBox::Warning, text); }

void QtHost::errorBox(std::string_view text) { showBox(m_dialogs, m_window, busy(), QMessageBox::Critical, text); }

void QtHost::setBusy(bool busy) {
    if (busy) {
        if (m_busyDepth++ == 0) {
            // A dialog closed just now may still cover the window: without a
            // compositor its frame leaves the screen only once the window
            // manager has acted, and the uncovered part is painted when its
            // expose is handled. The work ahead lets no events through, so
            // let those in and repaint before it starts.
            QEventLoop settle;
            QTimer::singleShot(kSettleMs, &settle, &QEventLoop::quit);
            settle.exec(QEventLoop::ExcludeUserInputEvents);
            m_window.repaint();
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    } else if (m_busyDepth > 0 && --m_busyDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

void QtHost::setWorking(bool working) {
    if (working) {
        if (m_busyDepth++ == 0) QApplication::setOverrideCursor(Qt::BusyCursor);
    } else if (m_busyDepth > 0 && --m_busyDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

void QtHost::processEvents() { QCoreApplication::processEvents(); }

std::optional<std::string> QtHost::openFile() {
    // The window's commands ask through their own requests; a core command asking
    // here may want any file.
    const auto path = m_openDialog.execute({"Select a file", {"All files (*)"}, false});
    if (!path) return std::nullopt;
    return path->toStdString();
}

}  // namespace ui
