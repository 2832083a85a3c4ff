#include "ui/Dialogs.hpp"

#include <QDialog>
#include <QFileDialog>

namespace ui {

std::optional<QString> QtDialogs::openFile(QWidget* parent, const QString& start) {
    // No title and no filter: the platform's defaults.
    const QString path = QFileDialog::getOpenFileName(parent, QString(), start);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

int QtDialogs::exec(QDialog& dialog) { return dialog.exec(); }

std::optional<QString> OpenFileDialog::execute() {
    auto path = m_dialogs.openFile(&m_parent, m_fileName);
    if (path) m_fileName = *path;
    return path;
}

}  // namespace ui
