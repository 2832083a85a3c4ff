#pragma once
// The maintainer command's dialog: the floating-point grid to convert and the
// number of the update file to build.

#include <functional>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class OpenFileDialog;

class TVersionFrm : public QDialog {
    Q_OBJECT

public:
    // gridPath: the main window's grid path; openDialog: the main window's
    // open-file dialog, so both windows share its last folder and file.
    TVersionFrm(QWidget* owner, const QString& gridPath, OpenFileDialog& openDialog);

    QLabel* lblGridFile = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eGridFile = nullptr;
    QLineEdit* edVersion = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnBrowse = nullptr;

    // Asked on OK: false (after telling the user why) keeps the dialog open
    // with what was typed.
    std::function<bool(const QString& number)> checkNumber;

public slots:
    void btnBrowseClick();
    void accept() override;

private:
    void FormCreate(const QString& gridPath);

    OpenFileDialog& m_openDialog;
};

// The dialog of the command that runs; empty between runs.
extern TVersionFrm* VersionFrm;

}  // namespace ui
