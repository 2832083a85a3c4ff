/*
 * Reads minisign keys and signatures and decides whether an update, or bytes held in memory, is
 * accepted. For an update, the key files are read first; then its signature file is parsed, the
 * key number in it picks the candidate keys, and one request for digests of the update serves both
 * the checksum file and the signature. The resulting report is then turned into a refusal or a
 * line to show. The parsers follow minisign's own reads, with line buffers of fixed size and exact
 * base64 lengths. Format faults travel as SignatureFormatError, so that callers can tell them from
 * a file that cannot be read.
 */
#include "grid/Signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/ProgramFolder.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

// More than minisign's reads of a key or signature file can take.
constexpr std::uint64_t kMaxKeyFileBytes = 4096;
// The four reads of parseSignature take at most 1023 + 102 + 8191 + 90 = 9406 bytes, so this limit
// cuts nothing the parser would look at. It must grow if the buffers below do.
constexpr std::uint64_t kMaxSignatureFileBytes = 16384;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void requireSodium() {
    // sodium_init gives 0 the first time, 1 when it was set up before and -1 on failure, hence >=
    // 0. The static runs it once, and a failure is remembered: later calls throw too.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("Cannot verify signatures: libsodium could not be set up");
}

// minisign reads each line with fgets into a buffer of a fixed size: the
// next line, up to size - 1 bytes and its '\n'; nothing at the end of the text.
std::optional<std::string_view> nextLine(std::string_view& text, std::size_t size) {
    if (text.empty()) return std::nullopt;
    // One byte of the buffer belongs to the NUL that fgets adds: a size of 59 yields at most 58
    // bytes.
    std::size_t count = std::min(text.size(), size - 1);
    const std::size_t newline = text.substr(0, count).find('\n');
    if (newline != std::string_view::npos) count = newline + 1;
    const std::string_view line = text.substr(0, count);
    // The caller's view moves on, so successive calls walk the lines. The rest of a line that was
    // cut comes back as the next line.
    text.remove_prefix(count);
    return line;
}

// What minisign keeps of a line: the text before the first NUL, CR or LF;
// whole tells whether its '\n' was read (the line was not cut by the buffer).
std::string_view trimmed(std::string_view line, bool& whole) {
    // The NUL cut comes first, so a '\n' that lies behind a NUL does not make the line whole.
    line = line.substr(0, line.find('\0'));
    whole = line.find('\n') != std::string_view::npos;
    return line.substr(0, line.find_first_of("\r\n"));
}

// Gives 0 to 63 for a digit of the standard alphabet, -2 for padding and -1 for anything else;
// decodeBase64 relies on the two negative values being distinct.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return c == '=' ? -2 : -1;
}

// Exactly N bytes of base64 as minisign decodes it: padding only at the end,
// unused bits of the last character not looked at (they change no byte).
template <std::size_t N>
bool decodeBase64(std::string_view text, std::array<std::uint8_t, N>& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = base64Value(text[at + k]);
        // A group needs two real characters to make even one byte, so padding in the first two
        // places is refused.
        if (std::find(v, v + 4, -1) != v + 4 || v[0] == -2 || v[1] == -2) return false;
        const bool padded = v[2] == -2 || v[3] == -2;
        // Padding may stand only in the last group, and a third '=' needs a fourth: "QQ==" passes,
        // "QQ=A" does not.
        if (padded && (at + 4 != text.size() || v[3] != -2)) return false;
        // Padding counts as zero bits; a -2 shifted in as it is would set the bits of the other
        // characters. "QUI=" has the values 16, 20, 8 and -2, so t is 0x414200 and the two bytes
        // kept are 0x41 and 0x42.
        const std::uint32_t t = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 |
                                std::uint32_t(std::max(v[2], 0)) << 6 | std::uint32_t(std::max(v[3], 0));
        const std::uint8_t out[3] = {std::uint8_t(t >> 16), std::uint8_t(t >> 8), std::uint8_t(t)};
        const std::size_t count = v[2] == -2 ? 1 : v[3] == -2 ? 2 : 3;
        // Checked before the copy, so that text too long for N never writes past the array.
        if (length + count > N) return false;
        std::copy_n(out, count, bytes.begin() + length);
        length += count;
    }
    return length == N;
}

