// Check Now, in the menu of "Check for upgrades": the feed checked beside the
// window, what waits listed, the question, the pull with Keep Backups as set,
// and a cancel in the middle of a download. Mirrors are held in memory.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "grid/Backup.hpp"
#include "grid/Feed.hpp"
#include "grid/FeedClient.hpp"
#include "platform/Digest.hpp"
#include "platform/FakeServices.hpp"
#include "platform/ProgramFolder.hpp"
#include "support/Fixtures.hpp"
#include "support/MemoryFetcher.hpp"
#include "support/Signing.hpp"
#include "ScriptedDialogs.hpp"

using uitest::memoLines;
using uitest::ScriptedDialogs;

namespace {

// These addresses are only keys in the MemoryFetcher's table. options() lists A before B, and the
// tests rely on A being asked first.
const std::string kMirrorA = "https://a.example/feed";
const std::string kMirrorB = "https://b.example/feed";

std::string bytesOf(const std::string& path) {
    const auto bytes = fixtures::fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A grid at version 1.00, its updates .001 and .002 (each several pieces
// long), a trusted key, and mirrors that serve what it signs.
struct Mirrors {
    // dir has to be the first member: the initialisers of grid and key call file(), which builds
    // its paths inside this folder.
    QTemporaryDir dir;
    const std::string grid = file("grid.nc");
    const fixtures::KeyPair key = fixtures::makeKeyPair(file("trusted"));
    std::string updates[2];
    std::vector<char> before;
    fixtures::MemoryFetcher fetcher;

    Mirrors() {
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        std::filesystem::create_directory(file("made"));
        for (int n : {1, 2}) {
            const std::string path = file("made/w.00" + std::to_string(n));
            fixtures::writeGridFile(path, fixtures::feedUpdate(n));
            updates[n - 1] = bytesOf(path);
        }
        // Taken once the grid is complete, so asBefore can compare it byte for byte after a run.
        before = fixtures::fileBytes(grid);
    }

    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // mirror's feed lists the first `count` updates, signed by the trusted key.
    void serve(const std::string& mirror, int count) {
        // With count 0 the feed is still written and signed but lists nothing, which the window
        // reports as up to date. A mirror never served has no files, and asking it gives HTTP 404.
        grid::Feed feed;
        feed.version = 3;
        feed.published = grid::parseFeedTime("2026-12-01T00:00:00Z");
        // The clock in options() stands one day after publication, well inside these 90 days.
        feed.expires = feed.published + std::chrono::days(90);
        for (int n = 1; n <= count; ++n) {
            const std::string& bytes = updates[n - 1];
            platform::Sha256 hash;
            hash.update(bytes.data(), bytes.size());
            // The updates form a chain, 1.00 to 1.01 and then 1.01 to 1.02. Size and digest are
            // taken from the very bytes served below, so the downloads match what the feed
            // promises.
            feed.updates.push_back({static_cast<std::uint16_t>(n), n == 1 ? "1.00" : "1.01", n == 1 ? "1.01" : "1.02",
                                    bytes.size(), grid::hexDigest(hash.finish()), "w.00" + std::to_string(n)});
        }
        const std::string text = grid::feedText(feed);
        const std::string signing = file("signing-feed.txt");
        fixtures::writeBytes(signing, {text.begin(), text.end()});
        fixtures::signFile(key, signing);
        // The signature covers the text byte for byte, so what is served must be exactly what was
        // written to the signing file.
        fetcher.files[mirror + "/feed.txt"].bytes = text;
        fetcher.files[mirror + "/feed.txt.minisig"].bytes = bytesOf(signing + ".minisig");
        // Both updates are served whatever count is, so which of them gets applied follows from
        // the feed's list and not from a missing file.
        fetcher.files[mirror + "/w.001"].bytes = updates[0];
        fetcher.files[mirror + "/w.002"].bytes = updates[1];
    }

    grid::FeedOptions options() {
        grid::FeedOptions o;
        o.mirrors = {kMirrorA, kMirrorB};
        o.trustedKeys = {key.pub};
        // A folder that nothing here creates, which leaves the key named above as the one to
        // trust.
        o.keyFolder = file("no-key-folder");
        // Kept in the test's own folder, so the feed versions recorded by one test cannot affect
        // another.
        o.stateFile = file("state/feed-versions");
        o.fetcher = &fetcher;
        // A fixed time, so the feed stays current whatever the date on which the tests run.
        o.clock = [] { return grid::parseFeedTime("2026-12-02T00:00:00Z"); };
        return o;
    }

    std::string version() const { return fixtures::readGlobalText(grid, "source"); }
    bool asBefore() const { return fixtures::fileBytes(grid) == before; }
    bool has(const std::string& path) const { return std::filesystem::exists(path); }
};

// As uitest::holdFor, during a download.
void holdFor(QObject& window, const std::function<void()>& check) { QVERIFY(uitest::holdFor(window, check)); }

// A main window on scripted dialogs and fake services, both declared before it because its
// constructor takes them. The options callback holds a reference to mirrors, so a test must create
// its Mirrors before its Window.
struct Window {
    ScriptedDialogs dialogs;
    platform::FakeServices fake;
    ui::TMainFrm window{dialogs, fake.services, {}};

    explicit Window(Mirrors& mirrors) {
        window.feedOptions = [&mirrors] { return mirrors.options(); };
    }
    void browse(const std::string& grid) {
        // The path is queued as the answer to the file dialog before the slot that opens the
        // dialog is called.
        dialogs.files = {QString::fromStdString(grid)};
        window.btnBrowseGRIDClick();
    }
    // A line of the pane that begins with text.
    bool paneHas(const QString& text) const {
        // Only the beginning is compared, so a test can leave out the parts of a line that vary,
        // such as sizes.
        const QStringList lines = memoLines(window);
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(text); });
    }
};

}  // namespace

