#include "ui/Dialogs.hpp"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>

namespace ui {

namespace {

// Patterns that every platform's dialog understands ('?', not a set of
// digits): an update's extension is its number, 000 to 899, as three digits.
const QString kGridFilter = QStringLiteral("Grid files (*.nc)");
const QString kUpdateFilter =
    QStringLiteral("Update files (*.0?\? *.1?\? *.2?\? *.3?\? *.4?\? *.5?\? *.6?\? *.7?\? *.8?\?)");
const QString kBackupFilter = QStringLiteral("Backups (*.undo.*)");
const QString kAllFilter = QStringLiteral("All files (*)");

}  // namespace

// Backups are named GRID.undo.NNN, which the update files' patterns match
// too; under those patterns the toolkit's dialog leaves them out, so that
// they are listed only under their own filter. The platform's own dialogs
// take no such model, and list them under both.
class HideBackups final : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setActive(bool active) {
        m_active = active;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (!m_active) return true;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        if (files && files->isDir(index)) return true;
        return !index.data().toString().contains(QStringLiteral(".undo."), Qt::CaseInsensitive);
    }

private:
    bool m_active = false;
};

FileRequest gridFileRequest() { return {"Select the grid file", {kGridFilter, kUpdateFilter, kAllFilter}, false}; }

FileRequest updateFileRequest(bool several) {
    // Several are picked by the tools (Check Update, Show Map), for which the grid was the last pick.
    return {several ? "Select the update files" : "Select the update file", {kUpdateFilter, kGridFilter, kAllFilter},
            several, several};
}

FileRequest backupFileRequest() {
    return {"Select the backups to take back", {kBackupFilter, kGridFilter, kUpdateFilter, kAllFilter}, true, true};
}

FileRequest sourceFileRequest() {
    return {"Select the floating-point grid file", {kGridFilter, kUpdateFilter, kAllFilter}, false};
}

OpenFileBox::OpenFileBox(QWidget* parent, const QString& start, const FileRequest& request)
    : QFileDialog(parent, request.title, start) {
    setFileMode(request.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.filters.isEmpty()) setNameFilters(request.filters);
    if (request.filters.contains(kUpdateFilter)) {
        m_hideBackups = new HideBackups(this);
        setProxyModel(m_hideBackups);
        const auto follow = [this](const QString& filter) { m_hideBackups->setActive(filter == kUpdateFilter); };
        connect(this, &QFileDialog::filterSelected, this, follow);
        follow(request.filters.first());
    }
}

QString OpenFileBox::chosen() const {
    if (!m_typed.isEmpty()) return m_typed;
    return selectedFiles().value(0);
}

QStringList OpenFileBox::chosenFiles() const {
    if (!m_typed.isEmpty()) return {m_typed};
    return selectedFiles();
}

void OpenFileBox::accept() {
    // The toolkit's dialog takes a file still selected in its list over the
    // name typed since, and a folder selected there by the completion of a
    // typed path makes it change folders instead of opening the file.
    const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name && !name->text().isEmpty()) {
        const QFileInfo typed(directory().absoluteFilePath(name->text()));
        if (typed.isFile()) {
            m_typed = typed.absoluteFilePath();
            done(QDialog::Accepted);
            return;
        }
    }
    m_typed.clear();
    QFileDialog::accept();
}

std::optional<QStringList> QtDialogs::openFiles(QWidget* parent, const QString& start, const FileRequest& request) {
    OpenFileBox box(parent, start, request);
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    QStringList paths;
    // The toolkit names files with '/': shown and used in the system's own form (C:\Data\grid.nc).
    for (const QString& path : box.chosenFiles())
        if (!path.isEmpty()) paths << QDir::toNativeSeparators(path);
    if (paths.isEmpty()) return std::nullopt;
    return paths;
}

int QtDialogs::exec(QDialog& dialog) { return dialog.exec(); }

std::optional<QString> OpenFileDialog::execute(const FileRequest& request) {
    FileRequest one = request;
    one.several = false;
    const auto paths = executeMany(one);
    if (!paths) return std::nullopt;
    return paths->first();
}

std::optional<QStringList> OpenFileDialog::executeMany(const FileRequest& request) {
    const QString start = request.folderOnly && !m_fileName.isEmpty()
                              ? QDir::toNativeSeparators(QFileInfo(m_fileName).absolutePath())
                              : m_fileName;
    auto paths = m_dialogs.openFiles(&m_parent, start, request);
    if (!paths || paths->isEmpty()) return std::nullopt;
    m_fileName = paths->last();
    return paths;
}

}  // namespace ui
