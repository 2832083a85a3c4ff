#include "ui/QtHost.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>

#include "ui/Application.hpp"
#include "ui/Dialogs.hpp"

namespace ui {

namespace {

QString fromText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void showBox(Dialogs& dialogs, QWidget& parent, bool busy, QMessageBox::Icon icon, std::string_view text) {
    QMessageBox box(icon, kApplicationTitle, fromText(text), QMessageBox::Ok, &parent);
    // A box that waits for the user gets the ordinary pointer, even in the
    // middle of a command; the hourglass comes back when it closes.
    if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const auto restore = qScopeGuard([busy] {
        if (busy) QApplication::restoreOverrideCursor();
    });
    dialogs.exec(box);
}

}  // namespace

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

void QtHost::replaceLastLine(std::string_view text) {
    QTextCursor cursor(m_memo.document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(fromText(text));
    scrollToEnd();
    m_memo.viewport()->repaint();
}

void QtHost::scrollToEnd() {
    // The pane has no scroll bars: keep its newest line in view.
    m_memo.moveCursor(QTextCursor::End);
    m_memo.ensureCursorVisible();
}

void QtHost::message(std::string_view text) { showBox(m_dialogs, m_window, busy(), QMessageBox::NoIcon, text); }

void QtHost::errorBox(std::string_view text) { showBox(m_dialogs, m_window, busy(), QMessageBox::Critical, text); }

void QtHost::setBusy(bool busy) {
    if (busy) {
        if (m_busyDepth++ == 0) {
            // Clears what a closed dialog left on the window before the wait begins.
            m_window.repaint();
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    } else if (m_busyDepth > 0 && --m_busyDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

void QtHost::processEvents() { QCoreApplication::processEvents(); }

std::optional<std::string> QtHost::openFile() {
    const auto path = m_openDialog.execute();
    if (!path) return std::nullopt;
    return path->toStdString();
}

}  // namespace ui