class CheckNowWindowTest : public QObject {
    Q_OBJECT

private slots:
    void buttonOffersCheckNow();
    void mirrorsSetUpByTheUser();
    // QTest pairs these two by the _data suffix and runs checkNow once for each row.
    void checkNow_data();
    void checkNow();
    void cancelDuringADownload();
};

void CheckNowWindowTest::buttonOffersCheckNow() {
    Mirrors mirrors;
    Window w(mirrors);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QVERIFY(w.window.btnCheck->isVisible() && w.window.btnCheck->isEnabled());
    QTest::mouseClick(w.window.btnCheck, Qt::LeftButton);
    QVERIFY(w.window.PopupMenu1->isVisible());
    QStringList texts;
    for (const QAction* action : w.window.PopupMenu1->actions())
        if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, (QStringList{"Kesh (UK)", "Peln (USA)", "Check Now"}));
    // Closed by hand, because clicking the button left the menu open.
    w.window.PopupMenu1->close();

    // No grid chosen: asked for one, and no mirror is asked anything.
    w.window.CheckNow1->trigger();
    // One box and no request: the missing grid is noticed before a mirror is contacted.
    QCOMPARE(w.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(w.dialogs.boxes[0].text, QString("Choose your grid first: press Browse and pick the grid file"));
    QVERIFY(mirrors.fetcher.asked.empty());
}

// As talvo-grid finds them: the user's feeds.ini, then the INI beside the program.
void CheckNowWindowTest::mirrorsSetUpByTheUser() {
#ifdef Q_OS_WIN
    QSKIP("the per-user folder is the system's there, not one the environment names");
#endif
    Mirrors mirrors;
    mirrors.serve(kMirrorB, 0);
    const QByteArray config = QByteArray::fromStdString(mirrors.file("config"));
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config);
    // A failing QCOMPARE returns from the function at once, so the variable is put back by a guard
    // and not by a last line that might not be reached.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
    Window w(mirrors);
    w.window.feedOptions = [&mirrors] {
        grid::FeedOptions o = mirrors.options();
        // With no mirrors in the options, the window has to look for them in the INI files. The
        // keys, the clock and the fetcher stay those of the test.
        o.mirrors.clear();
        return o;
    };
    w.browse(mirrors.grid);
    w.window.CheckNow1->trigger();
    QCOMPARE(w.dialogs.boxes.size(), std::size_t(1));
    // The message names both files in the order they are tried, the user's own first.
    QCOMPARE(w.dialogs.boxes[0].text, QString::fromStdString("No feed mirror: set Mirror1 in section [Feeds] of " +
                                                             mirrors.file("config/talvo/feeds.ini") + " or of " +
                                                             platform::programFolder() + "/talvo-upgrade.INI"));
    QVERIFY(mirrors.fetcher.asked.empty());

    // The file is written while the window is open, and the next check finds it, so the settings
    // are not read just once at the start.
    std::filesystem::create_directories(mirrors.file("config/talvo"));
    const std::string ini = "[Feeds]\nMirror1=" + kMirrorB + "\n";
    fixtures::writeBytes(mirrors.file("config/talvo/feeds.ini"), {ini.begin(), ini.end()});
    w.window.CheckNow1->trigger();
    // The INI names B alone, so an answer from B shows that the mirror came from the file.
    QVERIFY(w.paneHas(QString::fromStdString("Mirror " + kMirrorB + " answered")));
    QVERIFY(w.paneHas(QString::fromStdString(mirrors.grid + " is version 1.00: up to date")));
}

