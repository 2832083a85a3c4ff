// check, pull and publish end to end: the built talvo-grid against mirrors on
// the loopback (tests/support/feed-server.py), over TLS with a throwaway CA.
#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grid/CurlFetcher.hpp"
#include "support/Fixtures.hpp"
#include "support/Run.hpp"
#include "support/Signing.hpp"

namespace {

using testing::HasSubstr;

fixtures::RunResult run(const std::vector<std::string>& args) { return fixtures::runProgram(TALVO_GRID_EXE, args); }

// A file that cannot be opened reads as an empty string here, with no error. The suite setup leans
// on that: if the server never writes its ports, the text is empty, each port comes out as 0 and
// the assertion on https reports it.
std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both quotes are part of the search, so "http" does not match the entry for "https". The number
// begins key.size() + 4 characters on: two quotes, the colon and the blank, which makes 9 for
// "https". std::stoi stops at the first character that is no digit, so a following comma does no
// harm. A key that is absent gives 0, which the callers take as "not running".
int portIn(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? 0 : std::stoi(json.substr(at + key.size() + 4));
}

// The mirrors, with the feed of one update, published and signed as maintainers do.
class FeedCli : public testing::Test {
protected:
    // One set of servers and one signed feed serve all the tests of the suite, so these are
    // static, filled by SetUpTestSuite and released by TearDownTestSuite. Tests may read them, but
    // what a test changes below root is seen by the tests after it.
    static inline fixtures::TempDir* root = nullptr;
    // Stays at -1 until the fork. TearDownTestSuite signals only a positive value, because
    // kill(-1) would reach every process the user may signal.
    static inline pid_t server = -1;
    static inline int https = 0, wrongName = 0, http = 0, proxy = 0;
    static inline std::string key;

