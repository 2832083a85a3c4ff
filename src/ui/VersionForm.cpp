#include "ui/VersionForm.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/Centring.hpp"
#include "ui/Dialogs.hpp"
#include "ui/FocusButton.hpp"
#include "ui/FontFit.hpp"

namespace ui {

TVersionFrm* VersionFrm = nullptr;

TVersionFrm::TVersionFrm(QWidget* owner, const QString& gridPath, OpenFileDialog& openDialog)
    // A dialog's frame with a close box only.
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_openDialog(openDialog) {
    setObjectName("VersionFrm");
    setWindowTitle("Create Integer Grid Update file");
    setFixedSize(467, 79);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    QFont font;
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif"});
    font.setPixelSize(11);
    // Over the main window, which it belongs to (a fixed place on the
    // screen can be far from it), and whole on the work area.
    const QWidget* main = owner ? owner->window() : nullptr;
    placeFrame(*this, main, [main](const QRect& area, const QSize& frame) {
        if (!main) return keptInside(area, QRect(QPoint(300, 213), frame));
        const QRect over = main->frameGeometry();
        const QPoint centred(over.x() + (over.width() - frame.width()) / 2,
                             over.y() + (over.height() - frame.height()) / 2);
        return keptInside(area, QRect(centred, frame));
    });

    lblGridFile = new QLabel("Location of the Grid File : ", this);
    lblGridFile->setGeometry(12, 19, 121, 13);
    Label1 = new QLabel("Version Number : ", this);
    Label1->setGeometry(12, 48, 84, 13);

    eGridFile = new QLineEdit(this);
    // Browse beside the field it fills.
    eGridFile->setGeometry(137, 16, 235, 21);
    edVersion = new QLineEdit(this);
    edVersion->setGeometry(137, 45, 48, 21);
    // Enter in an edit box presses OK; on a button, that button.
    btnOK = new FocusButton("OK", this);
    btnOK->setDefault(true);
    btnOK->setGeometry(290, 45, 75, 21);
    btnCancel = new FocusButton("Cancel", this);
    btnCancel->setGeometry(379, 45, 75, 21);
    btnBrowse = new FocusButton("&Browse", this);
    btnBrowse->setGeometry(379, 16, 75, 21);

    // The substitute face at the largest size at which both labels stay whole.
    setFont(fittingFont(font, {labelBox(*lblGridFile), labelBox(*Label1)}));

    lblGridFile->setObjectName("lblGridFile");
    Label1->setObjectName("Label1");
    eGridFile->setObjectName("eGridFile");
    edVersion->setObjectName("edVersion");
    btnOK->setObjectName("btnOK");
    btnCancel->setObjectName("btnCancel");
    btnBrowse->setObjectName("btnBrowse");

    // Row by row, as the controls stand.
    setTabOrder(eGridFile, btnBrowse);
    setTabOrder(btnBrowse, edVersion);
    setTabOrder(edVersion, btnOK);
    setTabOrder(btnOK, btnCancel);
    eGridFile->setFocus();

    // Escape and the close box reject the dialog, as Cancel does.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnBrowse, &QPushButton::clicked, this, &TVersionFrm::btnBrowseClick);

    FormCreate(gridPath);
}

void TVersionFrm::FormCreate(const QString& gridPath) {
    eGridFile->setText(gridPath);
    edVersion->setText("001");
}

void TVersionFrm::accept() {
    if (checkNumber && !checkNumber(edVersion->text())) {
        edVersion->setFocus();
        edVersion->selectAll();
        return;
    }
    QDialog::accept();
}

void TVersionFrm::btnBrowseClick() {
    if (const auto path = m_openDialog.execute(sourceFileRequest())) eGridFile->setText(*path);
}

}  // namespace ui
