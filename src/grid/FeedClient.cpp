/*
 * Asks a list of mirrors for a signed feed, works out which updates a grid still lacks, downloads
 * them and hands them to the upgrade. A check reads the grid's version, takes the first acceptable
 * feed and records its version in a state file, so that an older feed is turned down on later
 * runs. A pull is that check followed by one download per missing update, each resumed from a
 * partial file where there is one and compared with the size and SHA-256 in the feed. The grid is
 * handed on for upgrading once the whole set has arrived, so a failed or cancelled download leaves
 * it as it was.
 */
#include "grid/FeedClient.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "grid/AtomicFile.hpp"
#include "grid/Backup.hpp"
#include "grid/Cancel.hpp"
#include "grid/Checksum.hpp"
#include "grid/GridFile.hpp"
#include "grid/UpgradeSeries.hpp"
#include "platform/DataSync.hpp"
#include "platform/Digest.hpp"
#include "platform/FileSync.hpp"
#include "platform/ProfileFile.hpp"
#include "platform/ProgramFolder.hpp"
#include "platform/UserFile.hpp"
#include "platform/UserFolders.hpp"

namespace grid {

namespace {

// More than minisign writes for a signature with the longest trusted comment
// (the feed's, and each update's own).
constexpr std::uint64_t kMaxSignatureBytes = 16 * 1024;
// The state file holds a line per key and grid: far less than this.
constexpr std::uint64_t kMaxStateBytes = 1 << 20;
// Highest Mirror number read from one configuration file; two files can therefore give up to 64
// mirrors between them.
constexpr int kMaxMirrors = 32;
// The progress line is redrawn no more often than this.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// Joins with exactly one slash whether or not the configured mirror ends in one: "host/talvo" and
// "host/talvo/" both give "host/talvo/feed.txt".
std::string mirrorFile(const std::string& mirror, std::string_view name) {
    return mirror + (mirror.ends_with('/') ? "" : "/") + std::string(name);
}

// A small file held whole: anything past cap ends the transfer, as does a
// cancel (nothing is written before the feed is accepted).
class CappedText final : public FetchReceiver {
public:
    // cancelled: what a cancel says.
    CappedText(const Host& host, std::string cancelled, std::string what, std::uint64_t cap)
        : m_host(host), m_cancelled(std::move(cancelled)), m_what(std::move(what)), m_cap(cap) {}
    // Each transfer starts from empty text, so bytes of an earlier attempt never end up in front
    // of the new ones.
    void begin(std::uint64_t) override { m_text.clear(); }
    void poll() override {
        if (m_host.cancelRequested()) throw Cancelled(m_cancelled);
    }
    void receive(std::string_view bytes) override {
        poll();
        // The text never grows past the cap, so the subtraction cannot wrap. With a cap of 16384
        // and 16000 bytes held, a chunk of 384 is taken and one of 385 ends the transfer before
        // anything is added.
        if (bytes.size() > m_cap - m_text.size())
            throw FetchError(m_what + " is longer than " + std::to_string(m_cap) + " bytes");
        m_text += bytes;
    }
    const std::string& text() const { return m_text; }

private:
    // Held by reference: the host must outlive the transfer.
    const Host& m_host;
    std::string m_cancelled;
    std::string m_what;
    std::uint64_t m_cap;
    std::string m_text;
};

// A mirror's answer that is not to be used; its text says why.
struct MirrorRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What findFeed hands on: a feed whose signature has been verified, the ID of the key that signed
// it (half of the state file's lookup key) and the mirror that gave it, which pullChecked asks
// first.
struct AcceptedFeed {
    Feed feed;
    std::string keyId;
    std::string mirror;
};

// Gets the feed and then its signature from the same mirror, verifies the raw bytes and parses
// them last. A FetchError for the feed itself passes through and is reported as a failed mirror;
// trouble with the signature or the contents becomes a MirrorRefusal. Either way findFeed goes on
// to the next mirror.
AcceptedFeed fetchFeed(const Host& host, Fetcher& fetcher, const std::string& mirror,
                       std::span<const PublicKey> keys) {
    const std::string feedUrl = mirrorFile(mirror, kFeedName);
    CappedText feedText(host, "Check cancelled while " + feedUrl + " was being fetched", std::string(kFeedName),
                        kMaxFeedBytes);
    fetcher.fetch(feedUrl, 0, feedText);
    const std::string signatureUrl = mirrorFile(mirror, kSignatureFeedName);
    CappedText signature(host, "Check cancelled while " + signatureUrl + " was being fetched",
                         std::string(kSignatureFeedName), kMaxSignatureBytes);
    try {
        fetcher.fetch(signatureUrl, 0, signature);
    } catch (const FetchError& e) {
        // A signature that cannot be fetched turns into a refusal here, because an unsigned feed
        // is unusable even though the feed itself arrived.
        throw MirrorRefusal("its feed is not signed: " + std::string(kSignatureFeedName) + ": " + e.what());
    }
    std::string failure;
    const PublicKey* signer = nullptr;
    try {
        // The result points at the key that matched, null when none did, with the reason then in
        // failure. Text that is no signature at all is raised as an exception instead, so the two
        // cases get different messages.
        signer = verifyBytes(feedText.text(), signature.text(), keys, failure);
    } catch (const SignatureFormatError& e) {
        throw MirrorRefusal(std::string(kSignatureFeedName) + " is no minisign signature: " + e.what());
    }
    if (!signer) throw MirrorRefusal("its feed does not verify: " + failure);
    // Only signed bytes reach the reader.
    try {
        // The key ID comes from the key that verified the bytes, not from anything the feed says
        // about itself.
        return {parseFeed(feedText.text()), keyIdText(signer->keyNumber), mirror};
    } catch (const FeedFormatError& e) {
        throw MirrorRefusal("its feed is no feed of this program: " + std::string(e.what()));
    }
}

// One name for a grid however its path was typed, so that a relative path, an absolute one or one
// through a symbolic link finds the same line in the state file. weakly_canonical also accepts a
// path whose last parts do not exist; if it fails, the absolute path with "." and ".." folded away
// is used.
std::string gridKey(const std::string& gridPath) {
    std::error_code error;
    auto path = std::filesystem::weakly_canonical(platform::fsPath(gridPath), error);
    if (error) path = std::filesystem::absolute(platform::fsPath(gridPath), error).lexically_normal();
    return platform::utf8Path(path);
}

// One line of the state file, "keyId version grid": the newest feed version accepted from that key
// for that grid.
struct StateLine {
    std::string keyId;
    std::uint64_t version = 0;
    std::string grid;
};

// A missing file means that nothing has been accepted yet and gives an empty list. Any other
// trouble raises an error instead of an empty list, since an empty list would forget the versions
// that hold older feeds back.
std::vector<StateLine> readState(const std::string& stateFile) {
    std::string text;
    try {
        platform::UserFile file = platform::openUserFile(stateFile);
        if (file.size > kMaxStateBytes) throw std::runtime_error("it is longer than it can be");
        text.resize(static_cast<std::size_t>(file.size));
        if (!platform::readAt(file.fd.get(), 0, text.data(), text.size()))
            throw std::runtime_error("it was cut short while it was read");
    } catch (const std::system_error& e) {
        // This handler has to stand before the one for std::exception: system_error derives from
        // it, and the test for a missing file needs the error code.
        if (e.code() == std::errc::no_such_file_or_directory) return {};
        throw std::runtime_error("Cannot read " + stateFile + " : " + e.code().message());
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot read " + stateFile + " : " + e.what());
    }
    std::vector<StateLine> lines;
    std::size_t number = 0;
    for (std::string_view rest = text; !rest.empty();) {
        ++number;
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        // The last line may lack its newline: find then gives npos, and the whole rest is taken so
        // that the loop ends.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        // Only the first two spaces separate fields, so a grid path may contain spaces itself.
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        StateLine entry;
        const auto read = second == std::string_view::npos
                              ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                              : std::from_chars(line.data() + first + 1, line.data() + second, entry.version);
        // The key ID must fill exactly 16 characters, the number must reach right up to the second
        // space and the path must not be empty. In a good line with version 7 the spaces are at 16
        // and 18 and the path starts at 19; "7x" leaves read.ptr short of the second space and is
        // refused. An empty line has no space and counts as damage too.
        if (first != 16 || read.ec != std::errc() || read.ptr != line.data() + second || second + 1 >= line.size())
            throw std::runtime_error(stateFile + " is damaged at line " + std::to_string(number) +
                                     ": remove it to start afresh");
        entry.keyId = std::string(line.substr(0, first));
        entry.grid = std::string(line.substr(second + 1));
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Raises the recorded version for this key and grid, or adds a line when there is none. It never
// lowers one: with 7 recorded, 7 or 6 returns without touching the file, and 8 rewrites it with
// the other lines kept. The grid must already be in gridKey form.
void remember(const std::string& stateFile, const std::string& keyId, const std::string& grid, std::uint64_t version) {
    std::vector<StateLine> lines = readState(stateFile);
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const StateLine& l) { return l.keyId == keyId && l.grid == grid; });
    if (found != lines.end() && found->version >= version) return;
    if (found != lines.end())
        found->version = version;
    else
        lines.push_back({keyId, version, grid});
    std::string text;
    for (const StateLine& l : lines) text += l.keyId + " " + std::to_string(l.version) + " " + l.grid + "\n";
    std::error_code error;
    // On a first run the folder may not exist yet; finding it there already is no error.
    std::filesystem::create_directories(platform::fsPath(stateFile).parent_path(), error);
    if (error) throw std::runtime_error("Cannot write " + stateFile + " : " + error.message());
    replaceWithText(stateFile, "state", text);
}

// The clock from the options if one is set, else the system's. Feed expiry and the download's rate
// and redraw timing all go through here, so a supplied clock governs them together.
std::chrono::system_clock::time_point now(const FeedOptions& options) {
    return options.clock ? options.clock() : std::chrono::system_clock::now();
}

// The first mirror's feed that is sound, signed by a trusted key, not expired
// and not older than the one accepted before; a line for each mirror asked.
std::optional<AcceptedFeed> findFeed(Host& host, const std::string& gridPath, const FeedOptions& options) {
    // Keys, state file and grid name are settled once, before the loop, so that each mirror is
    // judged by the same measure.
    const std::vector<PublicKey> keys = readTrustedKeys(options.keyFolder, options.trustedKeys);
    const std::string stateFile = options.stateFile.empty() ? feedStateFile() : options.stateFile;
    const std::string grid = gridKey(gridPath);
    // Set when a mirror was passed over only for being behind; it chooses between the two closing
    // messages.
    std::optional<std::uint64_t> behindOf;
    for (const std::string& mirror : options.mirrors) {
        try {
            AcceptedFeed got = fetchFeed(host, *options.fetcher, mirror, keys);
            // Feed times are whole seconds, so the current time is cut down to match. A feed is
            // still good during the very second it expires and refused from the next one.
            const auto time = std::chrono::floor<std::chrono::seconds>(now(options));
            if (time > got.feed.expires)
                throw MirrorRefusal("its feed expired on " + feedTimeText(got.feed.expires));
            // A damaged or unreadable state file raises an error that neither handler below is
            // meant for, so the search stops instead of going on without the recorded version.
            const auto seen = rememberedFeedVersion(stateFile, got.keyId, grid);
            // An equal version is accepted, which is the usual case when nothing new was
            // published. With 7 recorded, 6 is passed over and 7 or 8 goes on.
            if (seen && got.feed.version < *seen) {
                behindOf = *seen;
                host.appendLine("Mirror " + mirror + " is behind: its feed is version " +
                                std::to_string(got.feed.version) + ", older than version " + std::to_string(*seen) +
                                " accepted before");
                continue;
            }
            host.appendLine("Mirror " + mirror + " answered: feed version " + std::to_string(got.feed.version) +
                            " of " + feedTimeText(got.feed.published) + ", signed by key ID " + got.keyId +
                            ", expires " + feedTimeText(got.feed.expires));
            // Recorded before the feed is handed back, so a failure to write the state file means
            // the feed is not used. The version counts from here on even if no update is
            // downloaded afterwards, as in a dry run.
            remember(stateFile, got.keyId, grid, got.feed.version);
            return got;
        } catch (const FetchError& e) {
            host.appendLine("Mirror " + mirror + " failed: " + e.what());
        } catch (const MirrorRefusal& e) {
            host.appendLine("Mirror " + mirror + " refused: " + e.what());
        }
    }
    if (behindOf)
        host.message("No mirror has a current feed: none is as new as version " + std::to_string(*behindOf) +
                     " accepted before");
    else
        host.message("No mirror has a sound feed signed by a trusted key");
    return std::nullopt;
}

// The updates the grid lacks, in order; nothing when the feed cannot bring
// it on (a refusal shown).
std::optional<std::vector<FeedEntry>> missingUpdates(Host& host, const std::string& gridPath,
                                                     const std::string& gridVersion, const Feed& feed) {
    std::vector<FeedEntry> missing;
    // Relies on the order of the feed, where each update follows the one before. For a grid at
    // 1.02 the entries bringing 1.01 and 1.02 are skipped and the one from 1.02 to 1.03 starts the
    // list.
    for (const FeedEntry& entry : feed.updates) {
        const VersionFit fit = fitUpdate(gridVersion, parseVersion(entry.brings));
        if (fit == VersionFit::AlreadyApplied) continue;
        if (fit == VersionFit::PastLimit) break;
        // Only the first update that is kept must fit the grid as it stands. Later ones are too
        // new for it today but follow the one before them in the list, so testing them as well
        // would refuse any grid that is two updates behind.
        if (missing.empty() && fit == VersionFit::TooNew) {
            host.message("The feed lists no update that follows version " + gridVersion + " of " + gridPath +
                         ": its first is update " + std::to_string(entry.number) + ", which follows " + entry.follows);
            return std::nullopt;
        }
        missing.push_back(entry);
    }
    return missing;
}

// parseFeed limits each size to kMaxUpdateBytes, and a feed of 64 KiB has far too few lines for
// the sum to overflow 64 bits.
std::uint64_t totalSize(const std::vector<FeedEntry>& entries) {
    std::uint64_t total = 0;
    for (const FeedEntry& e : entries) total += e.size;
    return total;
}

std::string rateText(double bytesPerSecond) {
    return sizeText(static_cast<std::uint64_t>(bytesPerSecond)) + "/s";
}

// Rounds to whole seconds before choosing the form, so 59.6 becomes 60 and reads "1 min 0 s",
// never "60 s"; 125.4 reads "2 min 5 s".
std::string secondsText(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    if (whole < 60) return std::to_string(whole) + " s";
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

// A refusal of the bytes themselves: the partial file is of no further use.
struct BadDownload : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The user's cancel, seen by the receiver: what arrived is kept to resume.
struct DownloadCancelled {};

// One update's bytes into NAME.part: written, hashed and counted as they come.
class PartialFile final : public FetchReceiver {
public:
    // Opens the partial file of an earlier run or creates an empty one, then brings the hash level
    // with what is on disk. Afterwards written() is the byte to resume from. The entry, host and
    // options are kept by reference and must outlive this object.
    PartialFile(Host& host, const FeedEntry& entry, std::string path, const FeedOptions& options)
        : m_host(host), m_entry(entry), m_path(std::move(path)), m_options(options) {
        m_hash.emplace();
        try {
            platform::UserFile file = platform::openUserFileForUpdate(m_path);
            // Thrown inside the try on purpose, so that a file that cannot be written is reported
            // by fail() in the same words as any other error on it.
            if (!file.writable) throw std::system_error(std::make_error_code(std::errc::permission_denied));
            m_fd = std::move(file.fd);
            m_written = file.size;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) fail(e);
            m_fd = platform::createExclusive(m_path);
        }
        // A partial file longer than the update is not one of this update.
        if (m_written > m_entry.size) restart();
        // SHA-256 runs over the whole update, so bytes from an earlier run have to be fed in
        // before new ones are added. This must follow the size check above, which may have emptied
        // the file.
        hashWhatIsThere();
        m_started = now(m_options);
        m_startBytes = m_written;
    }

    std::uint64_t written() const { return m_written; }
    // What the progress line starts with.
    void setLabel(std::string label) { m_label = std::move(label); }

    // start is the offset from which the server really sends, which may differ from the one asked
    // for. If 5000 was asked for and the answer starts at 0, the file is emptied; appending would
    // put the beginning of the update after byte 5000.
    void begin(std::uint64_t start) override {
        m_started = now(m_options);
        // Back to the epoch, so the first chunk redraws the progress line without waiting for the
        // interval.
        m_lastShown = {};
        m_startBytes = start;
        if (start == m_written) return;
        // The server ignored the range: its whole file follows.
        restart();
    }

    void poll() override {
        // A type of its own and not Cancelled, so that fetchUpdate can add what was kept on disk
        // before it raises the real cancel.
        if (m_host.cancelRequested()) throw DownloadCancelled{};
    }

    void receive(std::string_view bytes) override {
        poll();
        // m_written never exceeds the size in the feed, so the subtraction cannot wrap. A mirror
        // that sends too much is stopped before the excess is written.
        if (bytes.size() > m_entry.size - m_written)
            throw BadDownload("the mirror sends more than the " + std::to_string(m_entry.size) +
                              " bytes the feed gives");
        try {
            // Write, then hash, then count: m_written moves on only when the bytes are in both
            // places. If the write fails, the counter and the hash still describe the same bytes.
            platform::writeAt(m_fd.get(), m_written, bytes.data(), bytes.size());
        } catch (const std::system_error& e) {
            fail(e);
        }
        m_hash->update(bytes.data(), bytes.size());
        m_written += bytes.size();
        m_host.progress(static_cast<std::int64_t>(m_written), static_cast<std::int64_t>(m_entry.size));
        const auto time = now(m_options);
        if (time - m_lastShown >= kProgressInterval) {
            m_lastShown = time;
            m_host.replaceLastLine(progressLine(time));
        }
    }

    // The SHA-256 of all the bytes, once the transfer is over.
    std::string finish() {
        // Drawn without regard to the interval, so the line left on the screen shows the final
        // count. Call finish() once per transfer: it also ends the hash, which takes no more bytes
        // until restart() makes a new one.
        m_host.replaceLastLine(progressLine(now(m_options)));
        return hexDigest(m_hash->finish());
    }

    int fd() const { return m_fd.get(); }
    void close() { m_fd = platform::FileDescriptor(); }

private:
    [[noreturn]] void fail(const std::system_error& e) const {
        throw std::runtime_error("Cannot write " + m_path + " : " + e.code().message());
    }

    // Removes the file and creates it again, with counter and hash set back together; one without
    // the other would make the final digest wrong. The descriptor is let go before the file is
    // removed.
    void restart() {
        m_fd = platform::FileDescriptor();
        if (const auto error = platform::removeFile(m_path)) fail(std::system_error(error));
        m_fd = platform::createExclusive(m_path);
        m_written = 0;
        m_hash.emplace();
    }

    // Reads in pieces of 64 KiB, so a large partial file is never held whole: 150,000 bytes go as
    // 65,536, 65,536 and 18,928.
    void hashWhatIsThere() {
        std::vector<char> buffer(1 << 16);
        for (std::uint64_t at = 0; at < m_written;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_written - at));
            try {
                if (!platform::readAt(m_fd.get(), at, buffer.data(), count)) {
                    // The file turned out shorter than its reported size, so what it holds cannot
                    // be relied on. The return matters: the buffer was not filled and must not go
                    // into the fresh hash.
                    restart();
                    return;
                }
            } catch (const std::system_error& e) {
                fail(e);
            }
            m_hash->update(buffer.data(), count);
            at += count;
        }
    }

