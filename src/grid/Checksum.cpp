#include "grid/Checksum.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sodium.h>

#include "grid/AtomicFile.hpp"
#include "grid/Layout.hpp"
#include "grid/Signature.hpp"
#include "netcdf/ClassicHeader.hpp"
#include "platform/Digest.hpp"
#include "platform/FileSync.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

// Large reads keep the system-call cost far below the digest's own.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

constexpr std::size_t kChecksumBlockBytes = 64 * 1024;

constexpr std::size_t kDigestHexDigits = 64;

DigestRequest sha256Request() {
    DigestRequest request;
    request.sha256 = true;
    return request;
}


[[noreturn]] void cannot(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + " : " + std::generic_category().message(error));
}

std::string fileName(std::string_view path) { return lastPart(path); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An escaped name as sha256sum reads it: only \\, \n and \r, and no NUL.
std::optional<std::string> unescapeName(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\0') return std::nullopt;
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\')
            plain += '\\';
        else if (name[i] == 'n')
            plain += '\n';
        else if (name[i] == 'r')
            plain += '\r';
        else
            return std::nullopt;
    }
    return plain;
}

// The digests the checksum file at path gives for name, read in blocks; nothing when there is none.
std::optional<std::vector<std::string>> readChecksumFile(const std::string& path, std::string_view name) {
    platform::UserFile file;
    try {
        file = platform::openUserFile(path);
    } catch (const std::system_error& e) {
        if (e.code().value() == ENOENT) return std::nullopt;
        cannot("Cannot read", path, e.code().value());
    } catch (const platform::NotRegularFile& e) {
        throw std::runtime_error(e.what());
    }
    ChecksumReader reader(name);
    std::string block(kChecksumBlockBytes, '\0');
    try {
        for (std::uint64_t offset = 0; offset < file.size;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.size - offset));
            // Cut short while read: what is left cannot vouch.
            if (!platform::readAt(file.fd.get(), offset, block.data(), count)) return std::vector<std::string>{};
            reader.feed(std::string_view(block.data(), count));
            offset += count;
        }
    } catch (const std::system_error& e) {
        cannot("Cannot read", path, e.code().value());
    }
    return reader.finish();
}

}  // namespace

std::string checksumPath(std::string_view path) { return std::string(path) + std::string(kChecksumExtension); }

bool isChecksumFile(std::string_view path) {
    return path.size() > kChecksumExtension.size() && path.ends_with(kChecksumExtension) &&
           path[path.size() - kChecksumExtension.size() - 1] != '/';
}

FileDigests digestDescriptor(int fd, const std::string& path, DigestRequest request) {
    FileDigests result;
    std::optional<platform::Sha256> sha256;
    if (request.sha256) sha256.emplace();
    crypto_generichash_blake2b_state blake2b;
    if (request.blake2b) crypto_generichash_blake2b_init(&blake2b, nullptr, 0, result.blake2b.size());
    std::vector<crypto_hash_sha512_state> sha512(request.sha512Prefixes.size());
    for (std::size_t i = 0; i < sha512.size(); ++i) {
        crypto_hash_sha512_init(&sha512[i]);
        crypto_hash_sha512_update(&sha512[i], request.sha512Prefixes[i].data(), request.sha512Prefixes[i].size());
    }
    try {
        const std::uint64_t size = platform::fileIdentity(fd).length;
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlockBytes]);
        for (std::uint64_t offset = 0; offset < size;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - offset));
            if (!platform::readAt(fd, offset, reinterpret_cast<char*>(block.get()), count)) {
                result.complete = false;
                break;
            }
            // Every digest takes each block while it is still in the cache.
            if (sha256) sha256->update(block.get(), count);
            if (request.blake2b) crypto_generichash_blake2b_update(&blake2b, block.get(), count);
            for (auto& state : sha512) crypto_hash_sha512_update(&state, block.get(), count);
            offset += count;
        }
    } catch (const std::system_error& e) {
        cannot("Cannot read", path, e.code().value());
    }
    if (!result.complete) {
        result.sha256.assign(request.sha256 ? kDigestHexDigits : 0, '-');
        return result;
    }
    if (sha256) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (const std::uint8_t byte : sha256->finish()) {
            result.sha256 += kDigits[byte >> 4];
            result.sha256 += kDigits[byte & 15];
        }
    }
    if (request.blake2b) crypto_generichash_blake2b_final(&blake2b, result.blake2b.data(), result.blake2b.size());
    result.sha512.resize(sha512.size());
    for (std::size_t i = 0; i < sha512.size(); ++i) crypto_hash_sha512_final(&sha512[i], result.sha512[i].data());
    return result;
}

