#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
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

#ifndef _WIN32
// sha256sum -c's verdict on w.001 alone, run in folder: each line it checked
// that names it (as ours names it) said OK, and there was one.
bool sha256sumPasses(const std::filesystem::path& folder) {
    const std::string run = "cd '" + folder.string() + "' && sha256sum -c w.001.sha256 2>/dev/null";
    FILE* pipe = ::popen(run.c_str(), "r");
    if (!pipe) return false;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    bool any = false, all = true;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.rfind(": ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (name != "w.001" && !name.ends_with("/w.001")) continue;
        any = true;
        all = all && line.substr(colon + 2) == "OK";
    }
    return any && all;
}
#endif

// Each checksum file is read in a folder that holds w.001 ("abc"), other.001
// (empty) and sub/w.001 ("abc"); where sha256sum is here, its verdict on the
// same file must be ours.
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
    const std::string blanks70k(70000, ' '), long70k(70000, 'x'), huge(2u << 20, 'x');
    const std::string nul(1, '\0');
    const std::string other = empty + "  other.001\n";  // a second line: the only line would vouch whatever it names
    std::string deep;  // a relative path past the 1 MiB line that ours keeps
    while (deep.size() < (1u << 20) + 10) deep += "d/";
    struct Case {
        std::string text;
        bool matches;
        bool sha256sumAgrees = true;  // false where ours differs by design
    };
    const Case cases[] = {
        {good + "  w.001\n", true},
        {good + " *w.001\n", true},                         // binary mode
        {good + "\t*w.001\n", true},
        {upper + "  w.001\r\n", true},                      // upper-case digits, CRLF
        {good.substr(0, 32) + empty.substr(32) + "  w.001\n", false},  // every digit counts, the last 32 too
        {good + "  w.001\r", true},                         // a CR and no line end
        {good + "  w.001", true},
        {good + "  w.001\r\r\n" + other, false},                    // one CR is taken off, not two
        {good + " w.001\n", true},                          // one space
        {good + "\tw.001\n", true},
        {good + " \tw.001\n" + other, false},                       // the name begins with the tab
        {good + "   w.001\n" + other, false},                       // ... with a space
        {good + "  w.001 \n" + other, false},                       // ... ends with one
        {good + "\vw.001\n", false},                        // only spaces and tabs separate
        {"  \t" + good + "  w.001\n", true},                // leading blanks
        {"\f" + good + "  w.001\n", false},
        {"SHA256 (w.001) = " + good + "\n", true},          // the tagged form
        {"SHA256(w.001)=" + good + "\n", true},
        {"SHA256 (w.001)  =  " + good + "\n", true},        // any blanks around '='
        {"SHA256 (w.001)\t=\t" + good + "\n", true},
        {"SHA256 (w.001)" + blanks70k + "= " + good + "\n", true},
        {"SHA256  (w.001) = " + good + "\n", false},        // one space at most before '('
        {"SHA256\t(w.001) = " + good + "\n", false},
        {"SHA256 (w.001) = " + good + " \n", false},
        {"sha256 (w.001) = " + good + "\n", false},
        {"SHA256 (w.001) = " + good + nul + "junk\n", true},  // the digest ends at a NUL
        {"SHA256 (w.001" + nul + ") = " + good + "\n", true}, // so does the name
        {good + "  w.001" + nul + "junk\n", true},
        {"\\" + good + "  w.001" + nul + "junk\n", false},   // not in an escaped name
        {"\\" + good + "  w.001\n", true},                  // marked escaped, nothing to unescape
        {"\\SHA256 (w.001) = " + good + "\n", true},
        {"\\" + good + "  w.001\\x\n", false},             // only \\, \n and \r are escapes
        {"\\" + good + "  w.001\\\n", false},
        {"# published with w.001\n" + good + "  w.001\n", true},
        {"#" + long70k + "\n" + good + "  w.001\n", true},   // past 64 KB
        {empty + "  " + long70k + "\n" + good + "  w.001\n", true},
        {" # not a comment\n" + good + "  w.001\n", true},
        {md5 + "  w.001\n" + good + "  w.001\n", true},     // an MD5 line is another format
        {empty + "  other.001\n" + good + "  sub/w.001\n", true},
        {"SHA256 (sub/w.001) = " + good + "\n" + empty + "  other.001\n", true},
        {"SHA256 (./w.001) = " + good + "\n", true},
        {good + "  w.001\n" + good + "0  w.001\n", true},   // 65 digits: another format
        {good + "  w.001\n" + good + " w.001\n", true},      // one-space lines after two-space ones are not read
        {good + " w.001\n" + good + "  w.001\n", true},      // and two spaces after one name " w.001"
        {"SHA256 (w.001) = " + good + "\n" + empty + " w.001\n", false},  // the tagged form fixes neither
        {good + "  w.001\n" + empty + "  w.001\n", false},  // a wrong line after a good one
        {empty + "  w.001\n" + good + "  w.001\n", false},
        {"SHA256 (w.001) = " + good + "\nSHA256 (w.001) = " + empty + "\n", false},
        {"SHA256 (w.001) = " + good + "\nSHA256 (w.001)" + blanks70k + "= " + empty + "\n", false},
        {good + "  w.001\n" + empty + "  sub/w.001\n", false},
        {empty + "  w.001\n", false},
        {empty + "  other.001\n" + good + "  /elsewhere/w.001\n", false},  // no line names it
        {good + "0  w.001\n", false},
        {good.substr(1) + "  w.001\n", false},
        {std::string(64, 'g') + "  w.001\n", false},
        {md5 + "  w.001\n", false},
        {good + " \n", false},
        {huge + "\n" + good + "  w.001\n", true},           // a long line of no format is passed over
        {good + "  " + deep + "w.001\n", false},            // too long to open, too long to keep
        {"", false},
        {good + "  renamed.001\n", true, false},           // the only line: the pair was renamed
        {good + "  " + huge + "\n" + good + "  w.001\n", false, false},  // a line too long to keep vouches for nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        fixtures::writeBytes(grid::checksumPath(update), std::vector<char>(c.text.begin(), c.text.end()));
        EXPECT_EQ(grid::checkChecksum(update), c.matches ? grid::ChecksumState::Matches : grid::ChecksumState::Differs);
#ifndef _WIN32
        if (c.sha256sumAgrees) {
            EXPECT_EQ(sha256sumPasses(dir.path()), c.matches) << "sha256sum -c disagrees";
        }
#endif
    }
#ifndef _WIN32  // a backslash separates folders there
    EXPECT_THAT(grid::digestsFor("\\" + good + "  w\\\\x.001\n" + empty + "  z\n", "w\\x.001"), ElementsAre(good));
    EXPECT_THAT(grid::digestsFor("\\SHA256 (w\\r\\n.001) = " + good + "\n" + empty + "  z\n", "w\r\n.001"),
                ElementsAre(good));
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
