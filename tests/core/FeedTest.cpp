/*
 * Tests the update feed from three sides: its text format, the client that checks mirrors and
 * pulls updates, and the publisher that writes a feed for a folder. The format tests build feed
 * text with header and updateLine and give it straight to the parser. The client tests sign such
 * text with real keys, place it in an in-memory fetcher under mirror URLs, run a check or pull,
 * then look at the outcome, what the host was told, the grid's bytes and the files left on disk.
 * Within a fixture the remembered feed version, the download folder and the host's record outlive
 * a call, so table tests reset what would leak into the next case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "grid/Cancel.hpp"
#include "grid/Feed.hpp"
#include "grid/FeedClient.hpp"
#include "grid/Publish.hpp"
#include "platform/Digest.hpp"
#include "support/Fixtures.hpp"
#include "support/MemoryFetcher.hpp"
#include "support/RecordingHost.hpp"
#include "support/Signing.hpp"

namespace {

using fixtures::MemoryFetcher;
using fixtures::RecordingHost;
using fixtures::TempDir;
using grid::Outcome;
using testing::Contains;
using testing::HasSubstr;

// The string serves as a byte container: grid files hold zero bytes, and building it from the two
// iterators keeps them, where a C string would stop at the first.
std::string textOf(const std::string& path) {
    const auto bytes = fixtures::fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// The braces pass a pair of iterators, which picks the container's range constructor, so the file
// gets the exact bytes of text, with no line-end translation asked for here.
void writeText(const std::string& path, const std::string& text) {
    fixtures::writeBytes(path, {text.begin(), text.end()});
}

// Gives the hash as the feed spells it: 64 lower-case digits, the high half of each byte first. A
// byte of 0x05 becomes "05", so leading zeros are kept and the length never varies.
std::string sha256(const std::string& bytes) {
    platform::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : hash.finish()) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// The same moment as the published line in header. The two must change together, since the client
// tests set their clock relative to this one and the feed text carries the other.
const grid::FeedTime kPublished = grid::parseFeedTime("2026-12-01T00:00:00Z");
// Has the form of a hash but is not taken from any bytes here, so it suits tests that only parse.
// Feeds whose updates are to be fetched get real hashes from feedOf.
const std::string kHash(64, 'a');

std::string header(int version = 1) {
    return "talvo-feed 1\ndataset TALVO One Minute Grid\nversion " + std::to_string(version) +
           "\npublished 2026-12-01T00:00:00Z\nexpires 2027-03-01T00:00:00Z\n";
}

// Derives both versions from the number, so a line made here fits the chain by itself: number 2
// gives "update 2 1.01 1.02 100 ...". A case that needs versions off the chain has to write its
// line out by hand.
std::string updateLine(int number, const std::string& name, std::uint64_t size = 100, const std::string& hash = kHash) {
    const auto v = [](int n) { return grid::versionText(grid::updateVersion(static_cast<std::uint16_t>(n))); };
    return "update " + std::to_string(number) + " " + v(number - 1) + " " + v(number) + " " + std::to_string(size) +
           " " + hash + " " + name + "\n";
}

TEST(FeedFormat, readsWhatItWritesAndRefusesAnythingElse) {
    grid::Feed feed;
    feed.version = 7;
    feed.published = kPublished;
    // Ninety days on from 1 December is 31 for December, 31 for January and 28 for February, which
    // lands on 1 March 2027, the expiry in header.
    feed.expires = kPublished + std::chrono::days(90);
    feed.updates.push_back({1, "1.00", "1.01", 4113, kHash, "w.001"});
    // Takes the edges of what is accepted: a size of exactly 2^30, the largest allowed, and a name
    // with a dash, an underscore and digits before its number.
    feed.updates.push_back({2, "1.01", "1.02", 1u << 30, std::string(64, '0'), "w-2_b.002"});
    const std::string text = grid::feedText(feed);
    // Compares the start of the header only. The last 48 characters cover the 29 of the expiry
    // line and 19 of the 31 in the published line, so the comparison ends after "published 20" and
    // a wrong time would not show here. The expiry is checked separately after parsing.
    EXPECT_EQ(text.substr(0, header(7).size() - 48), header(7).substr(0, header(7).size() - 48));
    const grid::Feed back = grid::parseFeed(text);
    EXPECT_EQ(back.version, 7u);
    EXPECT_EQ(grid::feedTimeText(back.expires), "2027-03-01T00:00:00Z");
    ASSERT_EQ(back.updates.size(), 2u);
    EXPECT_EQ(back.updates[1].name, "w-2_b.002");
    EXPECT_EQ(back.updates[1].size, 1u << 30);

    // A valid feed of six lines. Most cases damage it or header in a single place, so that the
    // error can come from that place alone.
    const std::string good = header() + updateLine(1, "w.001");
    // The error is a part of the expected message, not the whole of it, which lets a case pin the
    // line number or the reason without repeating the rest.
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"unknown format", "talvo-feed 2" + good.substr(12), "line 1: feed format 2 is not known"},
        {"another dataset", "talvo-feed 1\ndataset Other\n" + good.substr(good.find("version")), "another dataset"},
        {"header out of order", "talvo-feed 1\nversion 1\n", "line 2: 'dataset' expected"},
        {"ends early", "talvo-feed 1\n", "ends before its 'dataset' line"},
        {"unended", good.substr(0, good.size() - 1), "unended"},
        {"a line not understood", good + "mirror http://x/\n", "line 7: 'update' expected"},
        {"a blank line", good + "\n", "line 7"},
        {"CR", header() + "update 1 1.00 1.01 100 " + kHash + " w.001\r\n", "printable ASCII"},
        {"two spaces", header() + "update 1  1.00 1.01 100 " + kHash + " w.001\n", "single spaces"},
        {"bad time", "talvo-feed 1\ndataset TALVO One Minute Grid\nversion 1\npublished 2026-12-01T00:00\n",
         "no time of the form"},
        {"no such day", header().replace(header().find("2027-03-01"), 10, "2027-02-30"), "no date and time"},
        {"expires first", header().replace(header().find("2027-03-01"), 10, "2025-03-01"), "expires before"},
        {"version not a number", header().replace(header().find("version 1"), 9, "version -1"), "no number"},
        {"listed twice", good + updateLine(1, "w.001"), "line 7: update 1 is listed twice"},
        {"skips one", good + updateLine(3, "w.003"), "update 3 does not follow update 1"},
        {"goes back", header() + updateLine(2, "w.002") + updateLine(1, "w.001"), "comes after a later one"},
        {"versions off the chain", header() + "update 2 1.00 1.02 100 " + kHash + " w.002\n",
         "goes from 1.01 to 1.02, not from 1.00 to 1.02"},
        {"past the last number", header() + updateLine(900, "w.900"), "no update number"},
        {"empty file", header() + updateLine(1, "w.001", 0), "not between 1 and"},
        {"over the size limit", header() + updateLine(1, "w.001", (std::uint64_t{1} << 30) + 1), "not between 1 and"},
        {"upper-case hash", header() + updateLine(1, "w.001", 100, std::string(64, 'A')), "64 lower-case hex"},
        {"short hash", header() + updateLine(1, "w.001", 100, std::string(63, 'a')), "64 lower-case hex"},
        {"a folder", header() + updateLine(1, "../w.001"), "'../w.001' is no plain update name"},
        {"a path", header() + updateLine(1, "a/w.001"), "no plain update name"},
        {"a Windows path", header() + updateLine(1, "a\\w.001"), "no plain update name"},
        {"a drive", header() + updateLine(1, "C:w.001"), "no plain update name"},
        {"hidden", header() + updateLine(1, ".w.001"), "no plain update name"},
        {"another number", header() + updateLine(1, "w.002"), "is not the name of update 1"},
        {"same name twice", good + updateLine(2, "w.001"), "is not the name of update 2"},
        {"seven fields", header() + "update 1 1.00 1.01 100 " + kHash + " w.001 extra\n", "seven fields"},
        {"over the cap", good + std::string(grid::kMaxFeedBytes, '#') + "\n", "longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            grid::parseFeed(c.text);
            // Reached only when no exception came, so a damaged feed that parses is a failure
            // rather than a quiet pass. An exception of another type is not caught here and fails
            // the test too.
            ADD_FAILURE() << "accepted";
        } catch (const grid::FeedFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
    }
}

// Whatever a server sends, the reader answers with its own error or a feed:
// every cut of a good feed, and every byte of it changed.
TEST(FeedFormat, sweepOfDamagedFeeds) {
    const std::string good = header(3) + updateLine(1, "w.001") + updateLine(2, "w.002");
    // Runs up to and including the full length, so the empty text and the whole feed are both
    // tried. Acceptance is allowed: what fails the sweep is an exception that is not a
    // FeedFormatError, such as an out-of-range error from a string or number conversion.
    for (std::size_t length = 0; length <= good.size(); ++length) {
        try {
            grid::parseFeed(good.substr(0, length));
        } catch (const grid::FeedFormatError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cut at " << length << ": " << e.what();
        }
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The values aim at different parts of a reader: a zero byte, the two separators, a digit,
        // a letter, a path separator and a byte outside ASCII. Some replacements give back the
        // same byte or another valid feed, so parsing without an error is fine here as well.
        for (const char c : {'\0', ' ', '\n', '9', 'z', '/', '\xff'}) {
            std::string text = good;
            text[at] = c;
            try {
                grid::parseFeed(text);
            } catch (const grid::FeedFormatError&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "byte " << at << " as " << int(c) << ": " << e.what();
            }
        }
    }
}

// A name needs a stem, a dot and exactly three digits from 001 to 899. Both ends of that range are
// tried from outside with 000 and 900, and the upper one from inside with 899.
TEST(FeedFormat, updateNames) {
    for (const char* name : {"w.001", "TALVO_grid-2.899", "a.b.010"}) EXPECT_TRUE(grid::isUpdateName(name)) << name;
    for (const char* name : {"w.000", "w.900", "w.01", "w.0001", "001", ".001", "w 1.001", "w.00a", "w/.001",
                             "w\\x.001", "w:x.001", "w.001.part", ""})
        EXPECT_FALSE(grid::isUpdateName(name)) << name;
}

// A grid at version 1.00, updates .001 and .002 for it, keys, and mirrors
// that serve what the test signs.
class FeedClient : public testing::Test {
protected:
    // Declared first because members are initialised in order of declaration: the grid path and
    // both key pairs below call dir.file in their initialisers.
    TempDir dir;
    // Shares its name with the namespace. Before a "::" only namespaces and types are looked up,
    // so grid::checkForUpdates still means the namespace inside the fixture, while a bare grid is
    // this path.
    const std::string grid = dir.file("grid.nc");
    const fixtures::KeyPair trusted = fixtures::makeKeyPair(dir.file("trusted"));
    // A valid key that SetUp does not list as trusted. Signatures made with it are genuine, so a
    // refusal shows that trust was judged and not merely the signature's form.
    const fixtures::KeyPair other = fixtures::makeKeyPair(dir.file("other"));
    std::string update1, update2;
    MemoryFetcher fetcher;
    RecordingHost host;
    grid::GridRecord record;
    grid::FeedOptions options;
    // One day after publication, well inside the feed's 90 days. Tests move it to make a feed
    // expire.
    std::chrono::system_clock::time_point now = kPublished + std::chrono::days(1);

    // Each test gets its own fixture, so applying an update in one leaves the grid of the others
    // at 1.00. The updates are made in a folder of their own and kept in memory as bytes, which
    // lets a test damage what is served without touching the source.
    void SetUp() override {
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        std::filesystem::create_directory(dir.path() / "made");
        for (int n : {1, 2}) {
            const std::string path = dir.file("made/w.00" + std::to_string(n));
            fixtures::writeGridFile(path, fixtures::feedUpdate(n));
            (n == 1 ? update1 : update2) = textOf(path);
        }
        // One mirror has no final slash and the other has one, so the client must join both forms
        // to the same kind of URL.
        options.mirrors = {"https://a.example/feed", "https://b.example/feed/"};
        options.trustedKeys = {trusted.pub};
        options.keyFolder = dir.file("no-key-folder");
        // The state folder is not created here, so the first accepted feed has to be remembered
        // where no folder exists yet.
        options.stateFile = dir.file("state/feed-versions");
        options.fetcher = &fetcher;
        // Captures the fixture and reads now at each call, so a test can change the time after
        // SetUp and the next check sees it.
        options.clock = [this] { return now; };
    }

    // Sizes and hashes come from the real update bytes, so the feed agrees with what serve puts
    // beside it. Passing 0 updates gives a header alone, which is a valid feed that lists nothing.
    std::string feedOf(int version, int updates, const std::string& bytes2 = {}) {
        std::string text = header(version);
        if (updates >= 1) text += updateLine(1, "w.001", update1.size(), sha256(update1));
        const std::string two = bytes2.empty() ? update2 : bytes2;
        if (updates >= 2) text += updateLine(2, "w.002", two.size(), sha256(two));
        return text;
    }

    // Serves text as the feed of mirror, signed by key; the updates beside it.
    void serve(const std::string& mirror, const std::string& text, const fixtures::KeyPair* key = nullptr,
               const std::string& servedText = {}) {
        // The signature is made over text in a scratch file that each call overwrites. When
        // servedText is given, it is served in place of text with that same signature, which is
        // how a feed altered after signing is made.
        const std::string path = dir.file("signing-feed.txt");
        writeText(path, text);
        fixtures::signFile(key ? *key : trusted, path);
        const std::string base = mirror.ends_with('/') ? mirror : mirror + "/";
        // Only the bytes of an entry are set. A cutAt or ignoreRange given to an earlier entry for
        // the same URL stays in force until files is cleared or the field is set again.
        fetcher.files[base + "feed.txt"].bytes = servedText.empty() ? text : servedText;
        fetcher.files[base + "feed.txt.minisig"].bytes = textOf(path + ".minisig");
        fetcher.files[base + "w.001"].bytes = update1;
        fetcher.files[base + "w.002"].bytes = update2;
    }

    // Reads the version from the file through a host and record of its own, so looking at the grid
    // adds nothing to the lines and messages that a test goes on to examine.
    std::string gridVersion() {
        grid::GridRecord r;
        RecordingHost h;
        EXPECT_EQ(grid::browseGrid(h, r, grid), Outcome::Done);
        return std::string(r.GridVersion.data());
    }

    // Searches lines and messages alike for a part of the text, so a test states what must be said
    // without fixing which of the two carries it.
    bool said(const std::string& text) const {
        for (const auto& l : host.lines)
            if (l.find(text) != std::string::npos) return true;
        for (const auto& m : host.messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(FeedClient, checkTableOfFeeds) {
    const std::string a = "https://a.example/feed";
    const std::string b = "https://b.example/feed/";
    // setUp runs when its case does, while the expected texts are built once with the table,
    // before the first case. An ASSERT that fails inside a setUp leaves only that lambda, and the
    // case still goes on to its check.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Outcome outcome;
        std::size_t missing;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"current: the feed lists nothing newer",
         [&] { serve(a, feedOf(3, 0)); }, Outcome::Done, 0,
         {"Mirror " + a + " answered: feed version 3 of 2026-12-01T00:00:00Z, signed by key ID " + trusted.id,
          grid + " is version 1.00: up to date"}},
        {"newer: two waiting",
         [&] { serve(a, feedOf(3, 2)); }, Outcome::Done, 2,
         {"Update w.001: 1.00 to 1.01, ", "Update w.002: 1.01 to 1.02, ", "2 updates waiting"}},
        {"the first mirror fails, the second answers",
         [&] { serve(b, feedOf(3, 1)); }, Outcome::Done, 1,
         {"Mirror " + a + " failed: the server answered HTTP 404", "Mirror " + b + " answered"}},
        {"older: a mirror behind, the next current",
         [&] {
             // The first check records version 5 for this grid and key. Then the mirror at version
             // 4 is passed over, and the second at version 5 is taken, because a version equal to
             // the remembered one is still current.
             serve(a, feedOf(5, 1));
             ASSERT_EQ(grid::checkForUpdates(host, record, grid, options).outcome, Outcome::Done);
             serve(a, feedOf(4, 2));
             serve(b, feedOf(5, 1));
         },
         Outcome::Done, 1,
         {"Mirror " + a + " is behind: its feed is version 4, older than version 5 accepted before",
          "Mirror " + b + " answered: feed version 5"}},
        {"all behind",
         [&] {
             serve(a, feedOf(5, 1));
             // With 5 remembered, the mirrors now offer 4 and 2. Signature and dates are sound on
             // both, so the refusal rests on their age alone.
             ASSERT_EQ(grid::checkForUpdates(host, record, grid, options).outcome, Outcome::Done);
             serve(a, feedOf(4, 2));
             serve(b, feedOf(2, 2));
         },
         Outcome::Refused, 0, {"No mirror has a current feed: none is as new as version 5 accepted before"}},
        {"expired",
         [&] {
             serve(a, feedOf(3, 1));
             // The feed expires 90 days after kPublished, so day 91 is past it. The feed is
             // otherwise good, which leaves expiry as the one reason to refuse.
             now = kPublished + std::chrono::days(91);
         },
         Outcome::Refused, 0,
         {"Mirror " + a + " refused: its feed expired on 2027-03-01T00:00:00Z",
          "No mirror has a sound feed signed by a trusted key"}},
        {"untrusted key", [&] { serve(a, feedOf(3, 1), &other); }, Outcome::Refused, 0,
         {"refused: its feed does not verify: signed by key ID " + other.id + ", which is not a trusted key"}},
        {"a tampered line",
         [&] {
             std::string tampered = feedOf(3, 1);
             // Raises the version from 3 to 9 without changing the length, a change that would
             // still parse. The signature over the original text is what has to catch it.
             tampered.replace(tampered.find("version 3"), 9, "version 9");
             serve(a, feedOf(3, 1), nullptr, tampered);
         },
         Outcome::Refused, 0, {"refused: its feed does not verify: its bytes are not the ones signed"}},
        {"unsigned",
         [&] {
             serve(a, feedOf(3, 1));
             // This mirror's URL has no final slash, so the key needs one added to match the entry
             // made by serve.
             fetcher.files.erase(a + "/feed.txt.minisig");
         },
         Outcome::Refused, 0, {"refused: its feed is not signed: feed.txt.minisig: the server answered HTTP 404"}},
        {"over the cap, however well signed",
         [&] { serve(a, feedOf(3, 1) + std::string(grid::kMaxFeedBytes, 'x')); }, Outcome::Refused, 0,
         {"failed: feed.txt is longer than 65536 bytes"}},
        {"duplicates, signed",
         [&] { serve(a, feedOf(3, 1) + updateLine(1, "w.001")); }, Outcome::Refused, 0,
         {"refused: its feed is no feed of this program: line 7: update 1 is listed twice"}},
        {"a gap before the grid's next update",
         [&] { serve(a, header(3) + updateLine(2, "w.002", update2.size(), sha256(update2))); }, Outcome::Refused, 0,
         {"The feed lists no update that follows version 1.00"}},
    };
    // A check only reports. Taken before the table, these bytes must still match after every case,
    // whether it ended in Done or Refused.
    const std::vector<char> before = fixtures::fileBytes(grid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fetcher.files.clear();
        host = RecordingHost();
        now = kPublished + std::chrono::days(1);
        // Without this, version 5 remembered by the "older" case would make the version 3 feeds of
        // later cases look behind, and they would be refused for the wrong reason. It comes before
        // setUp because some setUps record a version on purpose.
        std::filesystem::remove_all(dir.path() / "state");
        c.setUp();
        const grid::FeedCheck check = grid::checkForUpdates(host, record, grid, options);
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.missing.size(), c.missing);
        for (const std::string& text : c.said) EXPECT_TRUE(said(text)) << "not said: " << text;
        EXPECT_EQ(fixtures::fileBytes(grid), before);
        EXPECT_FALSE(std::filesystem::exists(grid::downloadFolder(grid)));
    }
}

TEST_F(FeedClient, rememberedVersionIsPerKeyAndGrid) {
    serve("https://a.example/feed", feedOf(5, 0));
    ASSERT_EQ(grid::checkForUpdates(host, record, grid, options).outcome, Outcome::Done);
    // The remembered version is filed under the canonical path. The plain one may differ, for
    // example when the temporary folder is reached through a link, and a lookup by it would find
    // nothing.
    const std::string canonical = std::filesystem::weakly_canonical(grid).string();
    EXPECT_EQ(grid::rememberedFeedVersion(options.stateFile, trusted.id, canonical), 5u);
    // An unknown key or grid gives no value rather than 0, so "never seen" stays distinct from a
    // version.
    EXPECT_EQ(grid::rememberedFeedVersion(options.stateFile, other.id, canonical), std::nullopt);
    EXPECT_EQ(grid::rememberedFeedVersion(options.stateFile, trusted.id, canonical + "x"), std::nullopt);
    // Another key's older feed is no rollback of this key's.
    serve("https://a.example/feed", feedOf(2, 0), &other);
    options.trustedKeys.push_back(other.pub);
    EXPECT_EQ(grid::checkForUpdates(host, record, grid, options).outcome, Outcome::Done);
    // Accepting version 2 from the other key must leave this key's 5 alone. If one number were
    // kept for both, the newer feed's protection against going back would be lost or the other
    // key's feed refused.
    EXPECT_EQ(grid::rememberedFeedVersion(options.stateFile, trusted.id, canonical), 5u);
    EXPECT_EQ(grid::rememberedFeedVersion(options.stateFile, other.id, canonical), 2u);
}

TEST_F(FeedClient, pullFetchesChecksAndApplies) {
    serve("https://a.example/feed", feedOf(3, 2));
    ASSERT_EQ(grid::pullUpdates(host, record, grid, options), Outcome::Done);
    // Both updates were applied in turn, from 1.00 through 1.01 to 1.02, in a single pull.
    EXPECT_EQ(gridVersion(), "1.02");
    const std::string folder = grid::downloadFolder(grid);
    EXPECT_EQ(textOf(folder + "/w.002"), update2);
    // A finished download stands under its plain name only. A .part left beside it would read as a
    // transfer still to be resumed.
    EXPECT_FALSE(std::filesystem::exists(folder + "/w.002.part"));
    EXPECT_TRUE(said("Fetching https://a.example/feed/w.002: "));
    // A second pull finds nothing to do and fetches nothing but the feed.
    fetcher.asked.clear();
    // The host is replaced so that "up to date" can only come from the second pull.
    host = RecordingHost();
    ASSERT_EQ(grid::pullUpdates(host, record, grid, options), Outcome::Done);
    EXPECT_TRUE(said("up to date"));
    // The two requests are the feed and its signature. Downloading an update again, or asking for
    // an update's signature, would raise the count.
    EXPECT_EQ(fetcher.asked.size(), 2u);
}

TEST_F(FeedClient, dryRunFetchesOnlyTheFeed) {
    serve("https://a.example/feed", feedOf(3, 2));
    options.dryRun = true;
    const std::vector<char> before = fixtures::fileBytes(grid);
    ASSERT_EQ(grid::pullUpdates(host, record, grid, options), Outcome::Done);
    // Two again, the feed and its signature: a dry run still has to verify the feed before it can
    // say what a pull would fetch.
    EXPECT_EQ(fetcher.asked.size(), 2u);
    EXPECT_TRUE(said("A pull would fetch them from https://a.example/feed into " + grid::downloadFolder(grid)));
    EXPECT_EQ(fixtures::fileBytes(grid), before);
    EXPECT_FALSE(std::filesystem::exists(grid::downloadFolder(grid)));
}

TEST_F(FeedClient, pullRefusesBadBytesAndKeepsOnlyResumableParts) {
    const std::string a = "https://a.example/feed/";
    const std::string b = "https://b.example/feed/";
    // The check on this path tells apart bytes worth resuming from bytes known to be wrong. A
    // transfer cut short is kept, since its start may be good; one that is too long or has the
    // wrong hash is removed, or a later pull would build on it.
    const std::string part = grid::downloadFolder(grid) + "/w.001.part";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Outcome outcome;
        bool partKept;
        std::string said;
    };
    const Case cases[] = {
        {"bytes differ from the feed's",
         [&] {
             serve(a, feedOf(3, 1));
             // Flips one bit and leaves the length as it was, so the size check passes and only
             // the hash can tell.
             fetcher.files[a + "w.001"].bytes[300] ^= 1;
         },
         Outcome::Refused, false, "Fetching " + a + "w.001 refused: its bytes are not the ones the feed gives"},
        {"longer than its size",
         [&] {
             serve(a, feedOf(3, 1));
             fetcher.files[a + "w.001"].bytes += "more";
         },
         Outcome::Refused, false, "refused: the mirror sends more than the " + std::to_string(update1.size())},
        {"cut short: kept to resume",
         [&] {
             serve(a, feedOf(3, 1));
             // The transfer breaks off after 2500 bytes. The second mirror serves nothing in this
             // case, so the pull ends refused with those bytes kept.
             fetcher.files[a + "w.001"].cutAt = 2500;
         },
         Outcome::Refused, true, "failed: transfer closed with bytes remaining (2500 of "},
        {"tampered on one mirror, sound on the other",
         [&] {
             serve(a, feedOf(3, 1));
             serve(b, feedOf(3, 1));
             fetcher.files[a + "w.001"].bytes[300] ^= 1;
         },
         Outcome::Done, false, "Fetching " + b + "w.001: "},
    };
    const std::vector<char> before = fixtures::fileBytes(grid);
    // The first three cases leave the grid at 1.00, which the next case relies on. The last
    // applies the update, so a case added after it would find the grid up to date. The remembered
    // version is not reset, but all cases serve version 3 and an equal version is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fetcher.files.clear();
        host = RecordingHost();
        // Clears the .part kept by the "cut short" case, which the case after it would otherwise
        // resume.
        std::filesystem::remove_all(grid::downloadFolder(grid));
        c.setUp();
        EXPECT_EQ(grid::pullUpdates(host, record, grid, options), c.outcome);
        EXPECT_TRUE(said(c.said)) << "not said: " << c.said;
        EXPECT_EQ(std::filesystem::exists(part), c.partKept);
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(fixtures::fileBytes(grid), before);
            // A refused update must not appear under its final name, where it would pass for a
            // finished download.
            EXPECT_FALSE(std::filesystem::exists(grid::downloadFolder(grid) + "/w.001"));
        }
        if (c.partKept) {
            // The kept part is exactly the start of the update, with nothing lost or added at the
            // break, which is what makes a later resume from its length possible.
            EXPECT_EQ(textOf(part), update1.substr(0, 2500));
        }
    }
}

// A cancel during the check ends it at the transfer under way, with nothing
// remembered: the window's Cancel while a mirror is slow to answer.
TEST_F(FeedClient, cancelEndsTheCheck) {
    serve("https://a.example/feed", feedOf(3, 1));
    host.cancelled = true;
    try {
        grid::checkForUpdates(host, record, grid, options);
        ADD_FAILURE() << "not cancelled";
    } catch (const grid::Cancelled& e) {
        // The message names the feed itself, the first thing fetched, so the cancel took effect in
        // that transfer and not after it.
        EXPECT_STREQ(e.what(), "Check cancelled while https://a.example/feed/feed.txt was being fetched");
    }
    EXPECT_FALSE(std::filesystem::exists(options.stateFile));
}

// An update's own signature comes with it when the mirror has one, and the
// plan judges it as it judges any: said when sound, refused when not.
TEST_F(FeedClient, pullFetchesEachUpdatesSignature) {
    const std::string a = "https://a.example/feed/";
    const std::string made = dir.file("made/w.001");
    fixtures::signFile(other, made);
    // Read before the file is signed again, because both signatures go to the same .minisig path.
    // Both cover the same bytes, so they differ in the key alone.
    const std::string byOther = textOf(made + ".minisig");
    fixtures::signFile(trusted, made);
    const std::string byTrusted = textOf(made + ".minisig");
    const std::string refused = "Update not applied: ";
    struct Case {
        const char* name;
        std::optional<std::string> signature;  // served as w.001.minisig
        Outcome outcome;
        std::string before, after;  // what is said before and after the fetched update's path
    };
    // An update with no signature is still applied, as the signed feed already gives its hash. One
    // with a bad signature is refused, even though its bytes match the feed. A signature file over
    // the cap counts as not there, so that case ends like the unsigned one.
    const Case cases[] = {
        {"signed by a trusted key", byTrusted, Outcome::Done, "", " is signed by key ID " + trusted.id},
        {"none on the mirror", std::nullopt, Outcome::Done, "", " is not signed"},
        {"signed by another key", byOther, Outcome::Refused, refused, ".minisig is signed by key ID " + other.id},
        {"damaged", std::string("untrusted comment: x\nnot base64\n"), Outcome::Refused, refused,
         ".minisig is no minisign signature"},
        {"over the cap: not taken", byTrusted + std::string(16 * 1024, 'x'), Outcome::Done, "", " is not signed"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh grid for each case, since an applied update would leave nothing to pull for the
        // next. The download folder follows from the grid's path, so files fetched for one case
        // are not found by another.
        const std::string target = dir.file("signed" + std::to_string(++number) + ".nc");
        fixtures::writeGridFile(target, fixtures::globalGrid(4));
        const std::vector<char> before = fixtures::fileBytes(target);
        fetcher.files.clear();
        host = RecordingHost();
        serve(a, feedOf(3, 1));
        // serve adds no signature for the updates, so a case without one leaves the URL unknown to
        // the fetcher.
        if (c.signature) fetcher.files[a + "w.001.minisig"].bytes = *c.signature;
        EXPECT_EQ(grid::pullUpdates(host, record, target, options), c.outcome);
        const std::string text = c.before + grid::downloadFolder(target) + "/w.001" + c.after;
        EXPECT_TRUE(said(text)) << "not said: " << text;
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(fixtures::fileBytes(target), before);
        }
    }
}

TEST_F(FeedClient, pullResumesAPartialFile) {
    const std::string a = "https://a.example/feed/";
    // With a single mirror, the resumed transfer has to succeed there and cannot be rescued by
    // another.
    options.mirrors = {a};
    for (const bool ignoreRange : {false, true}) {
        SCOPED_TRACE(ignoreRange ? "the server ignores the range" : "the server sends the range");
        const std::string target = dir.file(ignoreRange ? "ignored.nc" : "ranged.nc");
        fixtures::writeGridFile(target, fixtures::globalGrid(4));
        std::filesystem::create_directory(grid::downloadFolder(target));
        // What an earlier run kept, with a wrong byte past the resume point
        // for the server that ignores the range to overwrite.
        std::string kept = update1.substr(0, ignoreRange ? 2600 : 2500);
        // Byte 2550 lies within the 2600 kept. The server starts again from the beginning, so the
        // client must write over what it has; appending, or skipping the first 2600 bytes, would
        // leave the wrong byte in place.
        if (ignoreRange) kept[2550] ^= 1;
        writeText(grid::downloadFolder(target) + "/w.001.part", kept);
        serve(a, feedOf(3, 1));
        fetcher.files[a + "w.001"].ignoreRange = ignoreRange;
        fetcher.asked.clear();
        ASSERT_EQ(grid::pullUpdates(host, record, target, options), Outcome::Done);
        // Each request is recorded with the offset it asks for: 2500 in the first round and 2600
        // in the second. The client asks to resume both times and learns only from the answer
        // whether the server did.
        EXPECT_THAT(fetcher.asked, Contains(std::make_pair(a + "w.001", std::uint64_t{kept.size()})));
        // Equal bytes in both rounds: the joined pieces in the first and the complete resend in
        // the second.
        EXPECT_EQ(textOf(grid::downloadFolder(target) + "/w.001"), update1);
    }
}

TEST(Publish, writesTheFeedOfTheUpdatesInTheFolder) {
    TempDir dir;
    // Indexed by update number, so element 0 stays empty.
    std::string bytes[3];
    for (int n : {1, 2}) {
        fixtures::GridFixture fixture;
        fixture.n = 4;
        fixture.source = n == 1 ? "1.01" : "1.02";
        fixtures::writeGridFile(dir.file("w.00" + std::to_string(n)), fixture);
        bytes[n] = textOf(dir.file("w.00" + std::to_string(n)));
    }
    writeText(dir.file("notes.txt"), "not an update");
    grid::PublishOptions options;
    // A second and a half past midnight. The feed's times hold whole seconds, so the expected text
    // has 00:00:01, the fraction dropped and not rounded up.
    options.clock = [] { return kPublished + std::chrono::milliseconds(1500); };
    RecordingHost host;
    ASSERT_EQ(grid::publishFeed(host, dir.path().string(), options), Outcome::Done);
    const std::string text = textOf(dir.file("feed.txt"));
    // Compared whole, which also shows that notes.txt was passed over, that a folder without a
    // feed starts at version 1, and that the default expiry is 90 days after publication.
    EXPECT_EQ(text, "talvo-feed 1\ndataset TALVO One Minute Grid\nversion 1\npublished 2026-12-01T00:00:01Z\n"
                    "expires 2027-03-01T00:00:01Z\n" +
                        updateLine(1, "w.001", bytes[1].size(), sha256(bytes[1])) +
                        updateLine(2, "w.002", bytes[2].size(), sha256(bytes[2])));
    // Signing needs the minisign tool, so this part is skipped where it is not installed. The
    // publishing tests around it do not depend on it.
    if (fixtures::haveMinisign()) {
        // What maintainers do next, and what a client then reads.
        const fixtures::KeyPair key = fixtures::makeKeyPair(dir.file("key"));
        fixtures::signFile(key, dir.file("feed.txt"));
        const std::vector<grid::PublicKey> keys = grid::readTrustedKeys(dir.file("none"), std::vector{key.pub});
        std::string failure;
        // Gives a null pointer when no key verifies the text, with the reason in failure, which is
        // printed if the test fails.
        EXPECT_NE(grid::verifyBytes(text, textOf(dir.file("feed.txt.minisig")), keys, failure), nullptr) << failure;
    }

    // The version goes up by one, or to what is given, never down.
    options.expiresDays = 1;
    ASSERT_EQ(grid::publishFeed(host, dir.path().string(), options), Outcome::Done);
    EXPECT_EQ(grid::parseFeed(textOf(dir.file("feed.txt"))).version, 2u);
    // Equal to the version just written, so it is refused: clients could not tell two different
    // feeds with one number apart.
    options.version = 2;
    EXPECT_EQ(grid::publishFeed(host, dir.path().string(), options), Outcome::Refused);
    EXPECT_THAT(host.messages, Contains(HasSubstr("Feed version 2 is not above version 2 of")));
    options.version = 10;
    ASSERT_EQ(grid::publishFeed(host, dir.path().string(), options), Outcome::Done);
    EXPECT_EQ(grid::parseFeed(textOf(dir.file("feed.txt"))).version, 10u);

    // An update whose version is not the one its name stands for, and a gap.
    const std::string feedBefore = textOf(dir.file("feed.txt"));
    std::filesystem::copy_file(dir.file("w.002"), dir.file("w.003"));
    // A version of 10 left in place would not be above the 10 already published and could be
    // refused for that. Without it the publisher counts on by itself, so the refusal concerns the
    // update.
    options.version.reset();
    EXPECT_EQ(grid::publishFeed(host, dir.path().string(), options), Outcome::Refused);
    EXPECT_THAT(host.messages.back(), HasSubstr("w.003 is not update 3: it is an update of version 1.02"));
    std::filesystem::remove(dir.file("w.003"));
    std::filesystem::remove(dir.file("w.002"));
    fixtures::GridFixture fixture;
    fixture.n = 4;
    fixture.source = "1.03";
    fixtures::writeGridFile(dir.file("w.003"), fixture);
    EXPECT_EQ(grid::publishFeed(host, dir.path().string(), options), Outcome::Refused);
    EXPECT_THAT(host.messages.back(), HasSubstr("make no feed: line 7: update 3 does not follow update 1"));
    // Neither refusal touched the published feed, so a failed run leaves the last good one in
    // place.
    EXPECT_EQ(textOf(dir.file("feed.txt")), feedBefore);
}

}  // namespace
