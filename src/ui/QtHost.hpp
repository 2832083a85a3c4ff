#pragma once
// The window services that grid commands use, on the main window's widgets.

#include "grid/Host.hpp"

class QPlainTextEdit;
class QWidget;

namespace ui {

class Dialogs;
class OpenFileDialog;

// The width a window needs for its whole title in the window manager's title bar.
int titleBarWidth(const QWidget& window);

class QtHost final : public grid::Host {
public:
    QtHost(QWidget& window, QPlainTextEdit& memo, OpenFileDialog& openDialog, Dialogs& dialogs);
    ~QtHost() override;
    QtHost(const QtHost&) = delete;
    QtHost& operator=(const QtHost&) = delete;

    void appendLine(std::string_view text) override;
    // Repaints the text pane at once, and the rest of the window where it
    // needs it: the copy that calls this takes no input, so nothing else
    // would be drawn until its end.
    void replaceLastLine(std::string_view text) override;
    // The same without the repaint: for a command on another thread, while
    // the window's own event loop draws.
    void setLastLine(std::string_view text);
    void message(std::string_view text) override;
    void errorBox(std::string_view text) override;
    // Nests: the cursor goes back to the default when the outermost scope ends.
    void setBusy(bool busy) override;
    void processEvents() override;
    std::optional<std::string> openFile() override;

    bool busy() const { return m_busyDepth > 0; }
    // While a command runs on another thread: the pointer says the program
    // works, and the window still takes input (Cancel among it).
    void setWorking(bool working);

private:
    void scrollToEnd();

    QWidget& m_window;
    QPlainTextEdit& m_memo;
    OpenFileDialog& m_openDialog;
    Dialogs& m_dialogs;
    int m_busyDepth = 0;
};

}  // namespace ui
