// The page list behind the two web links, the INI file beside the program
// that feeds it, and the hand-over of a link to the browser.

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "platform/FakeServices.hpp"
#include "platform/ProfileFile.hpp"
#include "ui/HomePage.hpp"

namespace {

// Checks how a page list is filled from an INI file next to the program, with built-in defaults
// for what the file leaves out, and how an entry becomes an address handed to the browser. The
// slots share one temporary folder, so a file written by one data row is still there for the next.
// Each test therefore removes or overwrites the INI file, or uses another program name. A fake
// browser records the addresses in place of opening them.
void writeFile(const std::string& path, const std::string& text) {
    // Binary mode keeps the CRLF of a row as written. The temporary stream closes at the end of
    // the statement, so the file is complete before a page list reads it.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

class HomePageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Nothing is ever created at this path; it only serves to derive the INI file's name.
    std::string program() const { return m_dir.filePath("talvo-upgrade").toStdString(); }

private slots:
    // Only a dot in the last path component starts an extension. Without that rule the folder row
    // would give /opt/talvo.INI.
    void iniPathSitsBesideTheProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("ini");
        QTest::newRow("no extension") << "/opt/talvo/talvo-upgrade" << "/opt/talvo/talvo-upgrade.INI";
        QTest::newRow("extension replaced") << "C:/Talvo/Upgrade.exe" << "C:/Talvo/Upgrade.INI";
        QTest::newRow("last dot only") << "/x/grid.up.bin" << "/x/grid.up.INI";
        QTest::newRow("dot in a folder") << "/opt/talvo.d/upgrade" << "/opt/talvo.d/upgrade.INI";
        QTest::newRow("bare name") << "upgrade" << "upgrade.INI";
    }
    void iniPathSitsBesideTheProgram() {
        QFETCH(QString, program);
        QFETCH(QString, ini);
        QCOMPARE(QString::fromStdString(ui::iniPathFor(program.toStdString())), ini);
    }

    void pagesComeFromTheIniFile_data() {
        QTest::addColumn<QString>("ini");  // null: no file at all
        QTest::addColumn<QString>("kesh");
        QTest::addColumn<QString>("peln");
        const QString kesh = QString::fromStdString(ui::defaultKeshPage());
        const QString peln = QString::fromStdString(ui::defaultPelnPage());
        QTest::newRow("no file") << QString() << kesh << peln;
        QTest::newRow("empty file") << "" << kesh << peln;
        QTest::newRow("other section") << "[Other]\nKESH=a.example/x\n" << kesh << peln;
        QTest::newRow("kesh only") << "[HomePage]\nKESH=a.example/x\n" << "a.example/x" << peln;
        QTest::newRow("both") << "[HomePage]\nKESH=a.example/x\nPELN=b.example/y\n" << "a.example/x" << "b.example/y";
        // A key that is present with no value gives an empty page; the default stands in only for
        // a missing key.
        QTest::newRow("empty value") << "[HomePage]\nKESH=\n" << "" << peln;
        QTest::newRow("scheme kept") << "[HomePage]\nKESH=http://a.example/\n" << "http://a.example/" << peln;
        QTest::newRow("commas") << "[HomePage]\nKESH=a.example/q?x=1,2,3\n" << "a.example/q?x=1,2,3" << peln;
        QTest::newRow("semicolon kept") << "[HomePage]\nKESH=a.example/x;y\n" << "a.example/x;y" << peln;
        QTest::newRow("letter case") << "[homepage]\nkesh=a.example/x\nPeLn=b.example/y\n" << "a.example/x"
                                     << "b.example/y";
        // A leading UTF-8 byte order mark, blanks around the section name, key and value, and CR
        // line ends must all be dropped.
        QTest::newRow("blanks and CRLF") << "\xEF\xBB\xBF [ HomePage ] \r\n  KESH  =  a.example/x  \r\n" << "a.example/x"
                                         << peln;
        QTest::newRow("quoted") << "[HomePage]\nKESH=\"a.example/x\"\n" << "a.example/x" << peln;
        QTest::newRow("comment line") << "[HomePage]\n;KESH=no.example\nKESH=a.example/x\n" << "a.example/x" << peln;
        QTest::newRow("first key wins") << "[HomePage]\nKESH=a.example/1\nKESH=a.example/2\n" << "a.example/1" << peln;
        // The search for a key ends at the next section header, so KESH under Other does not
        // count.
        QTest::newRow("key in a later section") << "[HomePage]\n[Other]\nKESH=no.example\n" << kesh << peln;
    }
    void pagesComeFromTheIniFile() {
        QFETCH(QString, ini);
        QFETCH(QString, kesh);
        QFETCH(QString, peln);
        const std::string iniPath = ui::iniPathFor(program());
        // All rows use the same path, so the file of the row before has to go, or the row without
        // a file would read it.
        std::remove(iniPath.c_str());
        // A null string means no file, while an empty one still creates a file of zero bytes;
        // isEmpty would merge the two rows.
        if (!ini.isNull()) writeFile(iniPath, ini.toStdString());

        const ui::tHomePage pages(program());
        QCOMPARE(pages.count(), std::size_t{2});
        QCOMPARE(QString::fromStdString(pages.getHomePage(0)), kesh);
        QCOMPARE(QString::fromStdString(pages.getHomePage(1)), peln);
    }

