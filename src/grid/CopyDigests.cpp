/*
 * Takes running hashes of an update while it is copied. CopyDigests keeps one XXH3 state for the
 * whole file and one for the window, and a SHA-256 of the file when asked. Since a hash depends on
 * byte order, window() and fileRange() have to be called in the order the bytes have in the file.
 * RowDigests works apart from that and hashes a stream row by row, wherever the feeds happen to
 * split it.
 */
#include "grid/CopyDigests.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "grid/Backup.hpp"
#include "platform/Digest.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

// The canonical form is big-endian, so the text is the same on a machine of either byte order. The
// high half of a byte comes first: 0x3a gives "3a".
std::string hex128(const XXH128_hash_t& h) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, h);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : canonical.digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace

struct CopyDigests::State {
    XXH3_state_t* file = XXH3_createState();
    XXH3_state_t* window = XXH3_createState();
    std::optional<platform::Sha256> sha256;
    ~State() {
        XXH3_freeState(file);
        XXH3_freeState(window);
    }
};

CopyDigests::CopyDigests(bool checked) : m_state(std::make_unique<State>()) {
    // A null state must not reach the reset calls. m_state is already built here, so the throw
    // still runs ~State.
    if (!m_state->file || !m_state->window) throw std::bad_alloc();
    XXH3_128bits_reset(m_state->file);
    XXH3_128bits_reset(m_state->window);
    if (checked) m_state->sha256.emplace();
}

// Defined here because unique_ptr needs the complete State to delete it, and the header merely
// declares that type.
CopyDigests::~CopyDigests() = default;

void CopyDigests::window(const void* bytes, std::size_t count) {
    XXH3_128bits_update(m_state->file, bytes, count);
    XXH3_128bits_update(m_state->window, bytes, count);
    if (m_state->sha256) m_state->sha256->update(bytes, count);
}

bool CopyDigests::fileRange(int fd, std::uint64_t from, std::uint64_t to) {
    // The block is at most 1 MiB, so a 2.5 MiB range is read as 1, 1 and 0.5 MiB. With from at or
    // past to, the inner min makes the size 0, the loop does not run and the result is true.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(to - std::min(from, to), 1 << 20)));
    for (std::uint64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
        // After a failed read the blocks before it are already in the hashes, so the digests no
        // longer stand for a whole file.
        if (!platform::readAt(fd, at, block.data(), n)) return false;
        XXH3_128bits_update(m_state->file, block.data(), n);
        if (m_state->sha256) m_state->sha256->update(block.data(), n);
        at += n;
    }
    return true;
}

std::string CopyDigests::fileDigest() { return hex128(XXH3_128bits_digest(m_state->file)); }
std::string CopyDigests::windowDigest() { return hex128(XXH3_128bits_digest(m_state->window)); }

std::string CopyDigests::sha256() { return hexDigest(m_state->sha256->finish()); }

// With rows of 8 bytes, a feed of 5 then one of 13: the first leaves 5 pending; the second takes 3
// to end that row, hashes one whole row from the 10 left and keeps 2.
void RowDigests::feed(const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    const auto add = [this](const char* row) {
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits(row, m_rowBytes));
        m_rows.append(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
    };
    if (!m_pending.empty()) {
        const std::size_t take = std::min(count, m_rowBytes - m_pending.size());
        m_pending.append(at, take);
        at += take;
        count -= take;
        // The row is still short and the input used up. Going on would let the assign at the end
        // overwrite the pending bytes.
        if (m_pending.size() < m_rowBytes) return;
        add(m_pending.data());
        m_pending.clear();
    }
    for (; count >= m_rowBytes; at += m_rowBytes, count -= m_rowBytes) add(at);
    m_pending.assign(at, count);
}

}  // namespace grid