// Three outcomes are kept apart: a file that does not exist sets missing and gives empty text, one
// that is not regular or shrinks during the read raises SignatureFormatError, and other system
// errors raise std::runtime_error with the path. Callers decide whether missing is a fault.
std::string readBounded(const std::string& path, std::uint64_t limit, bool& missing) {
    missing = false;
    platform::UserFile file;
    try {
        file = platform::openUserFile(path);
    } catch (const std::system_error& e) {
        if (e.code().value() == ENOENT) {
            missing = true;
            return {};
        }
        throw std::runtime_error("Cannot read " + path + " : " + std::generic_category().message(e.code().value()));
    } catch (const platform::NotRegularFile& e) {
        throw SignatureFormatError(e.what());
    }
    // minisign reads no further than its four lines fill; what lies beyond is not looked at.
    std::string text(static_cast<std::size_t>(std::min(file.size, limit)), '\0');
    try {
        if (!platform::readAt(file.fd.get(), 0, text.data(), text.size()))
            throw SignatureFormatError("it was cut short while it was read");
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot read " + path + " : " + std::generic_category().message(e.code().value()));
    }
    return text;
}

// The text goes through u8string because a path built from a plain std::string is read in the
// platform's narrow encoding, which need not be UTF-8.
std::filesystem::path nativePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

PublicKey readKeyFile(const std::string& path) {
    try {
        bool missing = false;
        const std::string text = readBounded(path, kMaxKeyFileBytes, missing);
        // A key file that is absent is an error here, whereas examineUpdateBytes takes an absent
        // signature file as an unsigned update.
        if (missing)
            throw std::runtime_error("Cannot read trusted key " + path + " : " +
                                     std::generic_category().message(ENOENT));
        PublicKey key = parsePublicKey(text);
        key.path = path;
        return key;
    } catch (const SignatureFormatError& e) {
        // Only format faults are reworded here; the std::runtime_error for an unreadable or absent
        // file is no SignatureFormatError and passes through unchanged.
        throw std::runtime_error("Trusted key " + path + " is no minisign public key: " + e.what());
    }
}

bool verifies(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message, std::size_t length,
              const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

// The encoding of the curve's neutral point (x = 0, y = 1): y as a little-endian number, the bytes
// not named being zero.
constexpr std::array<std::uint8_t, 32> kIdentity = {1};

bool isZero(const std::uint8_t* bytes) { return std::all_of(bytes, bytes + 32, [](std::uint8_t b) { return b == 0; }); }

}  // namespace

std::string signaturePath(std::string_view path) { return std::string(path) + std::string(kSignatureExtension); }

// There must be a name before the extension: "a.minisig" counts, ".minisig" and "dir/.minisig" do
// not. The size test comes first, so that the index of the character before the extension cannot
// wrap below zero.
bool isSignatureFile(std::string_view path) {
    return path.size() > kSignatureExtension.size() && path.ends_with(kSignatureExtension) &&
           path[path.size() - kSignatureExtension.size() - 1] != '/';
}

// Buffer sizes of minisign's reads: a comment, then the base64 of each field with room for "\r\n".
constexpr std::size_t kCommentBuffer = 1024;
constexpr std::size_t kTrustedCommentBuffer = 8192;
// Base64 length plus one byte for fgets' NUL and two for "\r\n": 42 bytes give 56 + 3 = 59, 74
// give 103 and 64 give 91.
constexpr std::size_t base64Buffer(std::size_t bytes) { return (bytes + 2) / 3 * 4 + 1 + 2; }

