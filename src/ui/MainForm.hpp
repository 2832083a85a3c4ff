#pragma once
// The main window: every command starts here, and the grid commands reach it
// only through its QtHost, directly or, for work that takes time, from a
// thread of their own through a WorkerHost.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "grid/Cancel.hpp"
#include "grid/FeedClient.hpp"
#include "grid/FootprintMap.hpp"
#include "grid/Inspect.hpp"
#include "grid/Plan.hpp"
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
class QProgressBar;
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
    // Shown while a command runs on its own thread, in the place of btnCheck (hidden meanwhile).
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* btnCancel = nullptr;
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
    QAction* CheckNow1 = nullptr;
    OpenFileDialog OpenDialog1;
    // Where tests watch or hold the window's upgrades; called on the command's thread.
    grid::UpgradeSeams upgradeSeams;
    // Where tests put keys, a fetcher and perhaps mirrors of their own for
    // Check Now; what they leave empty is the user's: the mirrors set up, the
    // keys beside the program, the network (CheckNow.cpp).
    std::function<grid::FeedOptions()> feedOptions;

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
    // Asks the command running on its own thread to stop where it can say what it left.
    void btnCancelClick();
    // Keep Backups chosen in the menu (or in the question before an upgrade): remembered for the next run.
    void KeepBackups1Click(bool keep);
    void CheckUpdate1Click();
    void UndoUpgrade1Click();
    void GridProperties1Click();
    void ShowMap1Click();
    void KESHClick();
    void PELNClick();
    // Checks the grid's feed, lists what waits, and offers to fetch and apply it (CheckNow.cpp).
    void CheckNow1Click();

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
    // Runs the grid work of a command on a thread of its own, with a Host that
    // hands everything to the window's; the window's event loop runs until it
    // ends, with the progress bar and Cancel up and the other commands off.
    // What work raises is raised again here, on the window's thread.
    void offThread(const std::function<void(grid::Host&)>& work);
    void showWorking(bool working);
    // Before the session's first upgrade without a backup: true to go on
    // (with a backup when the user turned Keep Backups on here).
    bool confirmWithoutBackup(const std::string& gridPath);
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
    // The map of the grid with the windows of updates, read off the window's
    // thread, then shown in a window of its own.
    void showMap(const std::string& gridPath, const std::vector<std::string>& updates, const QString& title);
    int mapWidth() const;
    void showMapDialog(const std::string& gridPath, const std::vector<std::string>& updates, const QString& title,
                       grid::FootprintRaster raster);
    void openLink(std::uint8_t entry);

    Dialogs& m_dialogs;
    platform::Services& m_services;
    std::unique_ptr<QtHost> m_host;
    CommandGuard m_guard;
    grid::GridRecord m_grid;
    bool m_closePending = false;
    grid::CancelToken m_cancel;
    bool m_offThread = false;
    bool m_withoutBackupAnswered = false;  // the user has said to upgrade without backups  // a command's work runs on its own thread now
    // The controls offThread turned off, to be turned on again.
    std::vector<QWidget*> m_widgetsOff;
    std::vector<QAction*> m_actionsOff;
    // The file the running command is about, for the line before its error box.
    // The grid named, however: Browse's checks, and Upgrade enabled only for a grid they accept.
    void checkGrid(const std::string& chosen);
    bool m_pathTyped = false;  // the grid's field was typed in since it was last checked
    std::string m_errorFile;
    std::vector<std::string> m_commandFiles;  // every file it names
};

}  // namespace ui
