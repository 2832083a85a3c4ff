#pragma once
// Digests of an update's bytes taken as a copy reads them: the bytes before
// its window's values, those values as copied, and the bytes after, in the
// file's order. The copy compares them with what the checks read, so that the
// bytes that reach the grid are the bytes a checksum or signature vouched for.

#include <cstdint>
#include <memory>
#include <string>

namespace grid {

class CopyDigests {
public:
    // checked: the file's SHA-256 too, what the checks compare with.
    explicit CopyDigests(bool checked);
    ~CopyDigests();
    CopyDigests(const CopyDigests&) = delete;
    CopyDigests& operator=(const CopyDigests&) = delete;

    // The window's values, as copied: part of the file and of the window.
    void window(const void* bytes, std::size_t count);
    // Bytes [from, to) of the file through fd, which are not the window's.
    // False when the file ends before to.
    bool fileRange(int fd, std::uint64_t from, std::uint64_t to);

    // XXH3-128 as 32 hex digits, of the whole file and of the window's values.
    std::string fileDigest();
    std::string windowDigest();
    // SHA-256 of the file as 64 lower-case hex digits (with checked only).
    std::string sha256();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// XXH3-128 of each row of a window's values, from bytes fed in order (any
// split): what an undo takes of a backup when it checks it, and compares each
// row with before that row is written back.
class RowDigests {
public:
    explicit RowDigests(std::size_t rowBytes) : m_rowBytes(rowBytes) {}
    void feed(const void* bytes, std::size_t count);
    // The rows completed so far, 16 bytes each, in order.
    const std::string& rows() const { return m_rows; }

private:
    std::size_t m_rowBytes;
    std::string m_pending;  // the bytes of a row begun in one feed and ended in a later one
    std::string m_rows;
};

}  // namespace grid