    std::string progressLine(std::chrono::system_clock::time_point time) const {
        const double seconds = std::chrono::duration<double>(time - m_started).count();
        // Only bytes of this transfer count towards the rate. Resumed at 500,000 and now at
        // 2,000,000 after 3 s, it is 500,000 bytes a second; with 4,000,000 in all, 4 s are left.
        // With no time passed the rate is 0 and the line shows sizes only.
        const double rate = seconds > 0 ? static_cast<double>(m_written - m_startBytes) / seconds : 0;
        std::string line = m_label + ": " + sizeText(m_written) + " of " + sizeText(m_entry.size);
        if (rate > 0) {
            line += ", " + rateText(rate);
            if (m_written < m_entry.size)
                line += ", " + secondsText(static_cast<double>(m_entry.size - m_written) / rate) + " left";
            else
                line += ", in " + secondsText(seconds);
        }
        return line;
    }

    Host& m_host;
    const FeedEntry& m_entry;
    std::string m_path;
    std::string m_label;
    const FeedOptions& m_options;
    platform::FileDescriptor m_fd;
    // The bytes on disk and in the hash, and the offset where the current transfer began.
    std::uint64_t m_written = 0, m_startBytes = 0;
    std::optional<platform::Sha256> m_hash;  // made afresh when the file starts again
    std::chrono::system_clock::time_point m_started{}, m_lastShown{};
};

