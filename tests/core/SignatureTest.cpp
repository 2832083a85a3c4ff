#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "grid/Signature.hpp"
#include "grid/UpgradeSeries.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "support/Fixtures.hpp"
#include "support/RecordingHost.hpp"
#include "support/Signing.hpp"

namespace {

using fixtures::GridFixture;
using fixtures::KeyPair;
using fixtures::RecordingHost;
using fixtures::TempDir;
using grid::Outcome;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

std::string textOf(const std::string& path) {
    const auto bytes = fixtures::fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) {
    fixtures::writeBytes(path, {text.begin(), text.end()});
}

// A grid at version 1.00 and its next update, both at 4 nodes per degree.
struct SignedUpdate {
    TempDir dir;
    std::string grid = dir.file("grid.nc");
    std::string update = dir.file("w.001");
    KeyPair trusted = fixtures::makeKeyPair(dir.file("trusted"));
    KeyPair other = fixtures::makeKeyPair(dir.file("other"));

    SignedUpdate() {
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        GridFixture fixture;
        fixture.n = 4;
        fixture.source = "1.01";
        fixtures::writeGridFile(update, fixture);
    }
};

std::string secondLine(const std::string& text) {
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::vector<unsigned char> decoded(const std::string& base64) {
    std::vector<unsigned char> bytes(base64.size());
    std::size_t length = 0;
    sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// A signature made by one key, its key number rewritten to that of the key in pub.
std::string underId(const std::string& signature, const std::string& pub) {
    auto bytes = decoded(secondLine(signature));
    const auto key = decoded(secondLine(textOf(pub)));
    std::copy_n(key.begin() + 2, 8, bytes.begin() + 2);
    std::string base64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    base64.pop_back();
    std::string text = signature;
    return text.replace(text.find('\n') + 1, base64.size(), base64);
}

enum class Damage { None, UpdateByte, CommentByte, OtherKeyUnderTrustedId, Truncated, Garbled, Removed };

// Every way a signature can fail, signed by the real minisign where it exists.
TEST(Signature, upgradeTakesOnlyWhatATrustedKeySigned) {
    struct Row {
        const char* name;
        bool legacy;
        bool signedByOther;  // signed by a key the upgrade does not trust
        Damage damage;
        bool require;
        const char* refusal;  // nothing: applied
        const char* line;     // the text-pane line of an applied update
    };
    const Row rows[] = {
        {"prehashed", false, false, Damage::None, false, nullptr, " is signed by key ID "},
        {"legacy", true, false, Damage::None, false, nullptr, " is signed by key ID "},
        {"prehashed, required", false, false, Damage::None, true, nullptr, " is signed by key ID "},
        {"unsigned", false, false, Damage::Removed, false, nullptr, " is not signed"},
        {"unsigned, required", false, false, Damage::Removed, true, "it is not signed: there is no ", nullptr},
        {"a byte of the update", false, false, Damage::UpdateByte, false, "does not verify: the update's bytes", nullptr},
        {"a byte of the update, legacy", true, false, Damage::UpdateByte, false, "does not verify: the update's bytes",
         nullptr},
        {"a byte of the trusted comment", false, false, Damage::CommentByte, false,
         "does not verify: its trusted comment", nullptr},
        {"another key under the trusted id", false, false, Damage::OtherKeyUnderTrustedId, false,
         "does not verify: the update's bytes", nullptr},
        {"an untrusted key", false, true, Damage::None, false, "which is not a trusted key", nullptr},
        {"truncated", false, false, Damage::Truncated, false, "is no minisign signature", nullptr},
        {"garbled", false, false, Damage::Garbled, false, "is no minisign signature", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedUpdate f;
        const std::string sig = f.update + ".minisig";
        fixtures::signFile(row.signedByOther || row.damage == Damage::OtherKeyUnderTrustedId ? f.other : f.trusted,
                           f.update, row.legacy);
        if (row.damage == Damage::OtherKeyUnderTrustedId) writeText(sig, underId(textOf(sig), f.trusted.pub));
        std::string text = textOf(sig);
        switch (row.damage) {
            case Damage::UpdateByte: {
                auto bytes = fixtures::fileBytes(f.update);
                bytes[bytes.size() - 1] ^= 1;
                fixtures::writeBytes(f.update, bytes);
                break;
            }
            case Damage::CommentByte: {
                const std::size_t at = text.find("trusted comment: timestamp:") + 27;
                text[at] = text[at] == '1' ? '2' : '1';
                writeText(sig, text);
                break;
            }
            case Damage::Truncated: writeText(sig, text.substr(0, text.size() / 2)); break;
            case Damage::Garbled: text[text.find('\n') + 20] = '!'; writeText(sig, text); break;
            case Damage::Removed: std::filesystem::remove(sig); break;
            default: break;
        }

        const auto before = fixtures::fileBytes(f.grid);
        RecordingHost host;
        grid::GridRecord record;
        grid::UpgradeOptions options;
        options.trustedKeys = {f.trusted.pub};
        options.requireSignature = row.require;
        const std::vector<std::string> updates{f.update};
        const Outcome outcome = grid::upgradeSeries(host, record, f.grid, updates, {}, options);
        if (row.refusal) {
            EXPECT_EQ(outcome, Outcome::Refused);
            ASSERT_EQ(host.messages.size(), 1u);
            EXPECT_THAT(host.messages[0], StartsWith("Update not applied: "));
            EXPECT_THAT(host.messages[0], HasSubstr(row.refusal));
            EXPECT_EQ(fixtures::fileBytes(f.grid), before);
        } else {
            EXPECT_EQ(outcome, Outcome::Done);
            EXPECT_THAT(host.messages, ElementsAre());
            ASSERT_FALSE(host.lines.empty());
            EXPECT_EQ(host.lines[0], f.update + row.line + (row.line[4] == 's' ? f.trusted.id : ""));
        }
        if (fixtures::haveMinisign()) {
            const bool ours = outcome == Outcome::Done && row.line[4] == 's';
            EXPECT_EQ(fixtures::minisignVerifies(f.update, f.trusted.pub), ours);
        }
    }
}

// The dry run and --pending refuse in their plan, as the upgrade does.
TEST(Signature, everyModeRefusesBeforeAnythingIsWritten) {
    SignedUpdate f;
    fixtures::signFile(f.other, f.update);
    const auto before = fixtures::fileBytes(f.grid);
    const std::vector<std::string> updates{f.update};
    grid::UpgradeOptions options;
    options.trustedKeys = {f.trusted.pub};
    for (const auto mode : {grid::PlanMode::InOrder, grid::PlanMode::Pending}) {
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::upgradeDryRun(host, record, f.grid, updates, mode, options), Outcome::Refused);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_THAT(host.messages[0], HasSubstr("signed by key ID " + f.other.id + ", which is not a trusted key"));
    }
    RecordingHost host;
    grid::GridRecord record;
    EXPECT_EQ(grid::upgradePending(host, record, f.grid, updates, {}, options), Outcome::Refused);
    EXPECT_EQ(fixtures::fileBytes(f.grid), before);
}

// Hostile signature files: every cut of a good one, and each field made wrong.
TEST(Signature, parsesOnlyWholeSignaturesOfTheFormat) {
    SignedUpdate f;
    fixtures::signFile(f.trusted, f.update);
    const std::string good = textOf(f.update + ".minisig");
    const grid::MinisignSignature parsed = grid::parseSignature(good);
    EXPECT_TRUE(parsed.prehashed);
    EXPECT_EQ(grid::keyIdText(parsed.keyNumber), f.trusted.id);
    EXPECT_THAT(parsed.trustedComment, StartsWith("timestamp:"));

    const std::size_t line2 = good.find('\n') + 1;
    const std::size_t line3 = good.find("\ntrusted comment: ") + 1;
    const std::size_t line4 = good.find('\n', line3) + 1;
    auto with = [&](std::size_t at, std::size_t count, const std::string& text) {
        return std::string(good).replace(at, count, text);
    };
    // The algorithm id "ED" is "RUQ" in base64; "RUU" is "EE".
    const std::string bad[] = {
        with(line2, 3, "RUU"),                     // neither "Ed" nor "ED"
        with(line2, 1, ""),                        // one character short
        with(line2, 0, "A"),                       // one too many
        with(line2 + 40, 1, "*"),                  // not base64
        with(line4 + 86, 2, "AA"),                 // the global signature's padding gone
        with(0, 2, "Un"),                          // no untrusted comment
        with(line3, 1, "T"),                       // no trusted comment
        good + "one more line\n",
        "untrusted comment: x\n" + good.substr(line2, good.find('\n', line2) - line2) + "\ntrusted comment: " +
            std::string(8193, 'c') + "\n" + good.substr(line4),
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(grid::parseSignature(bad[i]), grid::SignatureFormatError);
    }
    for (std::size_t length = 0; length + 1 < good.size(); ++length) {
        SCOPED_TRACE(length);
        // Cut at the very end of the last line, it still holds everything.
        EXPECT_THROW(grid::parseSignature(good.substr(0, length)), grid::SignatureFormatError);
    }
    EXPECT_NO_THROW(grid::parseSignature(good.substr(0, good.size() - 1)));
}

TEST(Signature, trustsEveryPublicKeyInTheFolderAndEachOneNamed) {
    TempDir dir;
    const auto folder = dir.path() / "trusted-keys";
    std::filesystem::create_directory(folder);
    const KeyPair a = fixtures::makeKeyPair((folder / "a").string());
    const KeyPair b = fixtures::makeKeyPair(dir.file("b"));
    writeText((folder / "README").string(), "not a key\n");
    std::filesystem::remove(a.sec);
    const std::vector<std::string> named{b.pub};
    const auto keys = grid::readTrustedKeys(folder.string(), named);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(grid::keyIdText(keys[0].keyNumber), a.id);
    EXPECT_EQ(grid::keyIdText(keys[1].keyNumber), b.id);
    EXPECT_TRUE(grid::readTrustedKeys(dir.file("none"), {}).empty());

    // A damaged key is an error naming it, never a key that is quietly left out.
    writeText((folder / "c.pub").string(), "untrusted comment: x\nRWQAAAA\n");
    try {
        grid::readTrustedKeys(folder.string(), {});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("c.pub is no minisign public key"));
    }
    const std::vector<std::string> missing{dir.file("missing.pub")};
    EXPECT_THROW(grid::readTrustedKeys(dir.file("none"), missing), std::runtime_error);
}

// A signed update with its checksum file: one read answers both, and either may refuse.
TEST(Signature, checksumAndSignatureAreCheckedTogether) {
    SignedUpdate f;
    fixtures::signFile(f.trusted, f.update);
    grid::writeChecksumFile(f.update);
    const std::vector<std::string> named{f.trusted.pub};
    const auto keys = grid::readTrustedKeys(f.dir.file("none"), named);
    {
        const auto file = netcdf::openNamedFile(f.update);
        const grid::UpdateBytes bytes = grid::examineUpdateBytes(f.update, file.fd.get(), keys);
        EXPECT_EQ(bytes.checksum, grid::ChecksumState::Matches);
        EXPECT_EQ(bytes.signature.verified, true);
        EXPECT_EQ(bytes.signature.keyId, f.trusted.id);
    }
    writeText(f.update + ".sha256", std::string(64, '0') + "  w.001\n");
    RecordingHost host;
    grid::GridRecord record;
    grid::UpgradeOptions options;
    options.trustedKeys = named;
    const std::vector<std::string> updates{f.update};
    EXPECT_EQ(grid::upgradeSeries(host, record, f.grid, updates, {}, options), Outcome::Refused);
    EXPECT_THAT(host.messages, ElementsAre("Update not applied: its bytes do not match " + f.update + ".sha256"));
}

}  // namespace