PublicKey parsePublicKey(std::string_view text) {
    requireSodium();
    // The first line is a comment of any form; lines after the key are not read.
    if (!nextLine(text, kCommentBuffer)) throw SignatureFormatError("it is empty");
    const auto line = nextLine(text, base64Buffer(42));
    if (!line) throw SignatureFormatError("it has no key after its comment line");
    bool whole = false;
    std::array<std::uint8_t, 42> bytes{};
    // The 42 bytes are 2 of algorithm, 8 of key number and 32 of key. whole is not looked at,
    // since the key may end the file without a line end.
    if (!decodeBase64(trimmed(*line, whole), bytes)) throw SignatureFormatError("its key is not 42 bytes of base64");
    if (bytes[0] != 'E' || bytes[1] != 'd') throw SignatureFormatError("its algorithm is not Ed25519");
    PublicKey key;
    std::copy_n(bytes.begin() + 2, key.keyNumber.size(), key.keyNumber.begin());
    std::copy_n(bytes.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

// The four lines are taken in order, each moving text forward, and the base64 is decoded only once
// all four were found. trimmed must run before whole is tested, as it sets it.
MinisignSignature parseSignature(std::string_view text) {
    requireSodium();
    bool whole = false;
    const auto comment = nextLine(text, kCommentBuffer);
    if (!comment) throw SignatureFormatError("it is empty");
    const bool untrusted = trimmed(*comment, whole).starts_with(kUntrustedPrefix);
    if (!whole) throw SignatureFormatError("its untrusted comment line is unended or too long");
    if (!untrusted) throw SignatureFormatError("its first line is no untrusted comment");
    const auto sigLine = nextLine(text, base64Buffer(74));
    if (!sigLine) throw SignatureFormatError("it has no signature line");
    const std::string_view sigText = trimmed(*sigLine, whole);
    if (!whole) throw SignatureFormatError("its signature line is unended or too long");
    const auto trusted = nextLine(text, kTrustedCommentBuffer);
    if (!trusted) throw SignatureFormatError("it has no trusted comment");
    if (!trusted->starts_with(kTrustedPrefix)) throw SignatureFormatError("its third line is no trusted comment");
    // What follows a CR is not part of the comment, signed or shown.
    const std::string_view comment3 = trimmed(trusted->substr(kTrustedPrefix.size()), whole);
    if (!whole) throw SignatureFormatError("its trusted comment line is unended or too long");
    const auto global = nextLine(text, base64Buffer(64));
    if (!global) throw SignatureFormatError("it has no global signature");
    // The last line needs no line end; lines after it are not read.
    const std::string_view globalText = trimmed(*global, whole);

    std::array<std::uint8_t, 74> bytes{};
    // The 74 bytes are 2 of algorithm, 8 of key number and 64 of signature, which gives the
    // offsets 2 and 10 below.
    if (!decodeBase64(sigText, bytes)) throw SignatureFormatError("its signature is not 74 bytes of base64");
    MinisignSignature signature;
    if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.prehashed = true;
    else if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.prehashed = false;
    else
        throw SignatureFormatError("its algorithm is neither Ed25519 nor prehashed Ed25519");
    std::copy_n(bytes.begin() + 2, signature.keyNumber.size(), signature.keyNumber.begin());
    std::copy_n(bytes.begin() + 10, signature.signature.size(), signature.signature.begin());
    // comment3 is a view into the caller's text, so it is copied to outlive it.
    signature.trustedComment = std::string(comment3);
    if (!decodeBase64(globalText, signature.globalSignature))
        throw SignatureFormatError("its global signature is not 64 bytes of base64");
    return signature;
}

std::array<std::uint8_t, 64> ed25519Prefix(const std::array<std::uint8_t, 64>& signature,
                                           const std::array<std::uint8_t, 32>& key) {
    std::array<std::uint8_t, 64> prefix{};
    // Only R, the first half of the signature, goes in; S is not part of what Ed25519 hashes.
    std::copy_n(signature.begin(), 32, prefix.begin());
    std::copy(key.begin(), key.end(), prefix.begin() + 32);
    return prefix;
}

bool ed25519VerifiesHashed(const std::array<std::uint8_t, 64>& signature, const std::array<std::uint8_t, 32>& key,
                           const std::array<std::uint8_t, 64>& hram) {
    requireSodium();
    const std::uint8_t* r = signature.data();
    const std::uint8_t* s = signature.data() + 32;
    // S canonical: below the group order, so reducing it changes nothing.
    std::array<std::uint8_t, 64> wide{};
    // The reduction takes 64 little-endian bytes, so S fills the low half and zeros the high one.
    // An S of the order plus 5 would reduce to 5, differ from what was given and be refused.
    std::copy_n(s, 32, wide.begin());
    std::array<std::uint8_t, 32> reduced{};
    crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
    if (!std::equal(reduced.begin(), reduced.end(), s)) return false;
    // libsodium refuses an R or A of small order and an A not canonical; this also
    // refuses an A outside the prime-order group, which no key pair makes. With such an
    // A refused, the equation below refuses a bad R too: its check is only a short cut.
    if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(key.data())) return false;
    std::array<std::uint8_t, 32> h{};
    crypto_core_ed25519_scalar_reduce(h.data(), hram.data());
    // R == [S]B - [h]A; a zero scalar gives the identity, which libsodium's calls refuse to return.
    std::array<std::uint8_t, 32> sb = kIdentity, ha = kIdentity, check{};
    // When the scalar is zero the call is skipped and sb keeps the identity it was set to, which
    // is the right product; the next line does the same for ha.
    if (!isZero(s) && crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0) return false;
    if (!isZero(h.data()) && crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), key.data()) != 0) return false;
    if (crypto_core_ed25519_sub(check.data(), sb.data(), ha.data()) != 0) return false;
    return crypto_verify_32(check.data(), r) == 0;
}

