#pragma once
// Checksums that travel with an update: UPDATE.sha256 beside UPDATE, in the
// format that sha256sum writes and `sha256sum -c` reads, so that a file
// damaged on its way to the user is refused before it reaches the grid.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/Host.hpp"

namespace grid {

inline constexpr std::string_view kChecksumExtension = ".sha256";

// Where the checksum of a file lies: the path with ".sha256" added.
std::string checksumPath(std::string_view path);

// True for a path whose name ends in ".sha256".
bool isChecksumFile(std::string_view path);

// What one read of a file's bytes is to feed. An update is read once whatever
// vouches for it: its checksum file, its signature or both.
struct DigestRequest {
    bool sha256 = false;
    bool blake2b = false;  // BLAKE2b-512, what a prehashed signature signs
    // For a legacy signature, one SHA-512 per key: of R || A (each prefix) and then the bytes,
    // so that it is checked in one pass without holding the file.
    std::vector<std::array<std::uint8_t, 64>> sha512Prefixes;
};

struct FileDigests {
    std::string sha256;  // 64 lower-case hex digits; empty when not asked for
    std::array<std::uint8_t, 64> blake2b{};
    std::vector<std::array<std::uint8_t, 64>> sha512;  // one for each of sha512Prefixes
    // False when the file was cut short while it was read: nothing can match then.
    bool complete = true;
};

// One pass over the bytes of an open file, from its start to its end, feeding
// each digest asked for. Raises std::runtime_error naming path when a read fails.
FileDigests digestDescriptor(int fd, const std::string& path, DigestRequest request);

// SHA-256 of the bytes of an open file, from its start to its end, as 64
// lower-case hex digits. Raises std::runtime_error naming path when a read fails.
std::string sha256OfDescriptor(int fd, const std::string& path);

// The same for a file the user names (a regular file; opened as the header
// check opens one, so a missing file gives the same error).
std::string sha256OfFile(const std::string& path);

// One line of a checksum file: the digest, two spaces, the file's name (the
// last part of path), a newline; a name holding a backslash or a newline is
// escaped the way sha256sum escapes it.
std::string checksumLine(std::string_view digest, std::string_view path);

// The digests (lower case) that a checksum file's text gives for the file
// named name, read as `sha256sum -c` reads it: lines of another form are passed
// over; every line that names the file (by its name, or a relative path whose
// last part is its name) counts, and when none does, the only line there is.
// Empty when the text vouches for nothing; the file matches when it has every
// digest given.
std::vector<std::string> digestsFor(std::string_view text, std::string_view name);

// The same, fed a piece at a time, in memory bounded whatever the file's size.
// A line longer than kMaxLineBytes (runs of blanks cut to kMaxBlankRun) that
// might be a checksum line makes the file vouch for nothing.
class ChecksumReader {
public:
    static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxBlankRun = 4096;  // past any path a system opens

    explicit ChecksumReader(std::string_view name);
    void feed(std::string_view bytes);
    std::vector<std::string> finish();

private:
    void endLine();
    void take(std::string_view line);

    std::string m_name;
    std::string m_line;
    bool m_lineStart = true, m_comment = false, m_overlong = false, m_unreadable = false;
    std::size_t m_blankRun = 0;
    enum class Form { Unknown, TwoSpaces, OneSpace } m_form = Form::Unknown;
    std::size_t m_lines = 0;  // lines of the format, whatever they name
    std::string m_onlyDigest;
    std::vector<std::string> m_digests;
};

// The digests that PATH.sha256 gives for the file at path (digestsFor):
// nothing when there is no checksum file, none when it gives none for the file.
// Raises std::runtime_error when the checksum file exists but cannot be read.
std::optional<std::vector<std::string>> expectedDigest(const std::string& path);

enum class ChecksumState {
    None,     // no checksum file beside it
    Matches,  // its bytes have the digest the checksum file gives
    Differs,  // they do not, or the checksum file gives none for it
};

// Compares a file with the checksum file beside it. Raises std::runtime_error
// when the checksum file exists but cannot be read.
ChecksumState checkChecksum(const std::string& path);
// The same for the file that fd holds (its bytes from the start), named path.
ChecksumState checkChecksum(const std::string& path, int fd);

// The state for a file whose expected digest (expectedDigest) and actual one are known.
ChecksumState compareDigests(const std::optional<std::vector<std::string>>& expected, const FileDigests& actual);

// The upgrade's refusal for a state (as checksumRefusal gives it).
std::optional<std::string> checksumRefusal(const std::string& updatePath, ChecksumState state, bool verify);

// "none", "matches" or "differs".
std::string_view checksumStateName(ChecksumState state);

// Writes PATH.sha256 giving digest for the file at path, through the atomic
// writer. On failure no file of that name is left to vouch for other bytes (a
// stale one is removed) and std::runtime_error is raised.
void writeChecksumFile(const std::string& path, std::string_view digest);
// The same with the digest of the file's bytes as they are now.
void writeChecksumFile(const std::string& path);

// The upgrade's check of an update's bytes (those fd holds), before anything is written: the
// refusal text when they do not match UPDATE.sha256, or when verify is set
// and there is no UPDATE.sha256; nothing when the update may go on.
std::optional<std::string> checksumRefusal(const std::string& updatePath, int fd, bool verify);

// The line that passes over a checksum file named among the files of a command.
std::string checksumSkipLine(std::string_view path);

// The updates named, less the checksum and signature files among them (a shell
// glob such as updates/* names them all): each is passed over with one text-pane line.
std::vector<std::string> passOverChecksumFiles(Host& host, std::span<const std::string> updates);

}  // namespace grid
