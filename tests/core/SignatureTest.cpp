/*
 * Checks how an update's minisign signature decides whether an upgrade goes ahead. The upgrade
 * tests build a grid, an update and two key pairs in a temporary folder, sign the update, and look
 * at the outcome, the messages and the grid's bytes. Other tests call the key reading, signature
 * parsing and Ed25519 steps directly, and compare the verdicts with libsodium, or with the
 * minisign tool where it is present. A signature lives beside its update under the same name plus
 * .minisig, so signing again or writing that path replaces the one before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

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

// Built from a byte range and not from a C string, so a NUL in the file stays in the text; several
// rows below depend on that.
std::string textOf(const std::string& path) {
    const auto bytes = fixtures::fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) {
    fixtures::writeBytes(path, {text.begin(), text.end()});
}

// A grid at version 1.00 and its next update, both at 4 nodes per degree.
struct SignedUpdate {
    // Must stay the first member: the others are initialized after it and ask it for their paths,
    // and at destruction it goes last.
    TempDir dir;
    std::string grid = dir.file("grid.nc");
    std::string update = dir.file("w.001");
    KeyPair trusted = fixtures::makeKeyPair(dir.file("trusted"));
    // A sound key pair that the tests never list as trusted, so its signatures are valid but must
    // not count.
    KeyPair other = fixtures::makeKeyPair(dir.file("other"));

    SignedUpdate() {
        fixtures::writeGridFile(grid, fixtures::globalGrid(4));
        GridFixture fixture;
        fixture.n = 4;
        fixture.source = "1.01";
        fixtures::writeGridFile(update, fixture);
    }
};

// With no second '\n' the count passed to substr is larger than the rest of the text, and the line
// runs to the end.
std::string secondLine(const std::string& text) {
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::vector<unsigned char> decoded(const std::string& base64) {
    // Base64 holds 3 bytes in 4 characters, so a buffer as long as the text is always large
    // enough; the resize below cuts it to the decoded length.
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
    // In a signature line and in a public key line alike, two algorithm bytes come first and the 8
    // bytes of the key number follow, hence the same offset on both sides. The signature proper
    // stays as the other key made it, so the lookup by number finds the trusted key and only the
    // verification can fail.
    std::copy_n(key.begin() + 2, 8, bytes.begin() + 2);
    // The macro counts a terminating NUL, which sodium_bin2base64 writes and pop_back drops again:
    // 74 bytes give 100 characters and a buffer of 101.
    std::string base64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    base64.pop_back();
    std::string text = signature;
    // The new base64 is as long as the old, so the replacement covers exactly the second line and
    // leaves its '\n' and the later lines alone.
    return text.replace(text.find('\n') + 1, base64.size(), base64);
}

// What is done to the update or its signature once it is signed. OtherKeyUnderTrustedId also
// changes who signs.
enum class Damage { None, UpdateByte, CommentByte, OtherKeyUnderTrustedId, Truncated, Garbled, Removed };

// Every way a signature can fail, signed by the real minisign where it exists.
TEST(Signature, upgradeTakesOnlyWhatATrustedKeySigned) {
    struct Row {
        const char* name;
        bool legacy;
        bool signedByOther;  // signed by a key the upgrade does not trust
        Damage damage;
        bool require;
        // Each row sets exactly one of refusal and line; line is read only where refusal is null.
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
        // Built anew for each row, because an applied update changes the grid and the damage
        // changes the signed files.
        SignedUpdate f;
        const std::string sig = f.update + ".minisig";
        // The other key signs in two cases: openly, where its number is unknown to the upgrade,
        // and under the trusted key's number, which is written over its own just below.
        fixtures::signFile(row.signedByOther || row.damage == Damage::OtherKeyUnderTrustedId ? f.other : f.trusted,
                           f.update, row.legacy);
        if (row.damage == Damage::OtherKeyUnderTrustedId) writeText(sig, underId(textOf(sig), f.trusted.pub));
        std::string text = textOf(sig);
        switch (row.damage) {
            case Damage::UpdateByte: {
                auto bytes = fixtures::fileBytes(f.update);
                // Flipping one bit of the last byte keeps the file's length and its front as they
                // were, so it is left to the signature to notice.
                bytes[bytes.size() - 1] ^= 1;
                fixtures::writeBytes(f.update, bytes);
                break;
            }
            case Damage::CommentByte: {
                // The search text goes on to "timestamp:" because "trusted comment:" alone would
                // also match inside "untrusted comment:" on the first line. It is 27 characters
                // long, so the index is that of the timestamp's first digit, which is then swapped
                // for a different digit.
                const std::size_t at = text.find("trusted comment: timestamp:") + 27;
                text[at] = text[at] == '1' ? '2' : '1';
                writeText(sig, text);
                break;
            }
            case Damage::Truncated: writeText(sig, text.substr(0, text.size() / 2)); break;
            // '!' is outside the base64 alphabet, so the second line no longer decodes although
            // its length is unchanged.
            case Damage::Garbled: text[text.find('\n') + 20] = '!'; writeText(sig, text); break;
            case Damage::Removed: std::filesystem::remove(sig); break;
            default: break;
        }

        // Taken before the upgrade, so that a refusal can be shown to have left every byte of the
        // grid in place.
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
            // The line about the signature has to come before any other output. The fifth
            // character tells the two texts apart: " is signed by key ID " has 's' there and the
            // key's ID follows, while " is not signed" has 'n' and nothing follows.
            EXPECT_EQ(host.lines[0], f.update + row.line + (row.line[4] == 's' ? f.trusted.id : ""));
        }
        if (fixtures::haveMinisign()) {
            // An applied update is not always a signed one: without requireSignature an unsigned
            // update goes through, and minisign must still refuse it. So the tool is expected to
            // agree only where the upgrade reported a key.
            const bool ours = outcome == Outcome::Done && row.line[4] == 's';
            EXPECT_EQ(fixtures::minisignVerifies(f.update, f.trusted.pub), ours);
        }
    }
}

// The dry run and --pending refuse in their plan, as the upgrade does.
TEST(Signature, everyModeRefusesBeforeAnythingIsWritten) {
    SignedUpdate f;
    // The signature itself is sound; the refusal can come only from the key not being among the
    // trusted ones.
    fixtures::signFile(f.other, f.update);
    const auto before = fixtures::fileBytes(f.grid);
    const std::vector<std::string> updates{f.update};
    grid::UpgradeOptions options;
    options.trustedKeys = {f.trusted.pub};
    for (const auto mode : {grid::PlanMode::InOrder, grid::PlanMode::Pending}) {
        // A new host for each mode, so that the count of one message below holds for that mode
        // alone.
        RecordingHost host;
        grid::GridRecord record;
        EXPECT_EQ(grid::upgradeDryRun(host, record, f.grid, updates, mode, options), Outcome::Refused);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_THAT(host.messages[0], HasSubstr("signed by key ID " + f.other.id + ", which is not a trusted key"));
    }
    RecordingHost host;
    grid::GridRecord record;
    EXPECT_EQ(grid::upgradePending(host, record, f.grid, updates, {}, options), Outcome::Refused);
    // One comparison at the end covers both dry runs and the pending upgrade, as none of them may
    // write to the grid.
    EXPECT_EQ(fixtures::fileBytes(f.grid), before);
}

// Each line of text, without its '\n' (a last line without one counts).
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are kept: "a\n\n" gives "a" and "", while "a\n" gives "a" alone and an empty
    // text gives no lines.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets a '\n', the last one too, so splitting and joining gives back the same text
    // only if that text ended with one.
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The same bytes in base64 with the unused low bit of the last character set.
std::string nonCanonical(std::string base64) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Needs padded input: the character before the first '=' is the one with spare bits, two of
    // them before "=" and four before "==". Encoders leave these at zero, so setting the lowest
    // changes the character but not the decoded bytes, for example 'A' (0) to 'B' (1).
    const std::size_t at = base64.find_first_of('=') - 1;
    base64[at] = kAlphabet[kAlphabet.find(base64[at]) | 1];
    return base64;
}

// Signature and key files made wrong in each way minisign -V was seen to take
// or refuse; where the tool is here, its own verdict on each file too.
TEST(Signature, acceptsTheSignaturesAndKeysThatMinisignAccepts) {
    SignedUpdate f;
    const std::string sig = f.update + ".minisig";
    fixtures::signFile(f.trusted, f.update);
    const std::string good = textOf(sig), goodPub = textOf(f.trusted.pub);
    const auto lines = splitLines(good), pubLines = splitLines(goodPub);
    // The rows address the lines by index: 0 the untrusted comment, 1 the signature, 2 the trusted
    // comment, 3 the global signature over the signature and that comment.
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(nonCanonical(lines[1]).size(), lines[1].size());
    // Takes the lines by value, so each row starts from the good ones whatever another row
    // changed.
    auto withLine = [](std::vector<std::string> v, std::size_t i, const std::string& line) {
        v[i] = line;
        return joinLines(v);
    };
    // 19 bytes long, which is the 19 taken off in the rows: their limit of 1022 bytes is for the
    // whole line, prefix included.
    const std::string untrusted = "untrusted comment: ";
    struct Row {
        const char* name;
        std::string sig;
        std::string pub;
        bool accepted;
    };
    // Some rows make sense only in pairs. An untrusted comment of 1022 bytes passes but fails with
    // a CR added, so the CR counts towards the limit. A key file's first line of 1023 bytes fails,
    // yet 1023 bytes with the key straight after them pass: this is what reading at most 1023
    // bytes at a time gives, where the rest of the first line, an empty one or the key, is taken
    // for the second.
    std::vector<Row> rows = {
        {"as made", good, goodPub, true},
        {"no last line end", good.substr(0, good.size() - 1), goodPub, true},
        {"a CR after the last line", withLine(lines, 3, lines[3] + "\r"), goodPub, true},
        {"every line CRLF", joinLines({lines[0] + "\r", lines[1] + "\r", lines[2] + "\r", lines[3] + "\r"}), goodPub, true},
        {"a fifth line", good + "one more line\n", goodPub, true},
        {"blank lines after", good + "\n\n", goodPub, true},
        {"untrusted comment of 1022 bytes", withLine(lines, 0, untrusted + std::string(1022 - 19, 'x')), goodPub, true},
        {"untrusted comment of 1023 bytes", withLine(lines, 0, untrusted + std::string(1023 - 19, 'x')), goodPub, false},
        {"untrusted comment of 1022 bytes and a CR", withLine(lines, 0, untrusted + std::string(1022 - 19, 'x') + "\r"),
         goodPub, false},
        {"untrusted comment, nothing after its prefix", withLine(lines, 0, untrusted), goodPub, true},
        {"untrusted comment without its space", withLine(lines, 0, "untrusted comment:"), goodPub, false},
        {"untrusted comment with a NUL", withLine(lines, 0, untrusted + std::string("a\0b", 3)), goodPub, false},
        {"untrusted comment with a CR", withLine(lines, 0, untrusted + "a\rb"), goodPub, true},
        {"no untrusted comment", withLine(lines, 0, "comment: x"), goodPub, false},
        {"signature with a blank before", withLine(lines, 1, " " + lines[1]), goodPub, false},
        {"signature with a blank after", withLine(lines, 1, lines[1] + " "), goodPub, false},
        {"signature with two CRs", withLine(lines, 1, lines[1] + "\r\r"), goodPub, false},
        {"signature with a CR inside", withLine(lines, 1, lines[1].substr(0, 50) + "\r" + lines[1].substr(50)), goodPub,
         false},
        {"signature with a NUL after", withLine(lines, 1, lines[1] + std::string(1, '\0')), goodPub, false},
        {"signature's unused bits set", withLine(lines, 1, nonCanonical(lines[1])), goodPub, true},
        {"signature without padding", withLine(lines, 1, lines[1].substr(0, lines[1].size() - 1)), goodPub, false},
        {"signature of another algorithm", withLine(lines, 1, "RUU" + lines[1].substr(3)), goodPub, false},
        {"signature not base64", withLine(lines, 1, lines[1].substr(0, 40) + "*" + lines[1].substr(41)), goodPub,
         false},
        {"trusted comment, more after a CR", withLine(lines, 2, lines[2] + "\rnot signed"), goodPub, true},
        {"trusted comment with a CR inside", withLine(lines, 2, lines[2].substr(0, 25) + "\r" + lines[2].substr(25)),
         goodPub, false},
        {"trusted comment with a NUL after", withLine(lines, 2, lines[2] + std::string(1, '\0')), goodPub, false},
        {"trusted comment with a byte changed", withLine(lines, 2, lines[2] + "x"), goodPub, false},
        {"no trusted comment", withLine(lines, 2, "Trusted comment: " + lines[2].substr(17)), goodPub, false},
        {"a blank line before the trusted comment", joinLines({lines[0], lines[1], "", lines[2], lines[3]}), goodPub,
         false},
        {"global signature with four CRs", withLine(lines, 3, lines[3] + "\r\r\r\r"), goodPub, true},
        {"global signature with a NUL after", good.substr(0, good.size() - 1) + std::string(1, '\0'), goodPub, true},
        {"global signature with a blank after", withLine(lines, 3, lines[3] + " "), goodPub, false},
        {"global signature without padding", withLine(lines, 3, lines[3].substr(0, lines[3].size() - 2)), goodPub,
         false},
        {"global signature's unused bits set", withLine(lines, 3, nonCanonical(lines[3])), goodPub, true},
        {"no global signature", joinLines({lines[0], lines[1], lines[2]}), goodPub, false},
        {"two lines", joinLines({lines[0], lines[1]}), goodPub, false},
        {"empty", "", goodPub, false},
        // The public key file.
        {"key: no last line end", good, goodPub.substr(0, goodPub.size() - 1), true},
        {"key: any first line", good, joinLines({"my key", pubLines[1]}), true},
        {"key: an empty first line", good, joinLines({"", pubLines[1]}), true},
        {"key: a third line", good, goodPub + "more\n", true},
        {"key: CRLF", good, joinLines({pubLines[0] + "\r", pubLines[1] + "\r"}), true},
        {"key: three CRs", good, joinLines({pubLines[0], pubLines[1] + "\r\r\r"}), true},
        {"key: a CR inside", good, joinLines({pubLines[0], pubLines[1].substr(0, 20) + "\r" + pubLines[1].substr(20)}),
         false},
        {"key: a blank after", good, joinLines({pubLines[0], pubLines[1] + " "}), false},
        {"key: only the key line", good, joinLines({pubLines[1]}), false},
        {"key: comment of 1022 bytes", good, joinLines({std::string(1022, 'c'), pubLines[1]}), true},
        {"key: comment of 1023 bytes", good, joinLines({std::string(1023, 'c'), pubLines[1]}), false},
        {"key: 1023 bytes and the key on one line", good, std::string(1023, 'c') + pubLines[1] + "\n", true},
        {"key: empty", good, "", false},
    };
    // Trusted comments at minisign's limit and past it, signed here.
    for (const std::size_t length : {std::size_t{8173}, std::size_t{8174}}) {
        // Overwrites the update's .minisig, so its text is copied into a row at once; the first
        // signature lives on in good.
        fixtures::signFileWithComment(f.trusted, f.update, std::string(length, 'c'));
        rows.push_back({length == 8173 ? "trusted comment of 8173 bytes" : "trusted comment of 8174 bytes",
                        textOf(sig), goodPub, length == 8173});
    }
    // Here the signed comment itself contains the CR. Reading stops at the CR, so the global
    // signature is checked against a shorter comment than was signed and fails. In the row
    // "trusted comment, more after a CR" the extra text was added after signing, and that one
    // passes.
    fixtures::signFileWithComment(f.trusted, f.update, "signed\rnot signed");
    rows.push_back({"trusted comment signed with a CR inside", textOf(sig), goodPub, false});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeText(sig, row.sig);
        // Written to the path that both the key reader and the minisign tool use, so the two judge
        // the same pair of files.
        writeText(f.trusted.pub, row.pub);
        // Stays false if anything below throws: a malformed key file raises an error, while a bad
        // signature may also be told through the report, and both count as a refusal.
        bool ours = false;
        try {
            const std::vector<std::string> named{f.trusted.pub};
            // No folder of that name exists, so the named file is the only source of keys.
            const auto keys = grid::readTrustedKeys(f.dir.file("none"), named);
            const auto file = netcdf::openNamedFile(f.update);
            const auto report = grid::examineUpdateBytes(f.update, file.fd.get(), keys).signature;
            ours = !report.damage && report.verified == true;
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(ours, row.accepted);
        if (fixtures::haveMinisign()) {
            EXPECT_EQ(fixtures::minisignVerifies(f.update, f.trusted.pub), row.accepted) << "minisign disagrees";
        }
    }

    // What follows a CR is neither signed nor shown.
    writeText(f.trusted.pub, goodPub);
    writeText(sig, withLine(lines, 2, lines[2] + "\rnot signed"));
    // 17 is the length of "trusted comment: ", so the text expected is the comment as signed,
    // without its prefix.
    EXPECT_EQ(grid::parseSignature(textOf(sig)).trustedComment, lines[2].substr(17));
}

// The streamed check of a legacy signature takes exactly what
// crypto_sign_verify_detached takes, on real signatures and tampered ones.
TEST(Signature, streamedEd25519AgreesWithLibsodium) {
    // sodium_init returns 1 if the library was already initialized, which is no failure; only a
    // negative result is.
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    const std::string text = "an update's bytes";
    const std::vector<std::uint8_t> message(text.begin(), text.end());
    // The first 32 bytes are the point R and the last 32 the scalar S, little-endian; the rows
    // below rely on these offsets.
    std::array<std::uint8_t, 64> good{};
    crypto_sign_detached(good.data(), nullptr, message.data(), message.size(), sk.data());
    // The group order L, little-endian.
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    // A point is stored as its y coordinate, little-endian, with the sign of x in the top bit, so
    // {1} stands for y = 1.
    const std::array<std::uint8_t, 32> identity = {1}, smallOrder = {0};  // (0, 1) and (0, -1) of order 2
    struct Row {
        const char* name;
        std::array<std::uint8_t, 64> sig;
        std::array<std::uint8_t, 32> key;
        bool accepted;
    };
    std::vector<Row> rows = {{"as made", good, pk, true}};
    // Every added row starts from the good signature and key and changes only what its function
    // touches; refusal is the default verdict.
    auto add = [&](const char* name, auto change, bool accepted = false) {
        Row row{name, good, pk, accepted};
        change(row);
        rows.push_back(row);
    };
    add("S + L, the same scalar not reduced", [&](Row& r) {
        // Adds L to S byte by byte, lowest first: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. S
        // is below L and L is below 2^253, so the sum fits the 32 bytes and no carry is lost. L
        // times the base point is the identity, so the verification equation would still hold;
        // only a check that S is below L refuses this row.
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            const unsigned sum = r.sig[32 + i] + order[i] + carry;
            r.sig[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
    });
    add("a bit of S", [](Row& r) { r.sig[40] ^= 1; });
    add("a bit of R", [](Row& r) { r.sig[3] ^= 1; });
    add("R the identity", [&](Row& r) { std::copy(identity.begin(), identity.end(), r.sig.begin()); });
    add("R of small order", [&](Row& r) { std::copy(smallOrder.begin(), smallOrder.end(), r.sig.begin()); });
    add("the key the identity", [&](Row& r) { r.key = identity; });
    add("the key of small order", [&](Row& r) { r.key = smallOrder; });
    add("another key", [&](Row& r) {
        std::array<std::uint8_t, 64> otherSk{};
        // Replaces the row's public key with a new one; the secret half is dropped, as nothing is
        // signed with it.
        crypto_sign_keypair(r.key.data(), otherSk.data());
    });
    add("the key not on the curve", [&](Row& r) {
        // Tries values of the first byte, from 0 up, until libsodium no longer calls the key a
        // valid point; the other 31 bytes stay those of pk.
        for (r.key[0] = 0; crypto_core_ed25519_is_valid_point(r.key.data()); ++r.key[0]) {
        }
    });
    add("S zero", [](Row& r) { std::fill(r.sig.begin() + 32, r.sig.end(), 0); });
    // Signed with the key of R = identity and S = 0 over a key of small order: libsodium refuses it.
    add("all of small order", [&](Row& r) {
        // The equation S*B = R + h*A then reads identity = identity + h*identity, which is true
        // for any message. Only the checks on the points themselves can refuse it.
        std::copy(identity.begin(), identity.end(), r.sig.begin());
        std::fill(r.sig.begin() + 32, r.sig.end(), 0);
        r.key = identity;
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool sodium =
            crypto_sign_verify_detached(row.sig.data(), message.data(), message.size(), row.key.data()) == 0;
        // Holds the table to libsodium's own verdict first, so that a wrong row is not mistaken
        // for a fault of the streamed check.
        ASSERT_EQ(sodium, row.accepted);
        // Ed25519 hashes R, the public key and the message with SHA-512. The prefix supplies what
        // goes before the message, so the message can be fed in afterwards in pieces and need
        // never be in memory as a whole.
        const auto prefix = grid::ed25519Prefix(row.sig, row.key);
        crypto_hash_sha512_state state;
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, prefix.data(), prefix.size());
        crypto_hash_sha512_update(&state, message.data(), message.size());
        std::array<std::uint8_t, 64> hram{};
        crypto_hash_sha512_final(&state, hram.data());
        EXPECT_EQ(grid::ed25519VerifiesHashed(row.sig, row.key, hram), sodium);
    }
}

#ifndef _WIN32
// A legacy signature by a trusted key over a huge file: checked in bounded
// memory (the address space capped below the file's size), not read into it.
TEST(SignatureDeathTest, aLegacySignatureOfAHugeFileIsCheckedInBoundedMemory) {
    SignedUpdate f;
    // Signed as a legacy signature, over the bytes themselves, and before the file grows. The
    // signature is therefore well formed but does not match the enlarged file, and the check has
    // to read all of it to find that out.
    fixtures::signFile(f.trusted, f.update, true);
    const std::uintmax_t size = std::uintmax_t{768} << 20;
    std::filesystem::resize_file(f.update, size);  // sparse: no disk used
    const std::vector<std::string> named{f.trusted.pub};
    // Read before the limit is lowered, so that only opening and examining the update happen under
    // it.
    const auto keys = grid::readTrustedKeys(f.dir.file("none"), named);
    // The statement runs in a child process, so the lowered limit does not reach the other tests.
    // The first number in statm is the process's size in pages, hence the multiplication by the
    // page size. Exit code 0 needs a finished check that says "not verified" and gives a reason;
    // running out of memory would not get that far.
    EXPECT_EXIT(
        {
            // Room for 256 MiB more than the test holds now: less than the file.
            std::ifstream statm("/proc/self/statm");
            rlim_t pages = 0;
            statm >> pages;
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            const auto file = netcdf::openNamedFile(f.update);
            const auto report = grid::examineUpdateBytes(f.update, file.fd.get(), keys).signature;
            std::_Exit(report.verified == false && report.failure ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif

TEST(Signature, trustsEveryPublicKeyInTheFolderAndEachOneNamed) {
    TempDir dir;
    const auto folder = dir.path() / "trusted-keys";
    std::filesystem::create_directory(folder);
    const KeyPair a = fixtures::makeKeyPair((folder / "a").string());
    const KeyPair b = fixtures::makeKeyPair(dir.file("b"));
    // Text that is no key must be passed over under a name that does not end in .pub; in c.pub,
    // further down, it is an error.
    writeText((folder / "README").string(), "not a key\n");
    std::filesystem::remove(a.sec);
    const std::vector<std::string> named{b.pub};
    const auto keys = grid::readTrustedKeys(folder.string(), named);
    ASSERT_EQ(keys.size(), 2u);
    // The folder's keys come first and the named ones after them.
    EXPECT_EQ(grid::keyIdText(keys[0].keyNumber), a.id);
    EXPECT_EQ(grid::keyIdText(keys[1].keyNumber), b.id);
    // A missing folder simply gives no keys, unlike a missing file that was named, which throws at
    // the end of this test.
    EXPECT_TRUE(grid::readTrustedKeys(dir.file("none"), {}).empty());

    // A damaged key is an error naming it, never a key that is quietly left out.
    writeText((folder / "c.pub").string(), "untrusted comment: x\nRWQAAAA\n");
    // Caught by hand and not with EXPECT_THROW, because the message has to name the damaged file.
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
    // Written while the update still has the bytes that were signed, so both files describe the
    // same content.
    grid::writeChecksumFile(f.update);
    const std::vector<std::string> named{f.trusted.pub};
    const auto keys = grid::readTrustedKeys(f.dir.file("none"), named);
    {
        // The inner scope closes the update again before the upgrade below opens it by name.
        const auto file = netcdf::openNamedFile(f.update);
        const grid::UpdateBytes bytes = grid::examineUpdateBytes(f.update, file.fd.get(), keys);
        EXPECT_EQ(bytes.checksum, grid::ChecksumState::Matches);
        EXPECT_EQ(bytes.signature.verified, true);
        EXPECT_EQ(bytes.signature.keyId, f.trusted.id);
    }
    // A well-formed checksum line with a digest that is not the update's. The signature still
    // verifies, so the refusal comes from the checksum alone: a good signature does not outweigh
    // it.
    writeText(f.update + ".sha256", std::string(64, '0') + "  w.001\n");
    RecordingHost host;
    grid::GridRecord record;
    grid::UpgradeOptions options;
    options.trustedKeys = named;
    const std::vector<std::string> updates{f.update};
    EXPECT_EQ(grid::upgradeSeries(host, record, f.grid, updates, {}, options), Outcome::Refused);
    // ElementsAre asks for this one message and no other, so the sound signature must not be
    // reported as a second reason.
    EXPECT_THAT(host.messages, ElementsAre("Update not applied: its bytes do not match " + f.update + ".sha256"));
}

}  // namespace
