#pragma once
// Signatures that travel with an update: UPDATE.minisig beside UPDATE, in the
// format of the minisign tool (Ed25519 over the BLAKE2b-512 of the file in its
// prehashed form "ED", over the file itself in the legacy form "Ed", and a
// global signature over the signature and its trusted comment). Anyone who
// can change an update can change its checksum file too; only the holder of a
// maintainer's secret key can make a signature that a trusted key accepts.
//
// Trusted keys are minisign public key files: every *.pub in the folder
// trusted-keys beside the program, and each file the user names.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grid/Checksum.hpp"

namespace grid {

inline constexpr std::string_view kSignatureExtension = ".minisig";

// Where the signature of a file lies: the path with ".minisig" added.
std::string signaturePath(std::string_view path);

// True for a path whose name ends in ".minisig".
bool isSignatureFile(std::string_view path);

using KeyNumber = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyNumber keyNumber{};
    std::array<std::uint8_t, 32> key{};
    std::string path;  // the file it came from
};

struct MinisignSignature {
    bool prehashed = true;  // "ED": the signature is of the file's BLAKE2b-512
    KeyNumber keyNumber{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};  // of signature + trusted comment
};

// Text that is no key or signature of the format; what says what is wrong with it.
struct SignatureFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of a public key file or of a signature file. Raise SignatureFormatError.
PublicKey parsePublicKey(std::string_view text);
MinisignSignature parseSignature(std::string_view text);

// Ed25519 as crypto_sign_verify_detached checks it, for a message that is
// not held: hram is SHA-512 of ed25519Prefix (R || A) followed by the message.
std::array<std::uint8_t, 64> ed25519Prefix(const std::array<std::uint8_t, 64>& signature,
                                           const std::array<std::uint8_t, 32>& key);
bool ed25519VerifiesHashed(const std::array<std::uint8_t, 64>& signature, const std::array<std::uint8_t, 32>& key,
                           const std::array<std::uint8_t, 64>& hram);

// A key's id as minisign prints it: 16 upper-case hex digits.
std::string keyIdText(const KeyNumber& number);

// The folder of keys beside the program: trusted-keys.
std::string trustedKeyFolder();

// Every trusted key: each *.pub file in folder (none when there is no such
// folder), then each file named. Raises std::runtime_error naming the file
// for one that cannot be read or is no minisign public key.
std::vector<PublicKey> readTrustedKeys(const std::string& folder, std::span<const std::string> files);

// What an update's signature says, for describe and for the upgrade's verdict.
struct SignatureReport {
    bool present = false;               // UPDATE.minisig exists
    std::optional<std::string> damage;  // it is no minisign signature: why
    std::string keyId;
    std::string trustedComment;
    bool prehashed = true;
    bool trusted = false;              // its key is among the trusted keys
    std::optional<bool> verified;      // nothing when no trusted key can tell
    std::optional<std::string> failure;  // what did not verify
};

// The update's checksum state and signature, from one read of its bytes
// (only when something is to be checked against them).
struct UpdateBytes {
    ChecksumState checksum = ChecksumState::None;
    SignatureReport signature;
    // The SHA-256 of the bytes read, when anything vouched for them: the copy
    // hashes the bytes it copies again and must find the same.
    std::string sha256;
};
UpdateBytes examineUpdateBytes(const std::string& updatePath, int fd, std::span<const PublicKey> keys);

// What the user asks of an update's signature.
struct SignaturePolicy {
    std::vector<std::string> trustedKeys;  // key files besides those beside the program
    bool requireSignature = false;         // an unsigned update is refused too
    bool verifyChecksum = false;           // one without UPDATE.sha256 is refused too
    std::string keyFolder = trustedKeyFolder();
};

struct UpdateVerdict {
    std::optional<std::string> refusal;  // "Update not applied: ..." when it is refused
    std::string line;                    // otherwise the text-pane line: signed by whom, or not signed
    // Of the bytes checked, whenever a checksum or signature file vouched for them.
    std::string sha256;
    std::string keyId;  // the key that signed them, when signed
};

// The upgrade's check of an update's bytes (those fd holds) before its header
// is read: UPDATE.sha256 and UPDATE.minisig, fed from one read. Raises for a
// file that cannot be read and for a trusted key that is no key.
UpdateVerdict checkUpdateBytes(const std::string& updatePath, int fd, const SignaturePolicy& policy);

// The signature of bytes held in memory (a feed, small enough to hold): the
// key among keys that made it, or nothing with why not in failure. Raises
// SignatureFormatError for text that is no signature.
const PublicKey* verifyBytes(std::string_view bytes, std::string_view signatureText, std::span<const PublicKey> keys,
                             std::string& failure);

// The trusted comment as a line may show it: control characters become spaces.
std::string printableComment(std::string_view comment);

}  // namespace grid
