#pragma once
// The modal parts of the window: the open-file dialog and every modal run
// (message boxes, the update-file dialog). Tests put a scripted object here,
// so no test ever waits on a modal.

#include <optional>

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace ui {

// What an open-file run asks for: a title that says which file it wants, the
// filters offered (the first one chosen), and whether several files may be picked.
struct FileRequest {
    QString title;
    QStringList filters;
    bool several = false;
    // Starts in the folder of the last pick without its name: the last file
    // picked (the grid, an update) is never the file this run wants.
    bool folderOnly = false;
};

// The requests of the window's commands.
FileRequest gridFileRequest();
FileRequest updateFileRequest(bool several);
FileRequest backupFileRequest();
FileRequest sourceFileRequest();

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Asks for existing files (one unless request.several), starting at start
    // (a file or folder, or empty); nothing when the user cancels.
    virtual std::optional<QStringList> openFiles(QWidget* parent, const QString& start,
                                                 const FileRequest& request) = 0;
    // Runs dialog modally and returns its result code.
    virtual int exec(QDialog& dialog) = 0;
};

// The open-file dialog that QtDialogs runs: the platform's own where it has
// one, else the toolkit's, in which a file named in the name box wins over a
// file still chosen in the list (the last pick, which each run starts at).
class OpenFileBox final : public QFileDialog {
    Q_OBJECT

public:
    // start: a file or folder, or empty.
    OpenFileBox(QWidget* parent, const QString& start, const FileRequest& request = {});
    // The chosen file, once accepted.
    QString chosen() const;
    QStringList chosenFiles() const;

public slots:
    void accept() override;

private:
    QString m_typed;
    class HideBackups* m_hideBackups = nullptr;
};

// The real thing: the platform's own file dialog and QDialog::exec.
class QtDialogs final : public Dialogs {
public:
    std::optional<QStringList> openFiles(QWidget* parent, const QString& start, const FileRequest& request) override;
    int exec(QDialog& dialog) override;
};

// The one open-file dialog that every command shares: each run starts at the
// folder and file of the last file picked in it.
class OpenFileDialog {
public:
    OpenFileDialog(QWidget& parent, Dialogs& dialogs) : m_parent(parent), m_dialogs(dialogs) {}
    OpenFileDialog(const OpenFileDialog&) = delete;
    OpenFileDialog& operator=(const OpenFileDialog&) = delete;

    // The chosen path, or nothing when cancelled (the last pick is then kept).
    std::optional<QString> execute(const FileRequest& request);
    // The chosen paths of a request for several; the last of them is kept.
    std::optional<QStringList> executeMany(const FileRequest& request);
    const QString& fileName() const { return m_fileName; }

private:
    QWidget& m_parent;
    Dialogs& m_dialogs;
    QString m_fileName;
};

}  // namespace ui
