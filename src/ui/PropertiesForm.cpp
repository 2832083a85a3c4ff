#include "ui/PropertiesForm.hpp"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ui {

namespace {

QString fromText(const std::string& text) { return QString::fromStdString(text); }

// The widest a value may be: the dialog stays on a small screen whole.
int valueWidthCap(const QWidget& owner) {
    const QScreen* screen = owner.screen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 800;
    return std::max(200, std::min(screenWidth * 2 / 3, QFontMetrics(owner.font()).averageCharWidth() * 70));
}

// A path has no spaces, so a label cannot break it: a read-only text box
// that breaks it anywhere, as wide as the path up to cap and as high as its lines.
QPlainTextEdit* pathBox(QWidget* owner, const QString& path, int cap) {
    auto* box = new QPlainTextEdit(path, owner);
    box->setObjectName("path");
    box->setReadOnly(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAnywhere);
    box->document()->setDocumentMargin(0);
    box->viewport()->setBackgroundRole(QPalette::Window);
    box->setBackgroundRole(QPalette::Window);
    const QFontMetrics metrics(box->font());
    const int slack = box->cursorWidth() + 4;
    const int width = std::min(cap, metrics.horizontalAdvance(path) + slack);
    const QRect lines = metrics.boundingRect(QRect(0, 0, width - slack, 1 << 20), Qt::TextWrapAnywhere, path);
    box->setFixedSize(width, lines.height() + metrics.descent() + 2);
    return box;
}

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
    const int cap = valueWidthCap(owner ? *owner : static_cast<QWidget&>(*this));
    m_form->addRow("File:", pathBox(this, fromText(lines.front()), cap));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QString line = fromText(lines[i]).trimmed();
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon < 0) continue;
        QString name = line.left(colon);
        name[0] = name[0].toUpper();
        QString text = line.mid(colon + 2);
        // A source window's stored range is whatever its maker left there, not its values' range.
        if (d.kind == "source" && name == "Z") text = fromText(d.zType);
        auto* value = new QLabel(text, this);
        // Wide enough that a wrapped value keeps a few words a line, never wider than the cap.
        value->setMinimumWidth(std::min(cap, value->fontMetrics().averageCharWidth() * 40));
        value->setMaximumWidth(cap);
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
        const QWidget* field = m_form->itemAt(i, QFormLayout::FieldRole)->widget();
        if (!name || name->text() != row + ":") continue;
        if (const auto* value = qobject_cast<const QLabel*>(field)) return value->text();
        if (const auto* path = qobject_cast<const QPlainTextEdit*>(field)) return path->toPlainText();
    }
    return {};
}

}  // namespace ui
