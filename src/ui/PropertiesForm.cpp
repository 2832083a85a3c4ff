#include "ui/PropertiesForm.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

namespace {

QString fromText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TGridPropertiesFrm::TGridPropertiesFrm(QWidget* owner, const grid::Description& d)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("GridPropertiesFrm");
    setWindowTitle("Grid Properties");
    auto* layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    layout->addLayout(m_form);

    // The describe lines after the path, each "  name: value", become the rows:
    // the same words as the command line, so that the two never disagree.
    const auto lines = grid::describeLines(d);
    auto* path = new QLabel(fromText(lines.front()), this);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_form->addRow("File:", path);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QString line = fromText(lines[i]).trimmed();
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon < 0) continue;
        QString name = line.left(colon);
        name[0] = name[0].toUpper();
        auto* value = new QLabel(line.mid(colon + 2), this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        m_form->addRow(name + ":", value);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TGridPropertiesFrm::value(const QString& row) const {
    for (int i = 0; i < m_form->rowCount(); ++i) {
        const auto* name = qobject_cast<QLabel*>(m_form->itemAt(i, QFormLayout::LabelRole)->widget());
        const auto* value = qobject_cast<QLabel*>(m_form->itemAt(i, QFormLayout::FieldRole)->widget());
        if (name && value && name->text() == row + ":") return value->text();
    }
    return {};
}

}  // namespace ui