    // The order matters: publish writes feed.txt from the files in the folder, the signature is
    // then made over that finished feed, and only then does the server start on the folder. A
    // change to w.001 after publish would no longer match the feed, and a change to the feed would
    // no longer match its signature.
    static void SetUpTestSuite() {
        root = new fixtures::TempDir;
        const std::string files = root->file("files");
        std::filesystem::create_directory(files);
        fixtures::GridFixture fixture;
        fixture.n = 4;
        fixture.source = "1.01";
        // 81 x 41 nodes: a file that comes in several pieces.
        fixture.west = 0;
        // With n = 4 nodes to the degree, 20 degrees make 20 * 4 + 1 = 81 nodes and 10 degrees
        // make 10 * 4 + 1 = 41. Both edges are counted, hence the + 1.
        fixture.east = 20;
        fixture.south = 0;
        fixture.north = 10;
        fixtures::writeGridFile(files + "/w.001", fixture);
        const auto published = run({"publish", files});
        ASSERT_EQ(published.status, 0) << published.err;
        const fixtures::KeyPair pair = fixtures::makeKeyPair(root->file("maintainer"));
        fixtures::signFile(pair, files + "/feed.txt");
        // This is the path of the public key file, as --trusted-key takes it, not the text of the
        // key.
        key = pair.pub;

        // The child becomes the Python server. If python3 cannot be started, it leaves through
        // _exit(127), so that it never goes on to run the tests as a second copy of this process.
        // The parent then learns of the failure by the ports file not appearing.
        server = ::fork();
        if (server == 0) {
            ::execlp("python3", "python3", TALVO_FEED_SERVER, root->path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string ports = root->file("ports.json");
        // Waits at most 200 * 50 ms = 10 s, and goes on as soon as the file is there.
        for (int i = 0; i < 200 && !std::filesystem::exists(ports); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string json = textOf(ports);
        https = portIn(json, "https");
        wrongName = portIn(json, "wrongname");
        http = portIn(json, "http");
        proxy = portIn(json, "proxy");
        // Only https is required here. A proxy port of 0 is allowed and makes throughAProxy skip
        // itself.
        ASSERT_NE(https, 0) << "the server did not start";
        // These go into the environment of the test process itself, since
        // aStopAskedForEndsAStalledTransfer reads its settings from there without starting the
        // program.
        fixtures::setEnvironment("TALVO_CA_FILE", root->file("tls/ca.pem").c_str());
        // The misbehaving servers are given up on in a second, not in half a minute.
        fixtures::setEnvironment("TALVO_TRANSFER_TIMEOUT", "1");
        // A proxy of the machine's must not stand between the program and the loopback.
        fixtures::setEnvironment("no_proxy", "127.0.0.1");
        // Keeps the configuration and state of whoever runs the tests out of the results. The
        // usage test expects the path of feeds.ini below this folder, and mirrorsThatMisbehave
        // clears the state folder between its cases.
        fixtures::setEnvironment("XDG_CONFIG_HOME", root->file("config").c_str());
        fixtures::setEnvironment("XDG_STATE_HOME", root->file("state").c_str());
    }

    static void TearDownTestSuite() {
        // The server is ended and waited for before its folder is given up, and waitpid also keeps
        // it from staying behind as a zombie.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        delete root;
    }

    // Port 0 stands for the https port, which is known only once the server runs. The mode is the
    // first part of the path, so mirror("ok", http, "http") and mirror("tampered") differ in port,
    // scheme and behaviour alike.
    std::string mirror(const std::string& mode, int port = 0, const char* scheme = "https") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port ? port : https) + "/" + mode;
    }

    // Made anew for each test, unlike root. It must be declared before grid, whose initializer
    // calls it.
    fixtures::TempDir dir;
    const std::string grid = dir.file("grid.nc");

    void SetUp() override { fixtures::writeGridFile(grid, fixtures::globalGrid(4)); }

    fixtures::RunResult feedRun(const std::string& command, const std::vector<std::string>& mirrors) {
        std::vector<std::string> args = {command, "--trusted-key", key, grid};
        // Each pair goes in just before the last argument, so GRID stays last and the mirrors keep
        // their order: two of them give command, --trusted-key, key, --feed, first, --feed,
        // second, grid.
        for (const auto& m : mirrors) args.insert(args.end() - 1, {"--feed", m});
        return run(args);
    }

    // A missing folder counts as an empty one. The names are sorted because a directory iterator
    // gives them in no fixed order, and the cases compare whole lists.
    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(grid + ".updates"))
            for (const auto& e : std::filesystem::directory_iterator(grid + ".updates"))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FeedCli, mirrorsThatMisbehave) {
    struct Case {
        const char* name;
        std::string command;
        std::vector<std::string> mirrors;  // in the order given
        // For check, 1 means an update is waiting and 2 that no mirror gave a usable feed; for
        // pull, 0 means the grid was updated and 1 that it was not.
        int status;
        std::vector<std::string> out;           // lines of stdout contain these
        // A transfer that breaks off or stalls leaves its .part for a later pull. An update with
        // the wrong hash leaves nothing, so that it cannot be taken up again.
        std::vector<std::string> downloaded;    // what the download folder holds afterwards
    };
    const Case cases[] = {
        {"check: a sound mirror", "check", {mirror("ok")}, 1,
         {"Mirror " + mirror("ok") + " answered: feed version 1", "Update w.001: 1.00 to 1.01, ",
          grid + " is version 1.00: 1 update waiting"},
         {}},
        {"check: a certificate for another name, then a sound mirror", "check",
         {mirror("ok", wrongName), mirror("ok")}, 1,
         {"Mirror " + mirror("ok", wrongName) + " failed: SSL: no alternative certificate subject name matches",
          "Mirror " + mirror("ok") + " answered"},
         {}},
        {"check: an endless feed", "check", {mirror("endless")}, 2,
         {"Mirror " + mirror("endless") + " failed: feed.txt is longer than 65536 bytes"}, {}},
        {"pull: a tampered update", "pull", {mirror("tampered")}, 1,
         {"Fetching " + mirror("tampered") + "/w.001 refused: its bytes are not the ones the feed gives"}, {}},
        {"pull: a redirect from https down to http", "pull", {mirror("redirect")}, 1,
         {"Fetching " + mirror("redirect") + "/w.001 failed: "}, {}},
        {"pull: a lying Content-Length", "pull", {mirror("lie")}, 1,
         {"Fetching " + mirror("lie") + "/w.001 failed: transfer closed with 1000 bytes remaining"},
         {"w.001.part"}},
        {"pull: a server that drips", "pull", {mirror("drip")}, 1,
         {"Fetching " + mirror("drip") + "/w.001 failed: Operation too slow"}, {"w.001.part"}},
        {"pull: a tampered mirror, then a sound one", "pull", {mirror("tampered"), mirror("ok")}, 0,
         {"Fetching " + mirror("ok") + "/w.001: ", grid + " has been updated to version 1.01"},
         {"w.001", "w.001.sha256"}},
        {"pull: plain http, the signature and the hash carrying the trust", "pull", {mirror("ok", http, "http")}, 0,
         {grid + " has been updated to version 1.01"}, {"w.001", "w.001.sha256"}},
    };
    // Each case must start as if it were the first: no downloads, no remembered state, a grid at
    // 1.00 and no history. A history left by an earlier pull would describe a grid that has since
    // been written anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(grid + ".updates");
        std::filesystem::remove_all(root->file("state"));
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        std::filesystem::remove(grid + ".history");
        const std::string before = textOf(grid);
        const auto result = feedRun(c.command, c.mirrors);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        for (const std::string& text : c.out) EXPECT_THAT(result.out, HasSubstr(text)) << result.err;
        // Holds for check as well as for a failed pull: any status but 0 must leave the grid the
        // same byte for byte.
        if (c.status != 0) {
            EXPECT_EQ(textOf(grid), before);
        }
        EXPECT_EQ(downloads(), c.downloaded);
    }
}

