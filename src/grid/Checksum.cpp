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

// A checksum file is a few lines; anything much bigger is not one.
constexpr std::uint64_t kMaxChecksumFileBytes = 64 * 1024;

constexpr std::size_t kDigestHexDigits = 64;


[[noreturn]] void cannot(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + " : " + std::generic_category().message(error));
}

std::string fileName(std::string_view path) { return lastPart(path); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// sha256sum marks a line whose name it escaped with a leading backslash.
std::optional<std::string> unescapeName(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\')
            plain += '\\';
        else if (name[i] == 'n')
            plain += '\n';
        else
            return std::nullopt;
    }
    return plain;
}

// The text of a checksum file; nothing when there is none.
std::optional<std::string> readChecksumFile(const std::string& path) {
    platform::UserFile file;
    try {
        file = platform::openUserFile(path);
    } catch (const std::system_error& e) {
        if (e.code().value() == ENOENT) return std::nullopt;
        cannot("Cannot read", path, e.code().value());
    } catch (const platform::NotRegularFile& e) {
        throw std::runtime_error(e.what());
    }
    // Too big to be a checksum file: no digest will be found in what is read.
    const auto size = static_cast<std::size_t>(std::min(file.size, kMaxChecksumFileBytes));
    std::string text(size, '\0');
    try {
        if (!platform::readAt(file.fd.get(), 0, text.data(), size)) text.clear();
    } catch (const std::system_error& e) {
        cannot("Cannot read", path, e.code().value());
    }
    return text;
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
    try {
        const std::uint64_t size = platform::fileIdentity(fd).length;
        const std::unique_ptr<std::uint8_t[]> block(request.keepBytes ? nullptr : new std::uint8_t[kBlockBytes]);
        if (request.keepBytes) {
            // Left unset until read: zeroing a whole update first would cost a pass of its own.
            result.byteCount = static_cast<std::size_t>(size);
            result.bytes.reset(new std::uint8_t[std::max<std::size_t>(result.byteCount, 1)]);
        }
        for (std::uint64_t offset = 0; offset < size;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - offset));
            std::uint8_t* buffer = request.keepBytes ? result.bytes.get() + offset : block.get();
            if (!platform::readAt(fd, offset, reinterpret_cast<char*>(buffer), count)) {
                result.complete = false;
                break;
            }
            // Both digests take each block while it is still in the cache.
            if (sha256) sha256->update(buffer, count);
            if (request.blake2b) crypto_generichash_blake2b_update(&blake2b, buffer, count);
            offset += count;
        }
    } catch (const std::system_error& e) {
        cannot("Cannot read", path, e.code().value());
    }
    if (!result.complete) {
        result.sha256.assign(request.sha256 ? kDigestHexDigits : 0, '-');
        result.bytes.reset();
        result.byteCount = 0;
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
    return result;
}

std::string sha256OfDescriptor(int fd, const std::string& path) {
    return digestDescriptor(fd, path, {.sha256 = true}).sha256;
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

struct Entry {
    std::string digest;  // lower case
    std::string name;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "SHA256 (NAME) = DIGEST", the tagged form; rest follows "SHA256".
std::optional<Entry> taggedLine(std::string_view rest) {
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '(') return std::nullopt;
    rest.remove_prefix(1);
    // The name runs to the last ')': it may hold parentheses of its own.
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    Entry entry{std::string(), std::string(rest.substr(0, close))};
    std::string_view tail = rest.substr(close + 1);
    if (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    if (tail.empty() || tail.front() != '=') return std::nullopt;
    tail.remove_prefix(1);
    if (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    if (tail.size() != kDigestHexDigits) return std::nullopt;
    entry.digest = std::string(tail);
    return entry;
}

}  // namespace

std::vector<std::string> digestsFor(std::string_view text, std::string_view name) {
    std::vector<Entry> entries;
    // The one-space form ("DIGEST NAME") may not be mixed with the two-space
    // form in one file: unknown until the first of either, then fixed.
    enum { Unknown, TwoSpaces, OneSpace } form = Unknown;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        const bool escaped = !line.empty() && line.front() == '\\';
        if (escaped) line.remove_prefix(1);
        std::optional<Entry> entry;
        if (line.starts_with("SHA256")) {
            entry = taggedLine(line.substr(6));
        } else if (line.size() > kDigestHexDigits + 1 && isBlank(line[kDigestHexDigits])) {
            std::string_view rest = line.substr(kDigestHexDigits + 1);
            if (rest.size() == 1 || (rest.front() != ' ' && rest.front() != '*')) {
                if (form != TwoSpaces) {
                    form = OneSpace;
                    entry = Entry{std::string(line.substr(0, kDigestHexDigits)), std::string(rest)};
                }
            } else {
                if (form != OneSpace) {
                    form = TwoSpaces;
                    rest.remove_prefix(1);  // ' ' for text mode, '*' for binary
                }
                entry = Entry{std::string(line.substr(0, kDigestHexDigits)), std::string(rest)};
            }
        }
        // Lines of any other form are passed over, as sha256sum -c passes them.
        if (!entry || entry->digest.size() != kDigestHexDigits || entry->name.empty()) continue;
        if (!std::all_of(entry->digest.begin(), entry->digest.end(), isHex)) continue;
        std::transform(entry->digest.begin(), entry->digest.end(), entry->digest.begin(), lower);
        if (escaped) {
            auto plain = unescapeName(entry->name);
            if (!plain) continue;
            entry->name = std::move(*plain);
        }
        entries.push_back(std::move(*entry));
    }
    // Every line that names the file must vouch for it: by its name, or by a
    // relative path that ends in it (sha256sum run from a folder above).
    std::vector<std::string> digests;
    for (const auto& entry : entries) {
        const bool relative = !entry.name.starts_with('/');
        if (entry.name == name || (relative && lastPart(entry.name) == name)) digests.push_back(entry.digest);
    }
    // A renamed pair of files still goes together: the one line vouches for the file beside it.
    if (digests.empty() && entries.size() == 1) digests.push_back(entries.front().digest);
    return digests;
}

std::optional<std::vector<std::string>> expectedDigest(const std::string& path) {
    const auto text = readChecksumFile(checksumPath(path));
    if (!text) return std::nullopt;
    return digestsFor(*text, fileName(path));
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
    return compareDigests(expected, digestDescriptor(file.fd.get(), path, {.sha256 = true}));
}

ChecksumState checkChecksum(const std::string& path, int fd) {
    const auto expected = expectedDigest(path);
    if (!expected || expected->empty()) return expected ? ChecksumState::Differs : ChecksumState::None;
    return compareDigests(expected, digestDescriptor(fd, path, {.sha256 = true}));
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
