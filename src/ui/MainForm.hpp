#pragma once
// The main window: every command starts here, and the grid commands reach it
// only through its QtHost.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "grid/Inspect.hpp"
#include "ui/CommandGuard.hpp"
#include "ui/Dialogs.hpp"

namespace platform {
struct Services;
}

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class QtHost;

class TMainFrm : public QMainWindow {
    Q_OBJECT

public:
    // arguments: the command line without the program's own path.
    TMainFrm(Dialogs& dialogs, platform::Services& services, const QStringList& arguments,
             QWidget* parent = nullptr);
    ~TMainFrm() override;

    // The window's controls, under their design names.
    QWidget* Panel1 = nullptr;
    QLabel* lblGridFile = nullptr;
    QLineEdit* eGridFile = nullptr;
    QPushButton* btnBrowseGRID = nullptr;
    QPushButton* btnUpgrade = nullptr;
    QPushButton* btnCheck = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Image2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* ConvertGridtoInteger1 = nullptr;
    // The command line's tools, between the maintainer command and Exit.
    QAction* CheckUpdate1 = nullptr;
    QAction* KeepBackups1 = nullptr;
    QAction* UndoUpgrade1 = nullptr;
    QAction* GridProperties1 = nullptr;
    QAction* ShowMap1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* KESH = nullptr;
    QAction* PELN = nullptr;
    OpenFileDialog OpenDialog1;

    grid::Host& host();
    grid::GridRecord& gridRecord() { return m_grid; }
    bool commandRunning() const { return m_guard.running(); }
    // A close asked for while a command ran, to be carried out when it ends.
    bool closePending() const { return m_closePending; }

public slots:
    void btnBrowseGRIDClick();
    // A path typed into the grid's field, when it is left or Return is pressed.
    void gridPathEntered();
    void btnUpgradeClick();
    void ConvertGridtoInteger1Click();
    void Exit1Click();
    void About1Click();
    void btnCheckClick();
    void CheckUpdate1Click();
    void UndoUpgrade1Click();
    void GridProperties1Click();
    void ShowMap1Click();
    void KESHClick();
    void PELNClick();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void FormCreate(const QStringList& arguments);
    void FormActivate();
    // The edge of every command: one at a time, and no exception ever
    // reaches Qt's event loop; what is thrown goes to the error box.
    void runCommand(const std::function<void()>& work) noexcept;
    void showError(const std::exception& error) noexcept;
    // The grid's path, checked to name a file that can be opened (raising the
    // system's error otherwise), before anything else is asked of the user.
    std::string checkedGridPath();
    // Before an error box: the path of the file it is about, unless the text
    // pane's last line names it already (the core shows an update's path).
    void showErrorFile();
    // Takes a close asked for during a command once the command has ended.
    void closeWhenDone();
    // The update files the user picks, less the checksum files among them, and
    // kept as the command's files; nothing when the dialog is cancelled.
    std::optional<std::vector<std::string>> pickUpdates();
    // The map of the grid with the windows of updates, in a window of its own.
    void showMap(const std::string& gridPath, const std::vector<std::string>& updates, const QString& title);
    void openLink(std::uint8_t entry);

    Dialogs& m_dialogs;
    platform::Services& m_services;
    std::unique_ptr<QtHost> m_host;
    CommandGuard m_guard;
    grid::GridRecord m_grid;
    bool m_closePending = false;
    // The file the running command is about, for the line before its error box.
    // The grid named, however: Browse's checks, and Upgrade enabled only for a grid they accept.
    void checkGrid(const std::string& chosen);
    bool m_pathTyped = false;  // the grid's field was typed in since it was last checked
    std::string m_errorFile;
    std::vector<std::string> m_commandFiles;  // every file it names
};

}  // namespace ui
