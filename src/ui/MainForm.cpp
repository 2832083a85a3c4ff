#include "ui/MainForm.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTextBlock>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>

#include "grid/Backup.hpp"
#include "grid/Checksum.hpp"
#include "grid/Convert.hpp"
#include "grid/Describe.hpp"
#include "grid/FootprintMap.hpp"
#include "grid/Layout.hpp"
#include "grid/Undo.hpp"
#include "grid/Upgrade.hpp"
#include "grid/UpgradeSeries.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "netcdf/pasNetCDF.hpp"
#include "netcdf/RunTime.hpp"
#include "platform/Services.hpp"
#include "ui/AboutBox.hpp"
#include "ui/Application.hpp"
#include "ui/Centring.hpp"
#include "ui/FocusButton.hpp"
#include "ui/FontFit.hpp"
#include "ui/FrameMetrics.hpp"
#include "ui/HomePage.hpp"
#include "ui/MapView.hpp"
#include "ui/PropertiesForm.hpp"
#include "ui/QtHost.hpp"
#include "ui/SplashForm.hpp"
#include "ui/VersionForm.hpp"
#include "ui/WorkerHost.hpp"

namespace ui {

namespace {

constexpr int kClientWidth = 471;
constexpr int kClientHeight = 227;

const char* const kWarning[] = {
    "Please note that during this upgrade your copy of the TALVO One ",
    "Minute Grid will be overwritten; no automatic backup is made with ",
    "this software.",
};

// The warning above holds only while Keep Backups is off.
const char* const kBackupsKept =
    "Keep Backups is on: before each upgrade, what it overwrites is kept beside the grid in a backup named "
    "after the grid and the update (grid.nc.undo.001 for update 001), which Undo Upgrade takes back.";
const char* const kBackupsNotKept = "Keep Backups is off: an upgrade overwrites the grid with no backup.";
const char* const kKeepBackupsKey = "keepBackups";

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

std::vector<std::string> toPaths(const QStringList& list) {
    std::vector<std::string> paths;
    for (const QString& path : list) paths.push_back(path.toStdString());
    return paths;
}

// A refusal of the window's own, before any grid work: shown in a warning box.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind { Unjudged, NotNetCDF, Grid, Update, Backup, Source };

// What a picked file is, for the refusal of a file of the wrong kind;
// Unjudged where the command's own checks must say what is wrong with it.
Kind kindOf(const std::string& path, std::optional<int>* number = nullptr) {
    try {
        const platform::UserFile file = netcdf::openNamedFile(path);
        try {
            const netcdf::ClassicHeader header = netcdf::checkOpenFile(file.fd.get());
            if (grid::globalText(header, file.fd.get(), grid::kBackupBringsName)) return Kind::Backup;
        } catch (const netcdf::EnetCDFError& e) {
            // Any file the library cannot tell from a netCDF one, however short.
            return std::string_view(e.what()).ends_with("Unknown file format") ? Kind::NotNetCDF : Kind::Unjudged;
        }
        const grid::Description d = grid::describeFile(path);
        if (number) *number = d.number;
        if (d.kind == "grid") return Kind::Grid;
        if (d.kind == "update") return Kind::Update;
        if (d.kind == "source") return Kind::Source;
    } catch (const std::exception&) {
        // The command's own open and checks report it in their words.
    }
    return Kind::Unjudged;
}

enum class Wanted { Grid, Update, Backup };

const char* wantedName(Wanted wanted) {
    switch (wanted) {
    case Wanted::Grid: return "a grid";
    case Wanted::Update: return "an update file";
    case Wanted::Backup: return "a backup";
    }
    return "";
}

// Why a file picked where another kind was wanted will not do, in the words
// of what the user can do instead; nothing for the kind wanted, and for a
// file the command itself must judge. convertShown: whether the maintainer
// command is in the menu to be pointed to.
std::optional<std::string> wrongKind(const std::string& path, Wanted wanted, bool convertShown) {
    std::optional<int> number;
    const Kind kind = kindOf(path, &number);
    const std::string not_ = std::string(", not ") + wantedName(wanted) + ": ";
    const std::string backupTail = "Undo Upgrade takes back a backup that Keep Backups kept beside the grid "
                                   "(grid.nc.undo.001 for update 001)";
    switch (kind) {
    case Kind::Unjudged:
        return std::nullopt;
    case Kind::NotNetCDF:
        return path + " is not a netCDF file, so it is not " + wantedName(wanted);
    case Kind::Grid:
        if (wanted == Wanted::Grid) return std::nullopt;
        if (wanted == Wanted::Backup) return path + " is a grid" + not_ + backupTail;
        return path + " is a grid" + not_ + "an update file's extension is its number (.001, .002, ...)";
    case Kind::Update: {
        if (wanted == Wanted::Update) return std::nullopt;
        const std::string update =
            path + " is an update file" + (number ? " (number " + std::to_string(*number) + ")" : "") + not_;
        if (wanted == Wanted::Backup) return update + backupTail;
        return update + "Browse picks the grid, and Upgrade then applies the update to it";
    }
    case Kind::Backup:
        if (wanted == Wanted::Backup) return std::nullopt;
        return path + " is a backup of a grid's window" + not_ + "Undo Upgrade takes it back into the grid it came from";
    case Kind::Source:
        if (wanted == Wanted::Backup) return path + " is a floating-point source window" + not_ + backupTail;
        return path + " is a floating-point source window" + not_ +
               (convertShown ? "Convert Grid to Integer makes an update of it"
                             : "the maintainers make update files from such windows");
    }
    return std::nullopt;
}

// The texts of a check that applies nothing: its refusals say what an upgrade would do.
class CheckWording final : public grid::Host {
public:
    explicit CheckWording(grid::Host& host) : m_host(host) {}
    void appendLine(std::string_view text) override { m_host.appendLine(reworded(text)); }
    void replaceLastLine(std::string_view text) override { m_host.replaceLastLine(text); }
    void message(std::string_view text) override { m_host.message(reworded(text)); }
    void errorBox(std::string_view text) override { m_host.errorBox(text); }
    void setBusy(bool busy) override { m_host.setBusy(busy); }
    void processEvents() override { m_host.processEvents(); }
    std::optional<std::string> openFile() override { return m_host.openFile(); }
    void progress(std::int64_t done, std::int64_t total) override { m_host.progress(done, total); }
    bool cancelRequested() const override { return m_host.cancelRequested(); }

private:
    static std::string reworded(std::string_view text) {
        constexpr std::string_view kApplied = "Update not applied: ";
        if (text.starts_with(kApplied)) return "The update would not be applied: " + std::string(text.substr(kApplied.size()));
        return std::string(text);
    }
    grid::Host& m_host;
};

// A file of the wrong kind refused: its path in the pane, why in a box. False when refused.
bool acceptKind(grid::Host& host, const std::string& path, Wanted wanted, bool convertShown) {
    const auto why = wrongKind(path, wanted, convertShown);
    if (!why) return true;
    host.appendLine(path);
    host.message(*why);
    return false;
}

std::string checksumLine(const std::string& update) {
    switch (grid::checkChecksum(update)) {
    case grid::ChecksumState::Matches: return update + ": checksum matches";
    case grid::ChecksumState::None: return update + ": no checksum file";
    case grid::ChecksumState::Differs: return update + ": checksum does not match";
    }
    return update;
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
    // Closing the window takes the focus from the grid's field: no check then,
    // on a window already half taken down.
    disconnect(eGridFile, nullptr, this, nullptr);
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
    btnBrowseGRID = named(new FocusButton("&Browse", Panel1), "btnBrowseGRID");
    btnBrowseGRID->setGeometry(24, 53, 90, 25);
    btnUpgrade = named(new FocusButton("&Upgrade", Panel1), "btnUpgrade");
    btnUpgrade->setGeometry(362, 53, 90, 25);
    btnUpgrade->setEnabled(false);
    btnCheck = named(new QPushButton("Check for upgrades", Panel1), "btnCheck");
    btnCheck->setGeometry(239, 53, 110, 25);
    ProgressBar1 = named(new QProgressBar(Panel1), "ProgressBar1");
    ProgressBar1->setGeometry(126, 56, 140, 19);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setVisible(false);
    btnCancel = named(new QPushButton("&Cancel", Panel1), "btnCancel");
    btnCancel->setGeometry(272, 53, 80, 25);
    btnCancel->setVisible(false);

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
    // Older lines stay within reach; a path has no spaces, so it breaks anywhere.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const char* line : kWarning) Memo1->appendPlainText(line);
    client->setFont(mainFont(client->font(), *lblGridFile, *Memo1));

    setTabOrder(eGridFile, btnBrowseGRID);
    setTabOrder(btnBrowseGRID, btnUpgrade);
    setTabOrder(btnUpgrade, btnCancel);
    setTabOrder(btnCancel, btnCheck);
    setTabOrder(btnCheck, Memo1);

    MainMenu1 = named(menuBar(), "MainMenu1");
    File1 = named(MainMenu1->addMenu("&File"), "File1");
    ConvertGridtoInteger1 = named(File1->addAction("Convert Grid to Integer"), "ConvertGridtoInteger1");
    ConvertGridtoInteger1->setMenuRole(QAction::NoRole);
    ConvertGridtoInteger1->setVisible(false);
    CheckUpdate1 = named(File1->addAction("&Check Update..."), "CheckUpdate1");
    KeepBackups1 = named(File1->addAction("&Keep Backups"), "KeepBackups1");
    // As the user left it: one who chose backups expects them on the next run too.
    KeepBackups1->setCheckable(true);
    KeepBackups1->setChecked(m_services.settings.flag(kKeepBackupsKey).value_or(false));
    if (KeepBackups1->isChecked()) Memo1->appendPlainText(kBackupsKept);
    UndoUpgrade1 = named(File1->addAction("&Undo Upgrade..."), "UndoUpgrade1");
    File1->addSeparator();
    GridProperties1 = named(File1->addAction("Grid &Properties"), "GridProperties1");
    ShowMap1 = named(File1->addAction("Show &Map..."), "ShowMap1");
    File1->addSeparator();
    for (QAction* tool : {CheckUpdate1, KeepBackups1, UndoUpgrade1, GridProperties1, ShowMap1})
        tool->setMenuRole(QAction::NoRole);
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
    PopupMenu1->addSeparator();
    CheckNow1 = named(PopupMenu1->addAction("Check Now"), "CheckNow1");
    btnCheck->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(btnCheck, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(btnCheck->mapToGlobal(at)); });

