#include "ui/MainForm.hpp"

#include <exception>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

#include "grid/Convert.hpp"
#include "grid/Upgrade.hpp"
#include "netcdf/RunTime.hpp"
#include "platform/Services.hpp"
#include "ui/AboutBox.hpp"
#include "ui/Application.hpp"
#include "ui/Centring.hpp"
#include "ui/FocusButton.hpp"
#include "ui/FontFit.hpp"
#include "ui/FrameMetrics.hpp"
#include "ui/HomePage.hpp"
#include "ui/QtHost.hpp"
#include "ui/SplashForm.hpp"
#include "ui/VersionForm.hpp"

namespace ui {

namespace {

constexpr int kClientWidth = 471;
constexpr int kClientHeight = 227;

const char* const kWarning[] = {
    "Please note that during this upgrade your copy of the TALVO One ",
    "Minute Grid will be overwritten; no automatic backup is made with ",
    "this software.",
};

// "/KESH" with only its ASCII letters folded: a Unicode fold would also
// accept look-alikes such as a long s.
bool isKeshSwitch(QStringView argument) {
    constexpr char16_t kSwitch[] = u"/KESH";
    if (argument.size() != 5) return false;
    for (qsizetype i = 0; i < 5; ++i) {
        char16_t c = argument[i].unicode();
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != kSwitch[i]) return false;
    }
    return true;
}

// The user's decimal separator for the texts we show; files always get '.'.
char userDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 0x80) return static_cast<char>(point[0].unicode());
    return '.';  // a separator outside ASCII cannot travel as one char
}

// The desktop's own face at the largest size at which the label fits its box
// and each warning line fits the pane's width unbroken.
QFont mainFont(const QFont& font, const QLabel& label, const QPlainTextEdit& memo) {
    const int memoWidth =
        memo.width() - 2 * static_cast<int>(memo.document()->documentMargin()) - memo.cursorWidth();
    QList<TextBox> boxes{labelBox(label)};
    for (const char* line : kWarning) boxes.append({QString(line).trimmed(), memoWidth, memo.height()});
    return fittingFont(font, boxes);
}

template <class T>
T* named(T* object, const char* name) {
    object->setObjectName(name);
    return object;
}

}  // namespace

TMainFrm::TMainFrm(Dialogs& dialogs, platform::Services& services, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), OpenDialog1(*this, dialogs), m_dialogs(dialogs), m_services(services) {
    setObjectName("MainFrm");
    MainFrm = this;
    // Windows gives a fixed-size window a sizing border unless asked for the single one.
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    createControls();
    m_host = std::make_unique<QtHost>(*this, *Memo1, OpenDialog1, m_dialogs);
    try {
        FormCreate(arguments);
    } catch (const std::exception& error) {
        showError(error);
    }
    // Centred on the screen when first shown.
    adjustSize();
    centreFrame(*this);
}

TMainFrm::~TMainFrm() {
    if (MainFrm == this) MainFrm = nullptr;
}

grid::Host& TMainFrm::host() { return *m_host; }

void TMainFrm::createControls() {
    auto* client = named(new QWidget(this), "client");
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);
    // A single fixed border: the window takes the size of its contents.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Panel1 keeps the desktop's face colour; Panel2 and the text on it are white.
    Panel1 = named(new QWidget(client), "Panel1");
    Panel1->setGeometry(0, 0, kClientWidth, 94);
    Panel1->setAutoFillBackground(true);

    lblGridFile = named(new QLabel("Location of the grid file : ", Panel1), "lblGridFile");
    lblGridFile->setGeometry(12, 19, 116, 13);
    eGridFile = named(new QLineEdit(Panel1), "eGridFile");
    eGridFile->setGeometry(134, 16, 319, 21);
    btnBrowseGRID = named(new FocusButton("Browse", Panel1), "btnBrowseGRID");
    btnBrowseGRID->setGeometry(24, 53, 90, 25);
    btnUpgrade = named(new FocusButton("Upgrade", Panel1), "btnUpgrade");
    btnUpgrade->setGeometry(362, 53, 90, 25);
    btnUpgrade->setEnabled(false);
    btnCheck = named(new QPushButton("Check for upgrades", Panel1), "btnCheck");
    btnCheck->setGeometry(239, 53, 110, 25);
    btnCheck->setEnabled(false);
    btnCheck->setVisible(false);

    Panel2 = named(new QWidget(client), "Panel2");
    Panel2->setGeometry(0, 93, kClientWidth, 134);
    QPalette white = Panel2->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel2->setPalette(white);
    Panel2->setAutoFillBackground(true);
    Image2 = named(new QLabel(Panel2), "Image2");
    Image2->setGeometry(16, 16, 102, 102);
    Image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image2->setPixmap(QPixmap(":/main/image2.png"));
    Memo1 = named(new QPlainTextEdit(Panel2), "Memo1");
    Memo1->setGeometry(134, 8, 337, 126);
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->setTabChangesFocus(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    for (const char* line : kWarning) Memo1->appendPlainText(line);
    client->setFont(mainFont(client->font(), *lblGridFile, *Memo1));

    setTabOrder(eGridFile, btnBrowseGRID);
    setTabOrder(btnBrowseGRID, btnUpgrade);
    setTabOrder(btnUpgrade, btnCheck);
    setTabOrder(btnCheck, Memo1);

    MainMenu1 = named(menuBar(), "MainMenu1");
    File1 = named(MainMenu1->addMenu("&File"), "File1");
    ConvertGridtoInteger1 = named(File1->addAction("Convert Grid to Integer"), "ConvertGridtoInteger1");
    ConvertGridtoInteger1->setMenuRole(QAction::NoRole);
    ConvertGridtoInteger1->setVisible(false);
    Exit1 = named(File1->addAction("E&xit"), "Exit1");
    Exit1->setMenuRole(QAction::QuitRole);
    About1 = named(MainMenu1->addAction("&About"), "About1");
    About1->setMenuRole(QAction::AboutRole);
#ifdef Q_OS_MACOS
    // A menu bar there holds menus only; the role moves the command into the application menu.
    File1->addAction(About1);
#endif

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    KESH = named(PopupMenu1->addAction("Kesh (UK)"), "KESH");
    PELN = named(PopupMenu1->addAction("Peln (USA)"), "PELN");
    btnCheck->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(btnCheck, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(btnCheck->mapToGlobal(at)); });

    connect(btnBrowseGRID, &QPushButton::clicked, this, &TMainFrm::btnBrowseGRIDClick);
    connect(btnUpgrade, &QPushButton::clicked, this, &TMainFrm::btnUpgradeClick);
    connect(btnCheck, &QPushButton::clicked, this, &TMainFrm::btnCheckClick);
    connect(ConvertGridtoInteger1, &QAction::triggered, this, &TMainFrm::ConvertGridtoInteger1Click);
    connect(Exit1, &QAction::triggered, this, &TMainFrm::Exit1Click);
    connect(About1, &QAction::triggered, this, &TMainFrm::About1Click);
    connect(KESH, &QAction::triggered, this, &TMainFrm::KESHClick);
    connect(PELN, &QAction::triggered, this, &TMainFrm::PELNClick);
}

