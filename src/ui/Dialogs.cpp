#include "ui/Dialogs.hpp"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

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

FileRequest gridFileRequest() { return {"Select the grid file", {kGridFilter, kUpdateFilter, kAllFilter}, false}; }

FileRequest updateFileRequest(bool several) {
    return {several ? "Select the update files" : "Select the update file", {kUpdateFilter, kGridFilter, kAllFilter},
            several};
}

FileRequest backupFileRequest() {
    return {"Select the backups to take back", {kBackupFilter, kGridFilter, kUpdateFilter, kAllFilter}, true};
}

FileRequest sourceFileRequest() {
    return {"Select the floating-point grid file", {kGridFilter, kUpdateFilter, kAllFilter}, false};
}

OpenFileBox::OpenFileBox(QWidget* parent, const QString& start, const FileRequest& request)
    : QFileDialog(parent, request.title, start) {
    setFileMode(request.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.filters.isEmpty()) setNameFilters(request.filters);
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
    auto paths = m_dialogs.openFiles(&m_parent, m_fileName, request);
    if (!paths || paths->isEmpty()) return std::nullopt;
    m_fileName = paths->last();
    return paths;
}

}  // namespace ui