void CheckNowWindowTest::checkNow_data() {
    // %1 in texts: the grid's path.
    QTest::addColumn<QString>("served");  // the mirrors that serve a feed: "a", "b" or none
    QTest::addColumn<int>("updates");     // how many the feed lists
    QTest::addColumn<bool>("keepBackups");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("lines");  // the beginnings of lines of the text pane
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("version");  // the grid's afterwards
    const QList<int> none;
    const QString ask = "Download the 2 updates listed above from https://a.example/feed and apply them to %1?";
    QTest::newRow("up to date") << "a" << 0 << false << none
        << QStringList{"%1 is version 1.00: up to date"} << QStringList{} << "1.00";
    // Nothing is served at A, so it answers 404 and the check goes on to B. The failure is a line
    // in the pane and no box.
    QTest::newRow("the first mirror fails, the second answers") << "b" << 0 << false << none
        << QStringList{"Mirror https://a.example/feed failed: the server answered HTTP 404",
                       "%1 is version 1.00: up to date"}
        << QStringList{} << "1.00";
    // A box appears only when the last mirror has failed too.
    QTest::newRow("no mirror answers") << "" << 0 << false << none
        << QStringList{"Mirror https://a.example/feed failed: the server answered HTTP 404",
                       "Mirror https://b.example/feed failed: the server answered HTTP 404"}
        << QStringList{"No mirror has a sound feed signed by a trusted key"} << "1.00";
    // The expected line stops after "waiting, ", as the rest of it is not checked here. After No
    // the grid has to keep its bytes and its version.
    QTest::newRow("updates waiting, declined") << "a" << 2 << true << QList<int>{QMessageBox::No}
        << QStringList{"%1 is version 1.00: 2 updates waiting, "} << QStringList{ask} << "1.00";
    // One question covers both updates, and the grid goes from 1.00 to 1.02 in one pull.
    QTest::newRow("accepted, with backups") << "a" << 2 << true << QList<int>{QMessageBox::Yes}
        << QStringList{"%1 has been updated to version 1.02",
                       "%1.undo.002 keeps what the update replaced: Undo Upgrade takes it back"}
        << QStringList{ask} << "1.02";
    // With Keep Backups off a second question follows. Its No means to go on without a backup, so
    // the grid is upgraded all the same. The first question uses the singular for one update.
    QTest::newRow("accepted, without a backup") << "a" << 1 << false
        << QList<int>{QMessageBox::Yes, QMessageBox::No}
        << QStringList{"%1 has been updated to version 1.01"}
        << QStringList{"Download the update listed above from https://a.example/feed and apply it to %1?",
                       "Upgrading %1 without a backup cannot be undone. Keep a backup?"}
        << "1.01";
}

void CheckNowWindowTest::checkNow() {
    QFETCH(QString, served);
    QFETCH(int, updates);
    QFETCH(bool, keepBackups);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, boxes);
    QFETCH(QString, version);
    Mirrors mirrors;
    if (!served.isEmpty()) mirrors.serve(served == "a" ? kMirrorA : kMirrorB, updates);
    Window w(mirrors);
    w.browse(mirrors.grid);
    w.window.KeepBackups1->setChecked(keepBackups);
    w.dialogs.answers = std::deque<int>(answers.begin(), answers.end());
    w.window.CheckNow1->trigger();

    // Takes the text by value, because replace changes the string it is called on.
    const auto withGrid = [&](QString text) { return text.replace("%1", QString::fromStdString(mirrors.grid)); };
    for (const QString& line : lines) QVERIFY2(w.paneHas(withGrid(line)), qPrintable(withGrid(line)));
    // The count is compared first: it catches a box that was not expected and keeps the index in
    // the next loop within range.
    QCOMPARE(int(w.dialogs.boxes.size()), int(boxes.size()));
    for (int i = 0; i < boxes.size(); ++i) QCOMPARE(w.dialogs.boxes[i].text, withGrid(boxes[i]));
    // An answer left over would mean that a question the row expects was never asked.
    QVERIFY(w.dialogs.answers.empty());
    QCOMPARE(QString::fromStdString(mirrors.version()), version);
    const bool upgraded = version != "1.00";
    // A run that ends at 1.00 must leave every byte of the grid as it was, not just the version
    // text.
    QCOMPARE(mirrors.asBefore(), !upgraded);
    // Only an accepted pull downloads anything, and only Keep Backups keeps the windows.
    QCOMPARE(mirrors.has(grid::downloadFolder(mirrors.grid)), upgraded);
    QCOMPARE(mirrors.has(grid::backupPath(mirrors.grid, 1)), upgraded && keepBackups);
    // The window's record follows the grid, so Upgrade asks for the right next update.
    QCOMPARE(QString(w.window.gridRecord().GridVersion.data()), version);
    QVERIFY(!w.window.commandRunning());
    QVERIFY(!w.window.btnCheck->isHidden());
}