std::string keyIdText(const KeyNumber& number) {
    // minisign prints the id as a little-endian number.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The last byte is written first: the bytes 01 00 00 00 00 00 00 00 give "0000000000000001".
    for (auto byte = number.rbegin(); byte != number.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 15];
    }
    return text;
}

std::string trustedKeyFolder() { return utf8Path(nativePath(platform::programFolder()) / "trusted-keys"); }

std::vector<PublicKey> readTrustedKeys(const std::string& folder, std::span<const std::string> files) {
    std::vector<std::string> paths;
    std::error_code error;
    // No folder is no key; one that cannot be listed would hide the keys it holds.
    if (std::filesystem::is_directory(nativePath(folder), error)) {
        for (std::filesystem::directory_iterator it(nativePath(folder), error), end; !error && it != end;
             it.increment(error)) {
            // Kept apart from error, which steers the loop and must tell only of the listing
            // itself.
            std::error_code typeError;
            if (it->path().extension() == ".pub" && it->is_regular_file(typeError))
                paths.push_back(utf8Path(it->path()));
        }
        if (error) throw std::runtime_error("Cannot read " + folder + " : " + error.message());
    }
    // Directory order is unspecified; sorting makes the order of the keys, and so which bad file
    // is reported first, repeatable. The files the user names follow in their own order.
    std::sort(paths.begin(), paths.end());
    paths.insert(paths.end(), files.begin(), files.end());
    std::vector<PublicKey> keys;
    for (const auto& path : paths) keys.push_back(readKeyFile(path));
    return keys;
}

UpdateBytes examineUpdateBytes(const std::string& updatePath, int fd, std::span<const PublicKey> keys) {
    requireSodium();
    UpdateBytes result;
    SignatureReport& report = result.signature;
    std::optional<MinisignSignature> signature;
    const std::string sigPath = signaturePath(updatePath);
    try {
        bool missing = false;
        const std::string text = readBounded(sigPath, kMaxSignatureFileBytes, missing);
        report.present = !missing;
        if (!missing) signature = parseSignature(text);
    } catch (const SignatureFormatError& e) {
        // Set again here because readBounded may throw before present was assigned: something lies
        // at that path, even if it is no regular file.
        report.present = true;
        report.damage = e.what();
    }
    // These point into keys, which must stay in place while this function runs. The list is empty
    // without a readable signature, so checkBytes below also implies that signature holds a value.
    std::vector<const PublicKey*> candidates;
    if (signature) {
        report.keyId = keyIdText(signature->keyNumber);
        report.trustedComment = signature->trustedComment;
        report.prehashed = signature->prehashed;
        for (const auto& key : keys)
            if (key.keyNumber == signature->keyNumber) candidates.push_back(&key);
        report.trusted = !candidates.empty();
    }

    const auto expected = expectedDigest(updatePath);
    const bool checkBytes = !candidates.empty();
    DigestRequest request;
    request.sha256 = expected && !expected->empty();
    // Whatever vouches, the copy checks its bytes against their SHA-256.
    request.sha256 = request.sha256 || checkBytes;
    request.blake2b = checkBytes && signature->prehashed;
    // The legacy form hashes R and the key ahead of the file, so each candidate needs its own
    // SHA-512. The prefixes follow the order of candidates, and digests.sha512[i] below is read by
    // that same index.
    if (checkBytes && !signature->prehashed)
        for (const PublicKey* key : candidates) request.sha512Prefixes.push_back(ed25519Prefix(signature->signature, key->key));
    FileDigests digests;
    if (request.sha256 || request.blake2b || !request.sha512Prefixes.empty())
        digests = digestDescriptor(fd, updatePath, request);
    result.checksum = compareDigests(expected, digests);
    if (digests.complete && request.sha256) result.sha256 = digests.sha256;

    // verified stays without a value here: with no matching key nothing was proved either way.
    if (!checkBytes) return result;
    // Two trusted files may hold keys of one id: any of them may vouch.
    std::vector<std::uint8_t> signedComment(signature->signature.begin(), signature->signature.end());
    signedComment.insert(signedComment.end(), signature->trustedComment.begin(), signature->trustedComment.end());
    report.verified = false;
    report.failure = "the update's bytes are not the ones signed";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const PublicKey* key = candidates[i];
        // A digest of an incomplete read proves nothing, so it counts as a mismatch for every
        // candidate.
        const bool bytes = digests.complete &&
                           (signature->prehashed
                                ? verifies(signature->signature, digests.blake2b.data(), digests.blake2b.size(), *key)
                                : ed25519VerifiesHashed(signature->signature, key->key, digests.sha512[i]));
        if (!bytes) continue;
        if (!verifies(signature->globalSignature, signedComment.data(), signedComment.size(), *key)) {
            report.failure = "its trusted comment is not the one signed";
            continue;
        }
        report.verified = true;
        report.failure.reset();
        break;
    }
    return result;
}

