#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(Checksum, readsTheLineThatNamesTheFile) {
    const std::string a(64, 'a'), b(64, 'b'), upper(64, 'A');
    struct Case {
        std::string text;
        std::optional<std::string> digest;
    };
    const Case cases[] = {
        {a + "  w.001\n", a},
        {a + " *w.001\n", a},                            // binary mode
        {upper + "  w.001\r\n", a},                      // upper-case digits, CRLF
        {a + "  other.001\n", a},                        // the only line: the pair was renamed
        {a + "  other.001\n" + b + "  w.001\n", b},      // the line that names it
        {a + "  x.001\n" + b + "  y.001\n", std::nullopt},
        {"", std::nullopt},
        {a.substr(1) + "  w.001\n", std::nullopt},       // 63 digits
        {std::string(64, 'g') + "  w.001\n", std::nullopt},
        {a + " w.001\n", std::nullopt},                  // one space
        {a + "  w.001\ngarbage\n", a},                  // the line that names it, as sha256sum -c reads it
        {a + "  x.001\ngarbage\n", std::nullopt},        // a damaged file is no one-line file
#ifndef _WIN32  // a backslash separates folders there
        {"\\" + a + "  w\\\\x.001\n" + b + "  z\n", a},  // sha256sum's escaped name
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = c.text.find("w\\\\x") != std::string::npos ? "w\\x.001" : "w.001";
        EXPECT_EQ(grid::digestFor(c.text, name), c.digest);
    }
    EXPECT_EQ(grid::checksumLine(a, "/some/where/w.001"), a + "  w.001\n");
#ifndef _WIN32
    EXPECT_EQ(grid::checksumLine(a, "/d/w\\x\n.001"), "\\" + a + "  w\\\\x\\n.001\n");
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
