#pragma once
// SHA-256 from the system's well-kept implementation (libcrypto; on Windows, CNG).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Sha256 {
public:
    // Raises std::runtime_error when the implementation cannot be set up.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t count);
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
