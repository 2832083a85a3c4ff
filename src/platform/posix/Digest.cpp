/*
 * Computes a SHA-256 digest in steps through libcrypto's EVP interface: construct, update any
 * number of times, then finish once. Any failing step raises std::runtime_error.
 */
#include "platform/Digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    // Runs even when the constructor throws, as m_state is complete by then; freeing a null
    // context does nothing.
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
[[noreturn]] void failed() { throw std::runtime_error("SHA-256 failed in libcrypto"); }
}  // namespace

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) failed();
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t count) {
    if (EVP_DigestUpdate(m_state->context, data, count) != 1) failed();
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // Finalizing ends the context's use: no update may follow without a new init.
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &length) != 1 || length != digest.size()) failed();
    return digest;
}

}  // namespace platform