    void defaultPageHasTheFixedPath() {
        QVERIFY(ui::defaultKeshPage().ends_with("/projects/talvo/talvo_bugs_hints_and_fixes.html"));
        // No leading slash means a host comes before the fixed path.
        QVERIFY(!ui::defaultKeshPage().starts_with("/"));
    }

    void anUnreadableIniGivesTheDefaults() {
        // A folder where the file should be.
        const std::string iniPath = ui::iniPathFor(m_dir.filePath("folder").toStdString());
        QVERIFY(QDir().mkpath(QString::fromStdString(iniPath)));
        const ui::tHomePage pages(m_dir.filePath("folder").toStdString());
        QCOMPARE(pages.getHomePage(0), ui::defaultKeshPage());
    }

    // The list starts with two pages, so index 2 is the first one out of range, and the message
    // carries that index. setHomePage then appends, which makes the same index valid, and
    // GetHomePages leaves the count at three.
    void indexPastTheEndRaisesTheListError() {
        ui::tHomePage pages(m_dir.filePath("none").toStdString());
        try {
            (void)pages.getHomePage(2);
            QFAIL("no error");
        } catch (const ui::ListIndexError& e) {
            QCOMPARE(QString(e.what()), QString("List index out of bounds (2)"));
        }
        pages.setHomePage("c.example/z");
        QCOMPARE(pages.getHomePage(2), std::string("c.example/z"));
        pages.GetHomePages("ignored");
        QCOMPARE(pages.count(), std::size_t{3});
    }

    void addressOfAPage_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("url");
        QTest::newRow("host and path") << "a.example/x" << "http://a.example/x";
        QTest::newRow("empty") << "" << "http://";
        QTest::newRow("http already") << "http://a.example/" << "http://a.example/";
        QTest::newRow("https already") << "https://a.example/" << "https://a.example/";
        QTest::newRow("scheme in capitals") << "HTTP://a.example/" << "HTTP://a.example/";
        QTest::newRow("scheme alone") << "http://" << "http://";
        QTest::newRow("scheme without slashes") << "http:a.example" << "http://http:a.example";
        QTest::newRow("other scheme") << "ftp://a.example/" << "http://ftp://a.example/";
        QTest::newRow("http as host") << "http.example/x" << "http://http.example/x";
    }
    void addressOfAPage() {
        QFETCH(QString, page);
        QFETCH(QString, url);
        QCOMPARE(QString::fromStdString(ui::homePageUrl(page.toStdString())), url);
    }

    void linkHandsTheAddressToTheBrowser() {
        writeFile(ui::iniPathFor(program()), "[HomePage]\nKESH=http://a.example/\nPELN=\n");
        const ui::tHomePage pages(program());
        platform::FakeBrowser browser;
        QVERIFY(ui::openHomePage(pages, 0, browser));
        QVERIFY(ui::openHomePage(pages, 1, browser));
        // A browser that fails to start still records the address, so the third entry below comes
        // from the call that returned false.
        browser.succeeds = false;
        QVERIFY(!ui::openHomePage(pages, 0, browser));
        QCOMPARE(browser.opened, (std::vector<std::string>{"http://a.example/", "http://", "http://a.example/"}));

        // The index is checked before the browser is called: the exception leaves the recorded
        // addresses at three.
        QVERIFY_THROWS_EXCEPTION(ui::ListIndexError, ui::openHomePage(pages, 7, browser));
        QCOMPARE(browser.opened.size(), std::size_t{3});
    }
};

// No application object is created, as nothing here needs widgets or an event loop.
QTEST_APPLESS_MAIN(HomePageTest)
#include "HomePageTest.moc"