UpdateVerdict checkUpdateBytes(const std::string& updatePath, int fd, const SignaturePolicy& policy) {
    // The keys are read even when the update turns out to be unsigned, so a bad key file raises in
    // either case.
    const auto keys = readTrustedKeys(policy.keyFolder, policy.trustedKeys);
    const UpdateBytes bytes = examineUpdateBytes(updatePath, fd, keys);
    const SignatureReport& signature = bytes.signature;
    const std::string sigPath = signaturePath(updatePath);
    UpdateVerdict verdict;
    // Damaged on its way: the checksum file says so first, as it always has.
    if (bytes.checksum == ChecksumState::Differs) {
        verdict.refusal = checksumRefusal(updatePath, bytes.checksum, policy.verifyChecksum);
        return verdict;
    }
    if (signature.damage) {
        verdict.refusal = "Update not applied: " + sigPath + " is no minisign signature: " + *signature.damage;
    } else if (signature.present && !signature.trusted) {
        verdict.refusal = "Update not applied: " + sigPath + " is signed by key ID " + signature.keyId +
                          ", which is not a trusted key";
    } else if (signature.present && !*signature.verified) {
        // Both values exist here: with damage and an unknown key ruled out above, there was a
        // candidate, so verified was set, and failure is cleared only when verified becomes true.
        verdict.refusal = "Update not applied: " + sigPath + " does not verify: " + *signature.failure;
    } else if (!signature.present && policy.requireSignature) {
        verdict.refusal = "Update not applied: it is not signed: there is no " + sigPath + ", and a signature is required";
    } else {
        // The signature raises no objection at this point, but the checksum policy may still
        // refuse, for instance when a checksum file is demanded.
        verdict.refusal = checksumRefusal(updatePath, bytes.checksum, policy.verifyChecksum);
    }
    if (verdict.refusal) return verdict;
    verdict.line = signature.present ? updatePath + " is signed by key ID " + signature.keyId
                                     : updatePath + " is not signed";
    verdict.sha256 = bytes.sha256;
    if (signature.present) verdict.keyId = signature.keyId;
    return verdict;
}

const PublicKey* verifyBytes(std::string_view bytes, std::string_view signatureText, std::span<const PublicKey> keys,
                             std::string& failure) {
    const MinisignSignature signature = parseSignature(signatureText.substr(0, kMaxSignatureFileBytes));
    std::array<std::uint8_t, 64> blake2b{};
    if (signature.prehashed)
        crypto_generichash(blake2b.data(), blake2b.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size(), nullptr, 0);
    std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    // Holds when no key has the signature's number; a key that matches but does not verify
    // replaces it with a closer reason.
    failure = "signed by key ID " + keyIdText(signature.keyNumber) + ", which is not a trusted key";
    for (const PublicKey& key : keys) {
        if (key.keyNumber != signature.keyNumber) continue;
        const bool good = signature.prehashed
                              ? verifies(signature.signature, blake2b.data(), blake2b.size(), key)
                              : verifies(signature.signature, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size(), key);
        if (!good) {
            failure = "its bytes are not the ones signed by key ID " + keyIdText(key.keyNumber);
            continue;
        }
        if (!verifies(signature.globalSignature, signedComment.data(), signedComment.size(), key)) {
            failure = "its signature's trusted comment is not the one signed";
            continue;
        }
        failure.clear();
        // The pointer leads into keys, so it is valid only as long as the caller's keys are.
        return &key;
    }
    return nullptr;
}

std::string printableComment(std::string_view comment) {
    std::string text(comment);
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, fall below
    // 0x20 and be blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

}  // namespace grid
