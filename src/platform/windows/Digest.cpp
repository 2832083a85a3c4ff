/*
 * Computes a SHA-256 digest through Windows CNG: the constructor opens the provider and a hash,
 * update feeds it bytes, and finish, called once and last, returns the 32 bytes.
 */
#include "platform/Digest.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace platform {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        // The hash goes before the provider it was made from. Null handles are skipped, so a
        // constructor that throws halfway still frees what it had opened.
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {
void check(NTSTATUS status) {
    if (status < 0) throw std::runtime_error("SHA-256 failed in the system's cryptography");
}
}  // namespace

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    check(::BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    check(::BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t count) {
    // CNG takes at most 4 GiB a call.
    const auto* bytes = static_cast<const UCHAR*>(data);
    while (count > 0) {
        // Parts are at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG part = count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
        check(::BCryptHashData(m_state->hash, const_cast<PUCHAR>(bytes), part, 0));
        bytes += part;
        count -= part;
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    check(::BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
}

}  // namespace platform