void TMainFrm::FormCreate(const QStringList& arguments) {
    setWindowTitle(kApplicationTitle);
    HomePages = std::make_unique<tHomePage>(QCoreApplication::applicationFilePath().toStdString());
    m_grid.ZMin = 9999;
    m_grid.ZMax = -9999;
    for (const QString& argument : arguments)
        if (isKeshSwitch(argument)) ConvertGridtoInteger1->setVisible(true);
    Memo1->move(eGridFile->x(), Memo1->y());
    Memo1->resize(kClientWidth - Memo1->x(), Memo1->height());
}

void TMainFrm::FormActivate() {
    // Not from inside a command's progress step: the fade-out lets input through.
    if (SplashFrm && !m_guard.running()) SplashFrm->close();
    eGridFile->setFocus(Qt::ActiveWindowFocusReason);
}

void TMainFrm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TMainFrm::closeEvent(QCloseEvent* event) {
    // The grid may be open for writing: the window stays until the command ends.
    if (m_guard.running()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TMainFrm::runCommand(const std::function<void()>& work) noexcept {
    m_guard.run([&] {
        try {
            work();
        } catch (const std::exception& error) {
            showError(error);
        }
    });
}

void TMainFrm::showError(const std::exception& error) noexcept {
    m_host->errorBox(netcdf::displayText(error.what()));
}

void TMainFrm::btnBrowseGRIDClick() {
    runCommand([this] {
        const auto outcome = grid::btnBrowseGRIDClick(*m_host, m_grid, [this](const std::string& path) {
            eGridFile->setText(QString::fromStdString(path));
        });
        if (outcome == grid::Outcome::Done)
            btnUpgrade->setEnabled(true);
        else if (outcome == grid::Outcome::Refused)
            btnUpgrade->setEnabled(false);
    });
}

void TMainFrm::btnUpgradeClick() {
    runCommand([this] { grid::btnUpgradeClick(*m_host, m_grid, eGridFile->text().toStdString()); });
}

void TMainFrm::ConvertGridtoInteger1Click() {
    runCommand([this] {
        // A new dialog each time: "001" and the current grid path, nothing kept from the last run.
        TVersionFrm dialog(this, eGridFile->text(), OpenDialog1);
        VersionFrm = &dialog;
        const auto clear = qScopeGuard([] { VersionFrm = nullptr; });
        if (m_dialogs.exec(dialog) != QDialog::Accepted) return;
        const grid::BusyScope busy(*m_host);
        grid::BuildUpdateFile(*m_host, m_grid, dialog.eGridFile->text().toStdString(),
                              dialog.edVersion->text().toStdString(), userDecimalSeparator());
    });
}

void TMainFrm::Exit1Click() {
    if (m_guard.running()) return;
    close();
}

void TMainFrm::About1Click() {
    runCommand([this] {
        {
            TAboutBox box(this, m_services);
            box.setWindowTitle("About " + kApplicationTitle);
            m_dialogs.exec(box);
        }
        m_host->processEvents();
    });
}

void TMainFrm::btnCheckClick() {
    PopupMenu1->popup(controlCentre(frameGeometry().topLeft(), frameMetrics(*this), btnCheck->geometry()));
}

void TMainFrm::KESHClick() { openLink(0); }

void TMainFrm::PELNClick() { openLink(1); }

void TMainFrm::openLink(std::uint8_t entry) {
    runCommand([this, entry] {
        if (!HomePages) return;  // the window's creation failed before the list was read
        if (openHomePage(*HomePages, entry, m_services.browser)) return;
        m_host->message("Unable to load Browser");
        KESH->setEnabled(false);
        PELN->setEnabled(false);
    });
}

}  // namespace ui