// Stops the first download after 2000 bytes by clicking Cancel while Check Now is still running,
// then checks that the grid is untouched and that a second Check Now resumes from the part file.
void CheckNowWindowTest::cancelDuringADownload() {
    Mirrors mirrors;
    mirrors.serve(kMirrorA, 2);
    Window w(mirrors);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.browse(mirrors.grid);
    w.window.KeepBackups1->setChecked(true);
    w.dialogs.answers = {QMessageBox::Yes};
    const std::string url = kMirrorA + "/w.001";
    const std::size_t size = mirrors.updates[0].size();
    // The checks inside the hook count only if it runs. Should no piece boundary fall at 2000
    // bytes, this stays false and the test fails.
    bool held = false;
    mirrors.fetcher.beforePiece = [&](const std::string& at, std::size_t given) {
        // Every other request and offset passes straight through, the feed and its signature among
        // them.
        if (at != url || given != 2000) return;
        holdFor(w.window, [&] {
            // The bar counts in thousandths: for an update of 10000 bytes, 2000 received would
            // stand at 200.
            held = true;
            // The bar and the line follow the bytes; the bar stands where the button was.
            QCOMPARE(w.window.ProgressBar1->value(), int(2000 * 1000 / size));
            QVERIFY(memoLines(w.window).last().startsWith(QString::fromStdString("Fetching " + url + ": ")));
            QVERIFY(w.window.ProgressBar1->isVisible() && !w.window.btnCheck->isVisible());
            // The click arrives inside trigger(), which has not returned yet. The download has to
            // notice it between two pieces.
            QTest::mouseClick(w.window.btnCancel, Qt::LeftButton);
        });
    };
    w.window.CheckNow1->trigger();

    QVERIFY(held);
    const std::string part = grid::downloadFolder(mirrors.grid) + "/w.001.part";
    QCOMPARE(memoLines(w.window).last(),
             QString::fromStdString("Download of " + url + " cancelled (2000 of " + std::to_string(size) +
                                    " bytes kept in " + part + "): " + mirrors.grid + " is unchanged"));
    QVERIFY(mirrors.asBefore());
    // No update was complete, so nothing had been applied and there was nothing to back up.
    QVERIFY(!mirrors.has(grid::backupPath(mirrors.grid, 1)));
    // The part file must be an exact prefix of the update, since the next download adds to it.
    QCOMPARE(bytesOf(part), mirrors.updates[0].substr(0, 2000));
    QVERIFY(!w.window.commandRunning());
    QVERIFY(w.window.btnCheck->isVisible() && !w.window.ProgressBar1->isVisible());

    // The next Check Now goes on from the kept bytes.
    mirrors.fetcher.beforePiece = nullptr;
    // Emptied so that the index used below counts from the start of the second check.
    mirrors.fetcher.asked.clear();
    w.dialogs.answers = {QMessageBox::Yes};
    w.window.CheckNow1->trigger();
    QVERIFY(mirrors.fetcher.asked.size() > 2);
    // The feed and its signature are asked for first, so the third request is the update, and its
    // second value is the offset to go on from: 2000, not 0.
    QCOMPARE(mirrors.fetcher.asked[2], std::make_pair(url, std::uint64_t{2000}));
    // Reaching 1.02 shows that the resumed first update was sound and that the second followed it.
    QCOMPARE(mirrors.version(), std::string("1.02"));
}

QTEST_MAIN(CheckNowWindowTest)
#include "CheckNowWindowTest.moc"