    connect(btnBrowseGRID, &QPushButton::clicked, this, &TMainFrm::btnBrowseGRIDClick);
    // A path typed in is no grid until it passes Browse's checks.
    connect(eGridFile, &QLineEdit::textEdited, this, [this] {
        m_pathTyped = true;
        btnUpgrade->setEnabled(false);
    });
    connect(eGridFile, &QLineEdit::editingFinished, this, &TMainFrm::gridPathEntered);
    connect(btnUpgrade, &QPushButton::clicked, this, &TMainFrm::btnUpgradeClick);
    connect(btnCheck, &QPushButton::clicked, this, &TMainFrm::btnCheckClick);
    connect(btnCancel, &QPushButton::clicked, this, &TMainFrm::btnCancelClick);
    connect(ConvertGridtoInteger1, &QAction::triggered, this, &TMainFrm::ConvertGridtoInteger1Click);
    connect(CheckUpdate1, &QAction::triggered, this, &TMainFrm::CheckUpdate1Click);
    connect(KeepBackups1, &QAction::triggered, this, &TMainFrm::KeepBackups1Click);
    connect(UndoUpgrade1, &QAction::triggered, this, &TMainFrm::UndoUpgrade1Click);
    connect(GridProperties1, &QAction::triggered, this, &TMainFrm::GridProperties1Click);
    connect(ShowMap1, &QAction::triggered, this, &TMainFrm::ShowMap1Click);
    connect(Exit1, &QAction::triggered, this, &TMainFrm::Exit1Click);
    connect(About1, &QAction::triggered, this, &TMainFrm::About1Click);
    connect(KESH, &QAction::triggered, this, &TMainFrm::KESHClick);
    connect(PELN, &QAction::triggered, this, &TMainFrm::PELNClick);
    connect(CheckNow1, &QAction::triggered, this, &TMainFrm::CheckNow1Click);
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
    // The grid may be open for writing: the window stays until the command
    // ends, and closes then, with the grid in a state the command has named.
    if (m_guard.running()) {
        event->ignore();
        if (m_closePending) return;
        if (m_offThread) {
            // Closing is no answer to a question the user has not seen: asked.
            QMessageBox ask(QMessageBox::Question, kApplicationTitle,
                            "A command is still running. Cancel it and close the window?",
                            QMessageBox::Yes | QMessageBox::No, this);
            ask.setDefaultButton(QMessageBox::No);
            if (m_dialogs.exec(ask) != QMessageBox::Yes) return;
            btnCancelClick();
        }
        m_closePending = true;
        m_host->appendLine("The window will close when the running command has ended");
        return;
    }
    QMainWindow::closeEvent(event);
}

void TMainFrm::KeepBackups1Click(bool keep) {
    KeepBackups1->setChecked(keep);
    m_services.settings.setFlag(kKeepBackupsKey, keep);
    // Turned off by hand: the user knows, and is not asked again.
    if (!keep) m_withoutBackupAnswered = true;
    m_host->appendLine(keep ? kBackupsKept : kBackupsNotKept);
}

bool TMainFrm::confirmWithoutBackup(const std::string& gridPath) {
    if (KeepBackups1->isChecked() || m_withoutBackupAnswered) return true;
    QMessageBox ask(QMessageBox::Question, kApplicationTitle,
                    QString::fromStdString("Upgrading " + gridPath +
                                           " without a backup cannot be undone. Keep a backup?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    ask.button(QMessageBox::Yes)->setText("&Keep Backups");
    ask.button(QMessageBox::No)->setText("Upgrade &Without");
    ask.setDefaultButton(QMessageBox::Yes);
    switch (m_dialogs.exec(ask)) {
    case QMessageBox::Yes:
        KeepBackups1Click(true);
        return true;
    case QMessageBox::No:
        m_withoutBackupAnswered = true;
        return true;
    default:
        return false;  // nothing decided: asked again next time
    }
}

void TMainFrm::btnCancelClick() {
    if (!m_offThread) return;
    m_cancel.request();
    btnCancel->setEnabled(false);
}

void TMainFrm::showWorking(bool working) {
    m_offThread = working;
    ProgressBar1->setVisible(working);
    btnCancel->setVisible(working);
    // The bar and Cancel stand where btnCheck does.
    btnCheck->setVisible(!working);
    btnCancel->setEnabled(working);
    // Busy until the command reports how far it is.
    ProgressBar1->setRange(0, 0);
    m_host->setWorking(working);
    eGridFile->setReadOnly(working);
    if (working) {
        // The other commands could not run anyway (one at a time): they look it.
        for (QWidget* w : {static_cast<QWidget*>(btnBrowseGRID), static_cast<QWidget*>(btnUpgrade)})
            if (w->isEnabled()) {
                w->setEnabled(false);
                m_widgetsOff.push_back(w);
            }
        for (QAction* a : {ConvertGridtoInteger1, CheckUpdate1, KeepBackups1, UndoUpgrade1, GridProperties1, ShowMap1,
                           About1})
            if (a->isEnabled()) {
                a->setEnabled(false);
                m_actionsOff.push_back(a);
            }
        btnCancel->setFocus(Qt::OtherFocusReason);
    } else {
        for (QWidget* w : m_widgetsOff) w->setEnabled(true);
        for (QAction* a : m_actionsOff) a->setEnabled(true);
        m_widgetsOff.clear();
        m_actionsOff.clear();
    }
}

void TMainFrm::offThread(const std::function<void(grid::Host&)>& work) {
    m_cancel.reset();
    WorkerHost worker(*m_host, *this, m_cancel, [this](std::int64_t done, std::int64_t total) {
        ProgressBar1->setRange(0, 1000);
        ProgressBar1->setValue(static_cast<int>(done * 1000 / total));
    });
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work(worker);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    showWorking(true);
    const auto done = qScopeGuard([this] { showWorking(false); });
    thread->start();
    loop.exec();
    thread->wait();
    // What the command showed before it ended is in the pane before anything is said of its end.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (failure) std::rethrow_exception(failure);
}

void TMainFrm::closeWhenDone() {
    if (!m_closePending || m_guard.running()) return;
    m_closePending = false;
    close();
}

void TMainFrm::runCommand(const std::function<void()>& work) noexcept {
    m_errorFile.clear();
    m_commandFiles.clear();
    m_guard.run([&] {
        try {
            work();
        } catch (const grid::Cancelled& cancelled) {
            // Nothing was written that needs more words than these.
            m_host->appendLine(cancelled.what());
        } catch (const Refused& refused) {
            m_host->message(refused.what());
        } catch (const std::exception& error) {
            showErrorFile();
            showError(error);
        }
    });
    closeWhenDone();
}

void TMainFrm::showError(const std::exception& error) noexcept {
    m_host->errorBox(netcdf::displayText(error.what()));
}

void TMainFrm::showErrorFile() {
    if (m_errorFile.empty()) return;
    const QString last = Memo1->document()->lastBlock().text();
    // A path line the core wrote for an update names the file the error is about.
    for (const auto& path : m_commandFiles)
        if (last == QString::fromStdString(path)) return;
    m_host->appendLine(m_errorFile);
}

std::string TMainFrm::checkedGridPath() {
    // An empty field names no file: the system's "No such file" would not say what to do.
    if (eGridFile->text().isEmpty()) throw Refused("Choose your grid first: press Browse and pick the grid file");
    m_errorFile = eGridFile->text().toStdString();
    m_commandFiles = {m_errorFile};
    // Opening it raises the system's own text ("No such file or directory").
    const platform::UserFile file = netcdf::openNamedFile(m_errorFile);
    // A path typed in may name any file: one that is no netCDF file is refused in words, not by the library's status.
    try {
        netcdf::checkOpenFile(file.fd.get());
    } catch (const netcdf::EnetCDFError& e) {
        if (std::string_view(e.what()).ends_with("Unknown file format")) {
            m_host->appendLine(m_errorFile);
            throw Refused(m_errorFile + " is not a netCDF file, so it is not a grid");
        }
    }
    return m_errorFile;
}

void TMainFrm::btnBrowseGRIDClick() {
    runCommand([this] {
        const auto path = OpenDialog1.execute(gridFileRequest());
        if (!path) return;
        eGridFile->setText(*path);
        checkGrid(path->toStdString());
    });
}

void TMainFrm::gridPathEntered() {
    if (!m_pathTyped || eGridFile->text().isEmpty()) return;
    runCommand([this] { checkGrid(eGridFile->text().toStdString()); });
}

void TMainFrm::checkGrid(const std::string& chosen) {
    m_pathTyped = false;
    m_errorFile = chosen;
    m_commandFiles = {chosen};
    // Only a grid accepted now enables Upgrade: a refusal or an error after a good pick does not leave it on.
    btnUpgrade->setEnabled(false);
    if (const auto what = wrongKind(chosen, Wanted::Grid, ConvertGridtoInteger1->isVisible())) {
        m_host->appendLine(chosen);
        m_host->message(*what);
        return;
    }
    if (grid::browseGrid(*m_host, m_grid, chosen) == grid::Outcome::Done) btnUpgrade->setEnabled(true);
}

void TMainFrm::btnUpgradeClick() {
    runCommand([this] {
        if (grid::upgradeRunning()) return;
        // A grid that has gone is reported before the user picks an update for it.
        const std::string gridPath = checkedGridPath();
        const auto update = OpenDialog1.execute(updateFileRequest(false));
        if (!update) return;
        const std::string updatePath = update->toStdString();
        m_commandFiles.push_back(updatePath);
        const bool convertShown = ConvertGridtoInteger1->isVisible();
        // Telling what a file is may read all of it (for its checksum): beside the window too.
        bool fits = false;
        offThread([&](grid::Host& host) {
            if (!grid::updateNumberFromPath(updatePath)) {
                // The name alone is wrong; what the file is tells the user what to pick instead.
                host.appendLine(updatePath);
                const auto why = wrongKind(updatePath, Wanted::Update, convertShown);
                host.message("Invalid update grid file\n" +
                             why.value_or("An update file's extension is its number (.001, .002, ...)"));
                return;
            }
            fits = acceptKind(host, updatePath, Wanted::Update, convertShown);
        });
        if (!fits || !confirmWithoutBackup(gridPath)) return;
        const bool keep = KeepBackups1->isChecked();
        offThread([&](grid::Host& host) {
            if (!keep) {
                grid::upgradeGrid(host, m_grid, gridPath, updatePath, upgradeSeams);
                return;
            }
            grid::UpgradeOptions options;
            options.backup = true;
            const std::vector<std::string> updates{updatePath};
            if (grid::upgradeSeries(host, m_grid, gridPath, updates, upgradeSeams, options) != grid::Outcome::Done)
                return;
            if (const auto number = grid::updateNumberFromPath(updatePath))
                host.appendLine(grid::backupPath(gridPath, static_cast<std::uint16_t>(*number)) +
                                " keeps what the update replaced: Undo Upgrade takes it back");
        });
    });
}

void TMainFrm::CheckUpdate1Click() {
    runCommand([this] {
        const std::string gridPath = checkedGridPath();
        const auto updates = pickUpdates();
        if (!updates || updates->empty()) return;
        const bool convertShown = ConvertGridtoInteger1->isVisible();
        grid::UpgradeOptions options;
        options.backup = KeepBackups1->isChecked();
        const auto mode = updates->size() > 1 ? grid::PlanMode::Pending : grid::PlanMode::InOrder;
        const int width = mapWidth();
        grid::FootprintRaster raster;
        bool read = false;
        offThread([&](grid::Host& worker) {
            for (const auto& update : *updates)
                if (!acceptKind(worker, update, Wanted::Update, convertShown)) return;
            CheckWording host(worker);
            grid::GridRecord record;
            const grid::Outcome checked = grid::upgradeDryRun(host, record, gridPath, *updates, mode, options);
            for (const auto& update : *updates) host.appendLine(checksumLine(update));
            if (checked != grid::Outcome::Done) return;
            read = grid::readFootprintMap(host, gridPath, *updates, width, raster) == grid::Outcome::Done;
        });
        if (read) showMapDialog(gridPath, *updates, "Where the updates land", std::move(raster));
    });
}

void TMainFrm::UndoUpgrade1Click() {
    runCommand([this] {
        const std::string gridPath = checkedGridPath();
        const auto picked = OpenDialog1.executeMany(backupFileRequest());
        if (!picked) return;
        const std::vector<std::string> backups = toPaths(*picked);
        m_commandFiles.insert(m_commandFiles.end(), backups.begin(), backups.end());
        const bool convertShown = ConvertGridtoInteger1->isVisible();
        grid::GridRecord record;
        grid::UndoOptions dryRun;
        dryRun.dryRun = true;
        grid::Outcome checked = grid::Outcome::Refused;
        offThread([&](grid::Host& host) {
            for (const auto& backup : backups)
                if (!acceptKind(host, backup, Wanted::Backup, convertShown)) return;
            checked = grid::undoGrid(host, record, gridPath, backups, dryRun);
        });
        if (checked != grid::Outcome::Done) return;
        QMessageBox ask(QMessageBox::Question, kApplicationTitle,
                        QString::fromStdString("Take " + gridPath + " back as the lines above say?"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        ask.setDefaultButton(QMessageBox::Cancel);
        if (m_dialogs.exec(ask) != QMessageBox::Ok) return;
        grid::Outcome undone = grid::Outcome::Refused;
        offThread([&](grid::Host& host) { undone = grid::undoGrid(host, record, gridPath, backups); });
        if (undone != grid::Outcome::Done) return;
        // The window's record follows the grid's new version, as after Browse.
        if (grid::browseGrid(*m_host, m_grid, gridPath) != grid::Outcome::Done) btnUpgrade->setEnabled(false);
    });
}

void TMainFrm::GridProperties1Click() {
    runCommand([this] {
        const std::string gridPath = checkedGridPath();
        grid::Description description;
        try {
            description = grid::describeFile(gridPath);
        } catch (const netcdf::Refusal& refusal) {
            // A file not of the layout is refused, as the command line refuses it.
            m_host->appendLine(gridPath);
            m_host->message(refusal.what());
            return;
        }
        TGridPropertiesFrm dialog(this, description);
        m_dialogs.exec(dialog);
    });
}

void TMainFrm::ShowMap1Click() {
    runCommand([this] {
        const std::string gridPath = checkedGridPath();
        const auto updates = pickUpdates();
        if (!updates) return;
        showMap(gridPath, *updates, "Map of the grid");
    });
}

std::optional<std::vector<std::string>> TMainFrm::pickUpdates() {
    const auto picked = OpenDialog1.executeMany(updateFileRequest(true));
    if (!picked) return std::nullopt;
    // Checksum files picked with their updates travel with them.
    std::vector<std::string> updates = grid::passOverChecksumFiles(*m_host, toPaths(*picked));
    m_commandFiles.insert(m_commandFiles.end(), updates.begin(), updates.end());
    return updates;
}

int TMainFrm::mapWidth() const {
    // Read at the map's size in device pixels, so that each node lands on a pixel of its own.
    const qreal scale = devicePixelRatioF();
    return std::clamp(static_cast<int>(kMapViewWidth * scale), grid::kMinMapWidth, grid::kMaxMapWidth);
}

void TMainFrm::showMap(const std::string& gridPath, const std::vector<std::string>& updates, const QString& title) {
    const int width = mapWidth();
    const bool convertShown = ConvertGridtoInteger1->isVisible();
    grid::FootprintRaster raster;
    bool read = false;
    offThread([&](grid::Host& host) {
        for (const auto& update : updates)
            if (!acceptKind(host, update, Wanted::Update, convertShown)) return;
        read = grid::readFootprintMap(host, gridPath, updates, width, raster) == grid::Outcome::Done;
    });
    if (read) showMapDialog(gridPath, updates, title, std::move(raster));
}

void TMainFrm::showMapDialog(const std::string& gridPath, const std::vector<std::string>& updates,
                             const QString& title, grid::FootprintRaster raster) {
    QString caption = QString::fromStdString(gridPath);
    for (const auto& update : updates) caption += QStringLiteral("\n") + QString::fromStdString(update);
    TMapFrm dialog(this, title, caption, std::move(raster));
    m_dialogs.exec(dialog);
}

void TMainFrm::ConvertGridtoInteger1Click() {
    runCommand([this] {
        // A new dialog each time: "001" and the current grid path, nothing kept from the last run.
        TVersionFrm dialog(this, eGridFile->text(), OpenDialog1);
        VersionFrm = &dialog;
        const auto clear = qScopeGuard([] { VersionFrm = nullptr; });
        // The build's own first check, while the dialog can still keep what was typed.
        dialog.checkNumber = [this](const QString& number) {
            if (grid::parseUpdateNumber(number.toStdString())) return true;
            m_host->message("Invalid Version Number");
            return false;
        };
        if (m_dialogs.exec(dialog) != QDialog::Accepted) return;
        const std::string source = dialog.eGridFile->text().toStdString();
        if (kindOf(source) == Kind::NotNetCDF) {
            m_host->appendLine(source);
            m_host->message(source + " is not a netCDF file, so it is not a floating-point source window");
            return;
        }
        const std::string number = dialog.edVersion->text().toStdString();
        const char separator = userDecimalSeparator();
        offThread([&](grid::Host& host) { grid::BuildUpdateFile(host, m_grid, source, number, separator); });
    });
}

void TMainFrm::Exit1Click() {
    // During a command the close is remembered and carried out when it ends.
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
