#pragma once
// Keys and signatures in minisign's format, for tests. Where the minisign
// tool exists (Linux) it makes them; elsewhere (Windows under Wine) the test
// makes them with libsodium's own crypto_sign, writing only the format.

#include <string>

namespace fixtures {

// True when the real minisign tool signs (and can verify) here.
bool haveMinisign();

// A key pair: pub in minisign's public key file format, sec the secret key
// (minisign's unencrypted key file, or libsodium's raw bytes in a file).
struct KeyPair {
    std::string pub;
    std::string sec;
    std::string id;  // as minisign prints it
};

// Makes a key pair with files base + ".pub" and base + ".sec".
KeyPair makeKeyPair(const std::string& base);

// Writes file + ".minisig": prehashed (BLAKE2b-512, minisign's default) or legacy.
void signFile(const KeyPair& key, const std::string& file, bool legacy = false);

// Writes file + ".minisig" made here with libsodium, whatever the platform,
// with the trusted comment given (bytes the tool would not write, such as a CR).
void signFileWithComment(const KeyPair& key, const std::string& file, const std::string& comment, bool legacy = false);

// minisign -Vm file -p pub, quietly: true when it verifies. Only where haveMinisign().
bool minisignVerifies(const std::string& file, const std::string& pub);

}  // namespace fixtures
