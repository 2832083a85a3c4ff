#include "ui/Dialogs.hpp"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace ui {

OpenFileBox::OpenFileBox(QWidget* parent, const QString& start)
    // No title and no filter: the platform's defaults.
    : QFileDialog(parent, QString(), start) {
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
}

QString OpenFileBox::chosen() const {
    if (!m_typed.isEmpty()) return m_typed;
    return selectedFiles().value(0);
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

std::optional<QString> QtDialogs::openFile(QWidget* parent, const QString& start) {
    OpenFileBox box(parent, start);
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    const QString path = box.chosen();
    if (path.isEmpty()) return std::nullopt;
    // The toolkit names files with '/': shown and used in the system's own form (C:\Data\grid.nc).
    return QDir::toNativeSeparators(path);
}

int QtDialogs::exec(QDialog& dialog) { return dialog.exec(); }

std::optional<QString> OpenFileDialog::execute() {
    auto path = m_dialogs.openFile(&m_parent, m_fileName);
    if (path) m_fileName = *path;
    return path;
}

}  // namespace ui
