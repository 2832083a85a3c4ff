#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "grid/Checksum.hpp"
#include "grid/Convert.hpp"
#include "grid/Upgrade.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::RecordingHost;
using fixtures::TempDir;
using testing::ElementsAre;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Windows has no fork, file-size limit or POSIX shell for these.
#ifndef _WIN32
TEST(Checksum, digestsAreSha256OfTheWholeFile) {
    TempDir dir;
    const std::string empty = dir.file("empty"), abc = dir.file("abc");
    fixtures::writeBytes(empty, {});
    fixtures::writeBytes(abc, {'a', 'b', 'c'});
    EXPECT_EQ(grid::sha256OfFile(empty), kEmptyDigest);
    EXPECT_EQ(grid::sha256OfFile(abc), kAbcDigest);
    // Past one read block, so that the blocks join up.
    std::vector<char> big(3u << 20, 'x');
    big.back() = 'y';
    const std::string bigPath = dir.file("big");
    fixtures::writeBytes(bigPath, big);
    FILE* pipe = ::popen(("sha256sum '" + bigPath + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[80] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_EQ(grid::sha256OfFile(bigPath), std::string(line, 64));
}
#endif

// Each checksum file is read in a folder that holds w.001 ("abc"), other.001
// (empty) and sub/w.001 ("abc"), so that `sha256sum -c` run there can give its
// own verdict on the rows whose names all exist.
TEST(Checksum, readsAChecksumFileAsSha256sumDoes) {
    TempDir dir;
    const std::string update = dir.file("w.001");
    fixtures::writeBytes(update, {'a', 'b', 'c'});
    fixtures::writeBytes(dir.file("other.001"), {});
    std::filesystem::create_directory(dir.path() / "sub");
    fixtures::writeBytes(dir.file("sub/w.001"), {'a', 'b', 'c'});
    const std::string good = kAbcDigest, empty = kEmptyDigest, md5 = "900150983cd24fb0d6963f7d28e17f72";
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool matches;
        bool sha256sumAgrees;  // false where a name it would open does not exist
    };
    const Case cases[] = {
        {good + "  w.001\n", true, true},
        {good + " *w.001\n", true, true},                         // binary mode
        {upper + "  w.001\r\n", true, true},                      // upper-case digits, CRLF
        {good + " w.001\n", true, true},                          // one space
        {"  " + good + "\tw.001\n", true, true},                  // leading blanks, a tab
        {"SHA256 (w.001) = " + good + "\n", true, true},          // the tagged form
        {"\\" + good + "  w.001\n", true, true},                  // marked escaped, nothing to unescape
        {"# published with w.001\n" + good + "  w.001\n", true, true},
        {md5 + "  w.001\n" + good + "  w.001\n", true, true},     // an MD5 line is another format
        {empty + "  other.001\n" + good + "  sub/w.001\n", true, true},
        {"SHA256 (sub/w.001) = " + good + "\n" + empty + "  other.001\n", true, true},
        {good + "  w.001\n" + good + "0  w.001\n", true, true},   // 65 digits: another format
        {good + "  renamed.001\n", true, false},                  // the only line: the pair was renamed
        {good + "  w.001\n" + empty + "  w.001\n", false, true},  // a wrong line after a good one
        {empty + "  w.001\n" + good + "  w.001\n", false, true},
        {good + "  w.001\n" + empty + "  sub/w.001\n", false, true},
        {empty + "  w.001\n", false, true},
        {empty + "  other.001\n" + good + "  /elsewhere/w.001\n", false, true},  // no line names it
        {good + "0  w.001\n", false, true},
        {good.substr(1) + "  w.001\n", false, true},
        {std::string(64, 'g') + "  w.001\n", false, true},
        {md5 + "  w.001\n", false, true},
        {"", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fixtures::writeBytes(grid::checksumPath(update), std::vector<char>(c.text.begin(), c.text.end()));
        EXPECT_EQ(grid::checkChecksum(update), c.matches ? grid::ChecksumState::Matches : grid::ChecksumState::Differs);
#ifndef _WIN32
        if (c.sha256sumAgrees) {
            const std::string run = "cd '" + dir.path().string() + "' && sha256sum --quiet -c w.001.sha256 >/dev/null 2>&1";
            EXPECT_EQ(std::system(run.c_str()) == 0, c.matches) << "sha256sum -c disagrees";
        }
#endif
    }
#ifndef _WIN32  // a backslash separates folders there
    EXPECT_THAT(grid::digestsFor("\\" + good + "  w\\\\x.001\n" + empty + "  z\n", "w\\x.001"), ElementsAre(good));
#endif
    EXPECT_EQ(grid::checksumLine(good, "/some/where/w.001"), good + "  w.001\n");
#ifndef _WIN32
    EXPECT_EQ(grid::checksumLine(good, "/d/w\\x\n.001"), "\\" + good + "  w\\\\x\\n.001\n");
#endif
}

// A converted update and its checksum file, as a maintainer publishes them.
struct Published {
    TempDir dir;
    std::string source = dir.file("w.nc"), update = dir.file("w.001"), sum = dir.file("w.001.sha256");
    Published() {
        GridFixture fixture;
        fixture.floats = true;
        fixture.n = 1;
        fixture.north = 57;
        fixtures::writeGridFile(source, fixture);
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::BuildUpdateFile(host, record, source, "001", '.'), grid::Outcome::Done);
    }
};

// Windows has no fork, file-size limit or POSIX shell for these.
#ifndef _WIN32
TEST(Checksum, convertWritesAFileThatSha256sumAccepts) {
    Published p;
    const auto text = fixtures::fileBytes(p.sum);
    EXPECT_EQ(std::string(text.begin(), text.end()), grid::sha256OfFile(p.update) + "  w.001\n");
    const std::string check = "cd '" + p.dir.path().string() + "' && sha256sum --quiet -c w.001.sha256 >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(grid::checkChecksum(p.update), grid::ChecksumState::Matches);
    // Converted again, the pair still agrees.
    RecordingHost host;
    grid::GridRecord record;
    ASSERT_EQ(grid::BuildUpdateFile(host, record, p.source, "001", '.'), grid::Outcome::Done);
    EXPECT_EQ(grid::checkChecksum(p.update), grid::ChecksumState::Matches);
}
#endif

TEST(Checksum, upgradeRefusesAnUpdateWithAFlippedByteAndWritesNothing) {
    Published p;
    const std::string gridPath = p.dir.file("grid.nc");
    fixtures::writeGridFile(gridPath, fixtures::globalGrid(1));
    const auto before = fixtures::fileBytes(gridPath);

    auto bytes = fixtures::fileBytes(p.update);
    const auto header = netcdf::checkUserFile(p.update);
    bytes[header.variables[5].begin + 7] ^= 0x01;  // a bit of one node value
    fixtures::writeBytes(p.update, bytes);
    EXPECT_EQ(grid::checkChecksum(p.update), grid::ChecksumState::Differs);

    RecordingHost host;
    grid::GridRecord record;
    EXPECT_EQ(grid::upgradeGrid(host, record, gridPath, p.update), grid::Outcome::Refused);
    EXPECT_THAT(host.messages, ElementsAre("Update not applied: its bytes do not match " + p.sum));
    EXPECT_EQ(fixtures::fileBytes(gridPath), before);

    // Without its checksum file the same bytes are applied: nothing vouches against them.
    std::filesystem::remove(p.sum);
    EXPECT_EQ(grid::checkChecksum(p.update), grid::ChecksumState::None);
    RecordingHost again;
    EXPECT_EQ(grid::upgradeGrid(again, record, gridPath, p.update), grid::Outcome::Done);
    EXPECT_TRUE(again.messages.empty());
}

TEST(Checksum, checksumFilesAmongTheUpdatesArePassedOver) {
    RecordingHost host;
    const std::vector<std::string> named = {"u/a.001", "u/a.001.sha256", "u/b.002", "u/.sha256"};
    EXPECT_THAT(grid::passOverChecksumFiles(host, named), ElementsAre("u/a.001", "u/b.002", "u/.sha256"));
    EXPECT_THAT(host.lines, ElementsAre("u/a.001.sha256 skipped: a checksum file"));
}

}  // namespace