// The first pull breaks off and keeps its bytes; the second asks to go on from there, once of a
// mirror that can and once of one that sends the file from its start. Both must end with the same
// whole file.
TEST_F(FeedCli, aCutDownloadResumesOrStartsAgain) {
    for (const char* second : {"ok", "norange"}) {
        SCOPED_TRACE(second);
        std::filesystem::remove_all(grid + ".updates");
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        std::filesystem::remove(grid + ".history");
        const auto cut = feedRun("pull", {mirror("truncate")});
        EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
        EXPECT_THAT(cut.out, HasSubstr("bytes kept in " + grid + ".updates/w.001.part"));
        const auto resumed = feedRun("pull", {mirror(second)});
        EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_THAT(resumed.out, HasSubstr("Fetching " + mirror(second) + "/w.001 from byte "));
        EXPECT_THAT(resumed.out, HasSubstr(grid + " has been updated to version 1.01"));
        // Catches bytes doubled or lost at the seam: with 3000 bytes kept, a whole file appended
        // to them would come out 3000 bytes too long.
        EXPECT_EQ(textOf(grid + ".updates/w.001"), textOf(root->file("files/w.001")));
    }
}

TEST_F(FeedCli, throughAProxy) {
    if (proxy == 0) GTEST_SKIP() << "no tinyproxy";
    const std::string via = "http://127.0.0.1:" + std::to_string(proxy);
    const auto result = fixtures::runProgram("env", {"https_proxy=" + via, "no_proxy=", TALVO_GRID_EXE, "pull",
                                                     "--trusted-key", key, "--feed", mirror("ok"), grid});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr(grid + " has been updated to version 1.01"));
    // The feed, its signature and the update, each through the tunnel.
    const std::string log = textOf(root->file("tinyproxy.log"));
    std::size_t tunnels = 0;
    // Each search starts one character after the last hit, through the ++at, or the same line
    // would be found for ever.
    for (std::size_t at = 0; (at = log.find("CONNECT 127.0.0.1:" + std::to_string(https), at)) != std::string::npos; ++at)
        ++tunnels;
    EXPECT_GE(tunnels, 3u) << log;
}

// The window's Cancel reaches libcurl between bytes too: a server that sends
// a byte every half second is left at the next poll, not at its timeout.
TEST_F(FeedCli, aStopAskedForEndsAStalledTransfer) {
    // A type of the test's own, so that EXPECT_THROW is met only by the exception from poll() and
    // not by an error of the fetcher's, such as a timeout.
    struct Stopped {};
    class StopAfterFirstByte final : public grid::FetchReceiver {
    public:
        std::size_t received = 0;
        void begin(std::uint64_t) override {}
        void receive(std::string_view bytes) override { received += bytes.size(); }
        void poll() override {
            // Waits for a first byte, so the stop falls in the middle of a running transfer and
            // not before it has begun.
            if (received > 0) throw Stopped{};
        }
    } receiver;
    grid::CurlSettings settings = grid::curlSettingsFromEnvironment();
    // Longer than the next poll is ever away: without the poll this fails as too slow.
    settings.lowSpeedSeconds = 10;
    grid::CurlFetcher fetcher(settings);
    EXPECT_THROW(fetcher.fetch(mirror("drip") + "/w.001", 0, receiver), Stopped);
    EXPECT_GT(receiver.received, 0u);
    // At a byte every half second, 100 bytes would take some 50 s, so a small count shows that the
    // transfer was left early.
    EXPECT_LT(receiver.received, 100u);
}

TEST_F(FeedCli, usage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // 64 answers a command line that is malformed; 2 answers one that is well formed but leaves
    // the program without a mirror. The last case needs feeds.ini to be absent, so it has to run
    // before the file is written below.
    const Case cases[] = {
        {{"check"}, 64, "check takes one GRID"},
        {{"pull", "--feed"}, 64, "pull: --feed needs a value"},
        {{"publish", "--expires", "0", "x"}, 64, "publish: --expires takes a whole number from 1 to 3650"},
        {{"check", grid}, 2, "No feed mirror: give --feed URL, or set Mirror1 in section [Feeds] of " +
                                 root->file("config") + "/talvo/feeds.ini"},
    };
    for (const Case& c : cases) {
        const auto result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[0];
        EXPECT_THAT(result.err, HasSubstr(c.err));
    }
    // The user's own list of mirrors, when none is given.
    std::filesystem::create_directories(root->file("config/talvo"));
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the program reads it.
    std::ofstream(root->file("config/talvo/feeds.ini")) << "[Feeds]\nMirror1=" << mirror("ok") << "\n";
    const auto result = run({"check", "--trusted-key", key, grid});
    // Removed before the checks, so that no other run in this suite finds a mirror it did not ask
    // for.
    std::filesystem::remove(root->file("config/talvo/feeds.ini"));
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Mirror " + mirror("ok") + " answered"));
}

}  // namespace

#endif