std::string sha256OfDescriptor(int fd, const std::string& path) {
    return digestDescriptor(fd, path, sha256Request()).sha256;
}

std::string sha256OfFile(const std::string& path) {
    const platform::UserFile file = netcdf::openNamedFile(path);
    return sha256OfDescriptor(file.fd.get(), path);
}

std::string checksumLine(std::string_view digest, std::string_view path) {
    const std::string name = fileName(path);
    if (name.find_first_of("\\\n") == std::string::npos) return std::string(digest) + "  " + name + "\n";
    std::string escaped;
    for (char c : name) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return "\\" + std::string(digest) + "  " + escaped + "\n";
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A C string's view of text: sha256sum stops at a NUL.
std::string_view toNul(std::string_view text) { return text.substr(0, text.find('\0')); }

bool isDigest(std::string_view text) {
    return text.size() == kDigestHexDigits && std::all_of(text.begin(), text.end(), isHex);
}

// Could a line that begins so be one sha256sum reads? Decides over-long lines without keeping them.
bool mayBeChecksumLine(std::string_view head) {
    if (head.starts_with('\\')) head.remove_prefix(1);
    if (head.starts_with("SHA256")) return head.substr(6).starts_with('(') || head.substr(6).starts_with(" (");
    return head.size() > kDigestHexDigits && isDigest(head.substr(0, kDigestHexDigits)) &&
           isBlank(head[kDigestHexDigits]);
}

}  // namespace

ChecksumReader::ChecksumReader(std::string_view name) : m_name(name) {}

void ChecksumReader::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            endLine();
            continue;
        }
        if (m_lineStart) {
            m_lineStart = false;
            // sha256sum passes over '#' only in the first column.
            m_comment = c == '#';
        }
        if (m_comment || m_overlong) continue;
        // Leading blanks are skipped; a run of blanks longer than any path can hold says no more.
        if (isBlank(c)) {
            if (m_line.empty() || ++m_blankRun > kMaxBlankRun) continue;
        } else {
            m_blankRun = 0;
        }
        if (m_line.size() == kMaxLineBytes)
            m_overlong = true;
        else
            m_line += c;
    }
}

void ChecksumReader::endLine() {
    std::string_view line = m_line;
    if (m_overlong) {
        // Kept to bound memory: a line that might vouch, unseen whole, vouches for nothing.
        if (mayBeChecksumLine(line)) m_unreadable = true;
    } else if (!m_comment) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) take(line);
    }
    m_line.clear();
    m_lineStart = true;
    m_comment = m_overlong = false;
    m_blankRun = 0;
}

// One line, its leading blanks gone, read as sha256sum -c reads it.
void ChecksumReader::take(std::string_view s) {
    const bool escaped = s.starts_with('\\');
    if (escaped) s.remove_prefix(1);
    std::string_view digest, name;
    if (s.starts_with("SHA256")) {
        // "SHA256 (NAME) = DIGEST": one space at most before '(', any blanks around '='.
        s.remove_prefix(6);
        if (s.starts_with(' ')) s.remove_prefix(1);
        if (!s.starts_with('(')) return;
        s.remove_prefix(1);
        // The name runs to the last ')': it may hold parentheses of its own.
        const std::size_t close = s.rfind(')');
        if (close == std::string_view::npos) return;
        name = s.substr(0, close);
        std::string_view tail = s.substr(close + 1);
        while (!tail.empty() && isBlank(tail.front())) tail.remove_prefix(1);
        if (!tail.starts_with('=')) return;
        tail.remove_prefix(1);
        while (!tail.empty() && isBlank(tail.front())) tail.remove_prefix(1);
        digest = toNul(tail);
        if (!isDigest(digest)) return;
    } else {
        // "DIGEST  NAME", "DIGEST *NAME", or "DIGEST NAME" (which a file may not mix with the others).
        if (s.size() < kDigestHexDigits + 2 + (s.starts_with('\\') ? 1 : 0)) return;
        digest = s.substr(0, kDigestHexDigits);
        if (!isBlank(s[kDigestHexDigits]) || !isDigest(digest)) return;
        std::string_view rest = s.substr(kDigestHexDigits + 1);
        if (rest.size() == 1 || (rest.front() != ' ' && rest.front() != '*')) {
            if (m_form == Form::TwoSpaces) return;
            m_form = Form::OneSpace;
        } else if (m_form != Form::OneSpace) {
            m_form = Form::TwoSpaces;
            rest.remove_prefix(1);  // ' ' for text mode, '*' for binary
        }
        name = rest;
    }
    std::string plain;
    if (escaped) {
        auto unescaped = unescapeName(name);
        if (!unescaped) return;
        plain = std::move(*unescaped);
    } else {
        plain = std::string(toNul(name));
    }
    if (plain.empty()) return;
    std::string lowered(digest);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    ++m_lines;
    if (m_lines == 1) m_onlyDigest = lowered;
    // A line names the file by its name, or by a relative path that ends in it (sha256sum run from a folder above).
    const bool relative = !plain.starts_with('/');
    if (plain == m_name || (relative && lastPart(plain) == m_name)) m_digests.push_back(std::move(lowered));
}

