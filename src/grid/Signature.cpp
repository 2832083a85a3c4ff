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

// minisign's own limits leave these files far smaller; a bigger one is no key or signature.
constexpr std::uint64_t kMaxKeyFileBytes = 4096;
constexpr std::uint64_t kMaxSignatureFileBytes = 16384;
constexpr std::size_t kMaxTrustedCommentBytes = 8192;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void requireSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("Cannot verify signatures: libsodium could not be set up");
}

// The lines of a small text, without their line ends; a last line without one counts.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    // Blank lines at the end are what editors leave; anything else there is not ours to ignore.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Exactly bytes.size() bytes from exactly their base64 length, padding included.
template <std::size_t N>
bool decodeBase64(std::string_view text, std::array<std::uint8_t, N>& bytes) {
    constexpr std::size_t encoded = (N + 2) / 3 * 4;
    if (text.size() != encoded) return false;
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == N && end == text.data() + text.size();
}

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
    if (file.size > limit) throw SignatureFormatError("it is too big (" + std::to_string(file.size) + " bytes)");
    std::string text(static_cast<std::size_t>(file.size), '\0');
    try {
        if (!platform::readAt(file.fd.get(), 0, text.data(), text.size()))
            throw SignatureFormatError("it was cut short while it was read");
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot read " + path + " : " + std::generic_category().message(e.code().value()));
    }
    return text;
}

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
        if (missing)
            throw std::runtime_error("Cannot read trusted key " + path + " : " +
                                     std::generic_category().message(ENOENT));
        PublicKey key = parsePublicKey(text);
        key.path = path;
        return key;
    } catch (const SignatureFormatError& e) {
        throw std::runtime_error("Trusted key " + path + " is no minisign public key: " + e.what());
    }
}

bool verifies(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message, std::size_t length,
              const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

std::string signaturePath(std::string_view path) { return std::string(path) + std::string(kSignatureExtension); }

bool isSignatureFile(std::string_view path) {
    return path.size() > kSignatureExtension.size() && path.ends_with(kSignatureExtension) &&
           path[path.size() - kSignatureExtension.size() - 1] != '/';
}

PublicKey parsePublicKey(std::string_view text) {
    requireSodium();
    const auto lines = linesOf(text);
    if (lines.size() != 2) throw SignatureFormatError("it is not the 2 lines of a public key");
    if (!lines[0].starts_with(kUntrustedPrefix)) throw SignatureFormatError("its first line is no untrusted comment");
    std::array<std::uint8_t, 42> bytes{};
    if (!decodeBase64(lines[1], bytes)) throw SignatureFormatError("its key is not 42 bytes of base64");
    if (bytes[0] != 'E' || bytes[1] != 'd') throw SignatureFormatError("its algorithm is not Ed25519");
    PublicKey key;
    std::copy_n(bytes.begin() + 2, key.keyNumber.size(), key.keyNumber.begin());
    std::copy_n(bytes.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

MinisignSignature parseSignature(std::string_view text) {
    requireSodium();
    const auto lines = linesOf(text);
    if (lines.size() != 4) throw SignatureFormatError("it is not the 4 lines of a signature");
    if (!lines[0].starts_with(kUntrustedPrefix)) throw SignatureFormatError("its first line is no untrusted comment");
    std::array<std::uint8_t, 74> bytes{};
    if (!decodeBase64(lines[1], bytes)) throw SignatureFormatError("its signature is not 74 bytes of base64");
    MinisignSignature signature;
    if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.prehashed = true;
    else if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.prehashed = false;
    else
        throw SignatureFormatError("its algorithm is neither Ed25519 nor prehashed Ed25519");
    std::copy_n(bytes.begin() + 2, signature.keyNumber.size(), signature.keyNumber.begin());
    std::copy_n(bytes.begin() + 10, signature.signature.size(), signature.signature.begin());
    if (!lines[2].starts_with(kTrustedPrefix)) throw SignatureFormatError("its third line is no trusted comment");
    signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (signature.trustedComment.size() > kMaxTrustedCommentBytes)
        throw SignatureFormatError("its trusted comment is longer than " + std::to_string(kMaxTrustedCommentBytes) +
                                   " bytes");
    if (!decodeBase64(lines[3], signature.globalSignature))
        throw SignatureFormatError("its global signature is not 64 bytes of base64");
    return signature;
}

std::string keyIdText(const KeyNumber& number) {
    // minisign prints the id as a little-endian number.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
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
            std::error_code typeError;
            if (it->path().extension() == ".pub" && it->is_regular_file(typeError))
                paths.push_back(utf8Path(it->path()));
        }
        if (error) throw std::runtime_error("Cannot read " + folder + " : " + error.message());
    }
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
        report.present = true;
        report.damage = e.what();
    }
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
    // Whatever vouches, the copy checks its bytes against this digest.
    request.blake2b = request.sha256 || checkBytes;
    request.keepBytes = checkBytes && !signature->prehashed;
    FileDigests digests;
    if (request.sha256 || request.blake2b || request.keepBytes) digests = digestDescriptor(fd, updatePath, request);
    result.checksum = compareDigests(expected, digests);
    if (digests.complete) {
        if (request.sha256) result.sha256 = digests.sha256;
        if (request.blake2b) result.blake2b = digests.blake2b;
    }

    if (!checkBytes) return result;
    // Two trusted files may hold keys of one id: any of them may vouch.
    std::vector<std::uint8_t> signedComment(signature->signature.begin(), signature->signature.end());
    signedComment.insert(signedComment.end(), signature->trustedComment.begin(), signature->trustedComment.end());
    report.verified = false;
    report.failure = "the update's bytes are not the ones signed";
    for (const PublicKey* key : candidates) {
        const bool bytes = digests.complete &&
                           (signature->prehashed
                                ? verifies(signature->signature, digests.blake2b.data(), digests.blake2b.size(), *key)
                                : verifies(signature->signature, digests.bytes.get(), digests.byteCount, *key));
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
        verdict.refusal = "Update not applied: " + sigPath + " does not verify: " + *signature.failure;
    } else if (!signature.present && policy.requireSignature) {
        verdict.refusal = "Update not applied: it is not signed: there is no " + sigPath + ", and a signature is required";
    } else {
        verdict.refusal = checksumRefusal(updatePath, bytes.checksum, policy.verifyChecksum);
    }
    if (verdict.refusal) return verdict;
    verdict.line = signature.present ? updatePath + " is signed by key ID " + signature.keyId
                                     : updatePath + " is not signed";
    verdict.sha256 = bytes.sha256;
    verdict.blake2b = bytes.blake2b;
    if (signature.present) verdict.keyId = signature.keyId;
    return verdict;
}

std::string printableComment(std::string_view comment) {
    std::string text(comment);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

}  // namespace grid