// What arrived stays in NAME.part, for the next run to ask for the rest;
// nothing at all leaves no file. Says which.
std::string keepPart(PartialFile& part, const FeedEntry& entry, const std::string& partPath) {
    if (part.written() == 0) {
        part.close();
        (void)platform::removeFile(partPath);
        return "";
    }
    // Called for its last redraw of the progress line; the digest of an incomplete file is of no
    // use and is dropped.
    part.finish();
    return " (" + std::to_string(part.written()) + " of " + std::to_string(entry.size) + " bytes kept in " + partPath +
           ")";
}

// The size is compared first, which spares hashing a file that cannot match. Any failure, a
// missing file included, just means that the update has to be fetched.
bool alreadyFetched(const std::string& path, const FeedEntry& entry) {
    try {
        const platform::UserFile file = platform::openUserFile(path);
        return file.size == entry.size && sha256OfDescriptor(file.fd.get(), path) == entry.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

// Fetches one update from url into folder: true when NAME is there with the
// feed's bytes; false, with a line saying why, when this mirror did not give them.
// A cancel raises Cancelled, with the partial file kept to resume.
bool fetchUpdate(Host& host, const FeedEntry& entry, const std::string& url, const std::string& folder,
                 const std::string& gridPath, const FeedOptions& options) {
    const std::string target = beside(folder + "/", entry.name);
    const std::string partPath = target + ".part";
    std::string label = "Fetching " + url;
    try {
        // Declared inside the try, so it is destroyed before the BadDownload handler below removes
        // the file it had open.
        PartialFile part(host, entry, partPath, options);
        if (part.written() > 0) label += " from byte " + std::to_string(part.written());
        part.setLabel(label);
        // Must come before the fetch: progress is drawn by replacing the last line, and this is
        // the line meant to be replaced.
        host.appendLine(label);
        try {
            // A part of the whole size lacks nothing but its check (a range past its end would be refused).
            if (part.written() < entry.size) options.fetcher->fetch(url, part.written(), part);
        } catch (const FetchError& e) {
            // The part stays on disk, so the next mirror in pullChecked's order resumes where this
            // one broke off. Bytes from two mirrors may meet in one file; the SHA-256 over the
            // whole decides whether they fit.
            host.appendLine(label + " failed: " + e.what() + keepPart(part, entry, partPath));
            return false;
        } catch (const DownloadCancelled&) {
            throw Cancelled("Download of " + url + " cancelled" + keepPart(part, entry, partPath) + ": " + gridPath +
                            " is unchanged");
        }
        // A transfer can end without an error and still be short; the part is kept then too.
        if (part.written() < entry.size) {
            host.appendLine(label + " failed: the mirror sent " + std::to_string(part.written()) + " of the " +
                            std::to_string(entry.size) + " bytes" + keepPart(part, entry, partPath));
            return false;
        }
        // Unlike a short transfer, a wrong digest gives no hint which bytes are bad, so the
        // handler below deletes the part and the next mirror starts from byte 0.
        if (part.finish() != entry.sha256) throw BadDownload("its bytes are not the ones the feed gives (SHA-256)");
        try {
            // The data goes to disk before the file takes its final name; otherwise a crash could
            // leave the update's name on incomplete contents.
            platform::syncData(part.fd());
        } catch (const std::system_error& e) {
            throw std::runtime_error("Cannot write " + partPath + " : " + e.code().message());
        }
        part.close();
        if (const auto error = platform::replaceFile(partPath, target))
            throw std::runtime_error("Cannot write " + target + " : " + error.message());
        // The upgrade checks the bytes once more against this, and its history records them as vouched for.
        writeChecksumFile(target, entry.sha256);
        return true;
    } catch (const BadDownload& e) {
        (void)platform::removeFile(partPath);
        host.appendLine(label + " refused: " + e.what());
        return false;
    }
}

// NAME.minisig from the first mirror that has one, beside the update, for the
// plan's own check of signatures: a bad one is refused there like any other.
// None is no error (an update need not be signed); one kept from an earlier
// pull stays.
void fetchSignature(Host& host, const FeedEntry& entry, const std::vector<std::string>& mirrors,
                    const std::string& target, const std::string& gridPath, const FeedOptions& options) {
    const std::string name = entry.name + std::string(kSignatureExtension);
    for (const std::string& mirror : mirrors) {
        const std::string url = mirrorFile(mirror, name);
        CappedText text(host, "Download of " + url + " cancelled: " + gridPath + " is unchanged", name,
                        kMaxSignatureBytes);
        try {
            options.fetcher->fetch(url, 0, text);
        } catch (const FetchError&) {
            // A signature longer than the cap ends up here as well, since CappedText raises
            // FetchError for it. A cancel does not and ends the pull.
            continue;
        }
        replaceWithText(signaturePath(target), "minisig", text.text());
        return;
    }
}

}  // namespace

std::string userFeedConfig() {
    return platform::utf8Path(platform::fsPath(platform::userConfigFolder()) / "talvo" / "feeds.ini");
}

std::string feedStateFile() {
    return platform::utf8Path(platform::fsPath(platform::userStateFolder()) / "talvo" / "feed-versions");
}

// Lists the mirrors in the order they will be asked: those of the user's file first, then those of
// the program's own.
std::vector<std::string> configuredMirrors(const std::string& programName) {
    std::vector<std::string> files;
    try {
        files.push_back(userFeedConfig());
    } catch (const std::runtime_error&) {
        // No per-user folder: the program's own list still counts.
    }
    files.push_back(platform::utf8Path(platform::fsPath(platform::programFolder()) / (programName + ".INI")));
    std::vector<std::string> mirrors;
    for (const std::string& path : files) {
        const platform::ProfileFile ini(path);
        for (int i = 1; i <= kMaxMirrors; ++i) {
            const std::string url = ini.readString(kFeedSection, "Mirror" + std::to_string(i), "");
            // Numbering must have no gaps: with Mirror1, Mirror2 and Mirror4 set, the fourth is
            // never read.
            if (url.empty()) break;
            // The same address in both files is kept once, at its earlier place. The comparison is
            // by exact text, so a trailing slash makes a different mirror.
            if (std::find(mirrors.begin(), mirrors.end(), url) == mirrors.end()) mirrors.push_back(url);
        }
    }
    return mirrors;
}

std::string downloadFolder(const std::string& gridPath) { return gridPath + ".updates"; }

// gridPath is compared as plain text with what remember() stored, so it must be the form gridKey
// gives, not the path as the user typed it.
std::optional<std::uint64_t> rememberedFeedVersion(const std::string& stateFile, const std::string& keyId,
                                                   const std::string& gridPath) {
    for (const StateLine& l : readState(stateFile))
        if (l.keyId == keyId && l.grid == gridPath) return l.version;
    return std::nullopt;
}

// Each early return hands back the check as it was constructed; the outcome becomes Done only once
// the list of missing updates is known, even if that list is empty.
FeedCheck checkForUpdates(Host& host, GridRecord& record, const std::string& gridPath, const FeedOptions& options) {
    FeedCheck check;
    // The grid first: a file that is no grid needs no mirror asked.
    std::string version;
    {
        const auto grid = GridFile::open(host, record, gridPath, GridFile::Access::Read);
        if (!grid) return check;
        version = grid->version();
        // Only the version is needed, so the grid is closed before any mirror is asked and is not
        // held open during slow transfers.
        grid->close();
    }
    const auto accepted = findFeed(host, gridPath, options);
    if (!accepted) return check;
    const auto missing = missingUpdates(host, gridPath, version, accepted->feed);
    if (!missing) return check;
    for (const FeedEntry& e : *missing)
        host.appendLine("Update " + e.name + ": " + e.follows + " to " + e.brings + ", " + sizeText(e.size));
    if (missing->empty())
        host.appendLine(gridPath + " is version " + version + ": up to date");
    else
        host.appendLine(gridPath + " is version " + version + ": " + std::to_string(missing->size()) +
                        (missing->size() == 1 ? " update" : " updates") + " waiting, " +
                        sizeText(totalSize(*missing)));
    check.outcome = Outcome::Done;
    check.missing = *missing;
    check.mirror = accepted->mirror;
    return check;
}

Outcome pullUpdates(Host& host, GridRecord& record, const std::string& gridPath, const FeedOptions& options) {
    const FeedCheck check = checkForUpdates(host, record, gridPath, options);
    if (check.outcome != Outcome::Done) return check.outcome;
    return pullChecked(host, record, gridPath, check, options);
}

// Looks at check.missing and not at check.outcome: a check that was refused has an empty list and
// would return Done here. Test the outcome first, as pullUpdates does.
Outcome pullChecked(Host& host, GridRecord& record, const std::string& gridPath, const FeedCheck& check,
                    const FeedOptions& options) {
    if (check.missing.empty()) return Outcome::Done;
    // Stands before the folder is created, so a dry run leaves nothing beside the grid.
    if (options.dryRun) {
        host.appendLine("A pull would fetch them from " + check.mirror + " into " + downloadFolder(gridPath) +
                        " and apply them; nothing was fetched but the feed");
        return Outcome::Done;
    }
    const std::string folder = downloadFolder(gridPath);
    std::error_code error;
    std::filesystem::create_directories(platform::fsPath(folder), error);
    if (error) throw std::runtime_error("Cannot write " + folder + " : " + error.message());
    // The mirror that answered first, then the others: any mirror's bytes are checked against the feed.
    std::vector<std::string> order = {check.mirror};
    for (const std::string& m : options.mirrors)
        if (m != check.mirror) order.push_back(m);
    std::vector<std::string> paths;
    for (const FeedEntry& entry : check.missing) {
        if (host.cancelRequested())
            throw Cancelled("Download cancelled before " + entry.name + ": " + gridPath + " is unchanged");
        const std::string target = beside(folder + "/", entry.name);
        bool have = alreadyFetched(target, entry);
        if (have) {
            host.appendLine(target + " is here already");
            // Written again because an earlier run may have stopped after the update got its name
            // but before its checksum file was made.
            writeChecksumFile(target, entry.sha256);
        }
        for (std::size_t i = 0; !have && i < order.size(); ++i)
            have = fetchUpdate(host, entry, mirrorFile(order[i], entry.name), folder, gridPath, options);
        if (!have) {
            host.message("Update " + entry.name + " could not be fetched from any mirror; " + gridPath +
                         " is unchanged");
            // Updates fetched before this one stay in the folder, and the next pull finds them
            // through alreadyFetched.
            return Outcome::Refused;
        }
        fetchSignature(host, entry, order, target, gridPath, options);
        paths.push_back(target);
    }
    UpgradeOptions upgrade;
    upgrade.backup = options.backup;
    upgrade.verify = true;
    upgrade.trustedKeys = options.trustedKeys;
    // Reached only when every missing update is in place. The paths are in feed order, each update
    // following the one before.
    return upgradePending(host, record, gridPath, paths, {}, upgrade);
}

}  // namespace grid