std::vector<std::string> ChecksumReader::finish() {
    if (!m_line.empty() || m_overlong) endLine();
    if (m_unreadable) return {};
    // A renamed pair of files still goes together: the one line vouches for the file beside it.
    if (m_digests.empty() && m_lines == 1) return {m_onlyDigest};
    return m_digests;
}

std::vector<std::string> digestsFor(std::string_view text, std::string_view name) {
    ChecksumReader reader(name);
    reader.feed(text);
    return reader.finish();
}

std::optional<std::vector<std::string>> expectedDigest(const std::string& path) {
    return readChecksumFile(checksumPath(path), fileName(path));
}

ChecksumState compareDigests(const std::optional<std::vector<std::string>>& expected, const FileDigests& actual) {
    if (!expected) return ChecksumState::None;
    // Every line that names the file must give its digest, on all 64 digits.
    const bool all = std::all_of(expected->begin(), expected->end(), [&](const std::string& d) { return d == actual.sha256; });
    return actual.complete && !expected->empty() && all ? ChecksumState::Matches : ChecksumState::Differs;
}

ChecksumState checkChecksum(const std::string& path) {
    const auto expected = expectedDigest(path);
    // Only a checksum file that gives a digest makes its bytes worth reading.
    if (!expected || expected->empty()) return expected ? ChecksumState::Differs : ChecksumState::None;
    const platform::UserFile file = netcdf::openNamedFile(path);
    return compareDigests(expected, digestDescriptor(file.fd.get(), path, sha256Request()));
}

ChecksumState checkChecksum(const std::string& path, int fd) {
    const auto expected = expectedDigest(path);
    if (!expected || expected->empty()) return expected ? ChecksumState::Differs : ChecksumState::None;
    return compareDigests(expected, digestDescriptor(fd, path, sha256Request()));
}

std::string_view checksumStateName(ChecksumState state) {
    switch (state) {
        case ChecksumState::None: return "none";
        case ChecksumState::Matches: return "matches";
        case ChecksumState::Differs: return "differs";
    }
    return "none";
}

void writeChecksumFile(const std::string& path) { writeChecksumFile(path, sha256OfFile(path)); }

void writeChecksumFile(const std::string& path, std::string_view digest) {
    const std::string target = checksumPath(path);
    std::optional<AtomicFile> file;
    try {
        file.emplace(target, "sha256");
        const std::string line = checksumLine(digest, path);
        try {
            platform::writeAt(file->fd(), 0, line.data(), line.size());
        } catch (const std::system_error& e) {
            file->check(e.code());
        }
        file->commit(AtomicFile::Mode::Replace);
    } catch (...) {
        // An older checksum file would vouch for other bytes: a refusal later, for no fault of the update.
        if (!file || !file->committed()) (void)platform::removeFile(target);
        throw;
    }
}

std::optional<std::string> checksumRefusal(const std::string& updatePath, ChecksumState state, bool verify) {
    switch (state) {
        case ChecksumState::Matches:
            return std::nullopt;
        case ChecksumState::Differs:
            return "Update not applied: its bytes do not match " + checksumPath(updatePath);
        case ChecksumState::None:
            break;
    }
    if (!verify) return std::nullopt;
    return "Update not applied: there is no " + checksumPath(updatePath) + " to check its bytes against";
}

std::optional<std::string> checksumRefusal(const std::string& updatePath, int fd, bool verify) {
    return checksumRefusal(updatePath, checkChecksum(updatePath, fd), verify);
}

std::string checksumSkipLine(std::string_view path) { return std::string(path) + " skipped: a checksum file"; }

std::vector<std::string> passOverChecksumFiles(Host& host, std::span<const std::string> updates) {
    std::vector<std::string> kept;
    for (const auto& update : updates) {
        if (isChecksumFile(update))
            host.appendLine(checksumSkipLine(update));
        else if (isSignatureFile(update))
            host.appendLine(update + " skipped: a signature file");
        else
            kept.push_back(update);
    }
    return kept;
}

}  // namespace grid
