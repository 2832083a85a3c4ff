/*
 * Writes key pairs and detached signatures in minisign's file formats, with the minisign program
 * where it is installed and with libsodium elsewhere. A KeyPair holds paths and an id, not key
 * bytes, so makeKeyPair has to run first and its files must still be there when a file is signed.
 * signFile hands the work to the program or to signFileWithComment, which gets its key through
 * secretKey in one layout whichever way the file was made. Writer and reader both go by
 * haveMinisign, so the form written is the form expected back.
 */
#include "support/Signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Run.hpp"

namespace fixtures {

namespace {

std::string base64(const std::vector<unsigned char>& bytes) {
    // The length macro counts the closing NUL: 3 bytes give 4 characters and the NUL, so 5, and
    // the resize below brings the text back to 4.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // its terminator
    return text;
}

std::vector<unsigned char> unsignedBytes(const std::string& path) {
    const auto bytes = fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) { writeBytes(path, {text.begin(), text.end()}); }

// The key number is stored lowest byte first and printed highest first: the bytes 01 00 00 00 00
// 00 00 00 give 0000000000000001.
std::string idText(const unsigned char* keyNumber) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string id;
    for (int i = 7; i >= 0; --i) {
        id += kDigits[keyNumber[i] >> 4];
        id += kDigits[keyNumber[i] & 15];
    }
    return id;
}

void check(const RunResult& run, const char* what) {
    if (run.status != 0) throw std::runtime_error(std::string(what) + " failed: " + run.err);
}

}  // namespace

bool haveMinisign() {
#ifdef _WIN32
    return false;
#else
    return std::filesystem::exists("/usr/bin/minisign");
#endif
}

KeyPair makeKeyPair(const std::string& base) {
    KeyPair key{base + ".pub", base + ".sec", ""};
    if (haveMinisign()) {
        // -W leaves the secret key without a password, so nothing prompts and secretKey can read
        // its bytes; -f lets a repeated base overwrite the older files.
        check(runProgram("minisign", {"-G", "-W", "-f", "-p", key.pub, "-s", key.sec}), "minisign -G");
        const auto text = fileBytes(key.pub);
        // "untrusted comment: minisign public key ID", the ID without its leading zeros.
        const std::string first(text.begin(), std::find(text.begin(), text.end(), '\n'));
        key.id = first.substr(first.rfind(' ') + 1);
        // Padding to 16 digits gives the same form as idText: an ID printed with 15 digits gets
        // one zero in front.
        key.id.insert(0, 16 - key.id.size(), '0');
        return key;
    }
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    // Public: 2 algorithm bytes, 8 of key number and 32 of key, so 42. Secret: 64 of key, then the
    // key number, so 72.
    std::vector<unsigned char> pub(2 + 8 + crypto_sign_PUBLICKEYBYTES), sec(crypto_sign_SECRETKEYBYTES + 8);
    pub[0] = 'E';
    pub[1] = 'd';
    randombytes_buf(pub.data() + 2, 8);
    crypto_sign_keypair(pub.data() + 10, sec.data());
    std::copy_n(pub.data() + 2, 8, sec.data() + crypto_sign_SECRETKEYBYTES);
    key.id = idText(pub.data() + 2);
    writeText(key.pub, "untrusted comment: minisign public key " + key.id + "\n" + base64(pub) + "\n");
    writeBytes(key.sec, {sec.begin(), sec.end()});
    return key;
}

namespace {

// The secret key and then the key number, from either form of secret key file.
std::vector<unsigned char> secretKey(const KeyPair& key) {
    if (!haveMinisign()) return unsignedBytes(key.sec);
    // minisign's unencrypted key: algorithms, salt and limits (54 bytes), key number, secret key, checksum.
    const auto text = fileBytes(key.sec);
    const std::string all(text.begin(), text.end());
    const std::size_t start = all.find('\n') + 1;
    const std::string line = all.substr(start, all.find('\n', start) - start);
    std::vector<unsigned char> bytes(line.size());
    std::size_t length = 0;
    sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // The file has the key number at 54 to 61 and the secret key from 62 to 125; they are returned
    // the other way round, as makeKeyPair writes its raw file.
    std::vector<unsigned char> sec(bytes.begin() + 62, bytes.begin() + 62 + crypto_sign_SECRETKEYBYTES);
    sec.insert(sec.end(), bytes.begin() + 54, bytes.begin() + 62);
    return sec;
}

}  // namespace

void signFile(const KeyPair& key, const std::string& file, bool legacy) {
    if (haveMinisign()) {
        std::vector<std::string> args{"-S", "-s", key.sec, "-m", file};
        if (legacy) args.insert(args.begin() + 1, "-l");
        check(runProgram("minisign", args), "minisign -S");
        return;
    }
    signFileWithComment(key, file,
                        "timestamp:0\tfile:" + std::filesystem::path(file).filename().string() +
                            (legacy ? "" : "\thashed"),
                        legacy);
}

void signFileWithComment(const KeyPair& key, const std::string& file, const std::string& comment, bool legacy) {
    // Repeated here because makeKeyPair returns before its own call when the program made the
    // keys; a second call does no harm.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    const auto sec = secretKey(key);
    const auto message = unsignedBytes(file);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    std::vector<unsigned char> signature(2 + 8 + crypto_sign_BYTES);
    signature[0] = 'E';
    // The second letter tells the verifier what was signed: 'd' the message itself, 'D' its
    // 64-byte BLAKE2b hash.
    signature[1] = legacy ? 'd' : 'D';
    std::copy_n(sec.data() + crypto_sign_SECRETKEYBYTES, 8, signature.data() + 2);
    if (legacy)
        crypto_sign_detached(signature.data() + 10, nullptr, message.data(), message.size(), sec.data());
    else
        crypto_sign_detached(signature.data() + 10, nullptr, hash.data(), hash.size(), sec.data());
    // The second signature covers the 64 signature bytes and the comment's text, without the
    // algorithm, the key number or the "trusted comment: " label, so a changed comment no longer
    // verifies.
    std::vector<unsigned char> signedComment(signature.begin() + 10, signature.end());
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    std::vector<unsigned char> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, signedComment.data(), signedComment.size(), sec.data());
    writeText(file + ".minisig", "untrusted comment: signature from a test key\n" + base64(signature) +
                                     "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
}

bool minisignVerifies(const std::string& file, const std::string& pub) {
    return runProgram("minisign", {"-V", "-q", "-m", file, "-p", pub}).status == 0;
}

}  // namespace fixtures
