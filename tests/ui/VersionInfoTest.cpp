// The program's own version information and its short version text.

#include <QTest>

#include "platform/FakeServices.hpp"
#include "ui/VersionInfo.hpp"

class VersionInfoTest : public QObject {
    Q_OBJECT

private slots:
    void versionTextShortensTheFileVersion_data() {
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.0.0.0") << "1.0.0.0" << "1.00";
        QTest::newRow("1.2.3.4") << "1.2.3.4" << "1.23d";
        QTest::newRow("2.1.0.12") << "2.1.0.12" << "2.10a";
        QTest::newRow("1.0.5") << "1.0.5" << "1.0e";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("9 is i") << "3.4.5.9" << "3.45i";
        QTest::newRow("no dots") << "7" << "g";
        QTest::newRow("two parts") << "1.2" << "1.b";
    }
    void versionTextShortensTheFileVersion() {
        QFETCH(QString, fileVersion);
        QFETCH(QString, text);
        platform::FakeProgramVersion source;
        source.set("FileVersion", fileVersion.toStdString());
        ui::VersionInfo info;
        info.LoadVersionInfo(source);
        QCOMPARE(QString::fromStdString(info.VersionText()), text);
    }

    // ProductName is stored under 040904E4 alone, so it has to read as empty although the name
    // exists. FreeVersionInfo must drop what was loaded, so CompanyName reads as empty after it
    // too.
    void valuesAreReadFromTheUkBlockOnly() {
        platform::FakeProgramVersion source;
        source.set("CompanyName", "Kesh");
        (*source.strings)["StringFileInfo\\040904E4\\ProductName"] = "other block";
        ui::VersionInfo info;
        info.LoadVersionInfo(source);
        QCOMPARE(info.GetVersionValue("CompanyName"), std::string("Kesh"));
        QCOMPARE(info.GetVersionValue("ProductName"), std::string());
        info.FreeVersionInfo();
        QCOMPARE(info.GetVersionValue("CompanyName"), std::string());
    }

    void noVersionInformationReadsEmpty() {
        const platform::FakeProgramVersion none;
        ui::VersionInfo info;
        info.LoadVersionInfo(none);
        QCOMPARE(info.GetVersionValue("ProductName"), std::string());
        QCOMPARE(info.VersionText(), std::string());
    }

    void longValuesAreCutAt255() {
        platform::FakeProgramVersion source;
        source.set("LegalCopyright", std::string(300, 'k'));
        // The length 9 keeps the NUL and the junk after it in the string (4 + 1 + 4). Without it
        // the constructor would stop at the NUL, and the cut after Kesh would go untested.
        source.set("CompanyName", std::string("Kesh\0junk", 9));
        ui::VersionInfo info;
        info.LoadVersionInfo(source);
        QCOMPARE(info.GetVersionValue("LegalCopyright").size(), std::size_t{255});
        QCOMPARE(info.GetVersionValue("CompanyName"), std::string("Kesh"));
    }

    void builtInBlockCarriesTheProgramsValues() {
        const platform::BuiltInVersion builtIn;
        ui::VersionInfo info;
        info.LoadVersionInfo(builtIn);
        QCOMPARE(info.GetVersionValue("ProductName"), std::string("TALVO MZ Grid Upgrade"));
        QCOMPARE(info.GetVersionValue("FileVersion"), std::string("1.0.0.0"));
        QCOMPARE(info.GetVersionValue("CompanyName"), std::string("Kesh"));
        QVERIFY(!info.GetVersionValue("LegalCopyright").empty());
        QCOMPARE(info.VersionText(), std::string("1.00"));
    }
};

// No application object is created, so the tests here must not use widgets or an event loop.
QTEST_APPLESS_MAIN(VersionInfoTest)
#include "VersionInfoTest.moc"
