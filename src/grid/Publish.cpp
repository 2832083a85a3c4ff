/*
 * Builds a new feed from the update files of one folder and replaces the feed there. The old feed
 * gives the version to go above, the folder's file names give a map sorted by number, and each
 * file in that order is described, checked against its number, and hashed into an entry. The
 * finished text goes back through parseFeed before anything is written. Writing comes last, so
 * every refusal or error before it leaves the old feed as it was.
 */
#include "grid/Publish.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "grid/AtomicFile.hpp"
#include "grid/Checksum.hpp"
#include "grid/Describe.hpp"
#include "grid/Layout.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

// Nothing is returned only when the file does not exist. Other failures raise, because taking an
// unreadable feed for a missing one would restart the numbering at 1.
std::optional<std::string> readOldFeed(const std::string& path) {
    platform::UserFile file;
    try {
        file = platform::openUserFile(path);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw std::runtime_error("Cannot read " + path + " : " + e.code().message());
    }
    // One byte above the limit is enough: a file that is too long still gives a text longer than
    // kMaxFeedBytes, without being read whole.
    std::string text(static_cast<std::size_t>(std::min(file.size, kMaxFeedBytes + 1)), '\0');
    try {
        if (!platform::readAt(file.fd.get(), 0, text.data(), text.size()))
            throw std::runtime_error("Cannot read " + path + " : it was cut short while it was read");
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot read " + path + " : " + e.code().message());
    }
    return text;
}

}  // namespace

Outcome publishFeed(Host& host, const std::string& dir, const PublishOptions& options) {
    const std::string feedPath = beside(dir + "/", kFeedName);
    Feed feed;
    const auto old = readOldFeed(feedPath);
    std::optional<std::uint64_t> oldVersion;
    if (old) {
        try {
            oldVersion = parseFeed(*old).version;
        } catch (const FeedFormatError& e) {
            // With a version given, a broken old feed is no obstacle: oldVersion stays empty and
            // the comparison below is skipped.
            if (!options.version) {
                host.message(feedPath + " is no feed (" + e.what() + "): give its successor's --feed-version");
                return Outcome::Refused;
            }
        }
    }
    // An equal version is refused too: over version 7, 7 fails and 8 passes.
    if (options.version && oldVersion && *options.version <= *oldVersion) {
        host.message("Feed version " + std::to_string(*options.version) + " is not above version " +
                     std::to_string(*oldVersion) + " of " + feedPath + ": clients would take it for an old feed");
        return Outcome::Refused;
    }
    // Without a given version, 7 is followed by 8, and a folder with no feed starts at 1.
    feed.version = options.version ? *options.version : oldVersion.value_or(0) + 1;
    const auto now = options.clock ? options.clock() : std::chrono::system_clock::now();
    // Cut to whole seconds first, so that expires lies an exact number of days after it.
    feed.published = std::chrono::floor<std::chrono::seconds>(now);
    feed.expires = feed.published + std::chrono::days(options.expiresDays);

    // By number; two files of one number cannot both be the update.
    std::map<int, std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(platform::fsPath(dir), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = platform::utf8Path(it->path().filename());
        std::error_code typeError;
        // The name test must come first, since the number is dereferenced unchecked on the next
        // line. An entry whose type cannot be read is skipped.
        if (!isUpdateName(name) || !it->is_regular_file(typeError)) continue;
        const int number = *updateNumberFromPath(name);
        if (const auto [at, added] = names.emplace(number, name); !added) {
            host.message("Both " + at->second + " and " + name + " in " + dir + " are update " +
                         std::to_string(number));
            return Outcome::Refused;
        }
    }
    // An error also ends the loop above, so it is tested before names is used; a half-read folder
    // would otherwise give a shorter feed.
    if (error) throw std::runtime_error("Cannot read " + dir + " : " + error.message());

    for (const auto& [number, name] : names) {
        const std::string path = beside(dir + "/", name);
        const Description d = describeFile(path);
        FeedEntry entry;
        entry.number = static_cast<std::uint16_t>(number);
        entry.follows = versionText(updateVersion(static_cast<std::uint16_t>(number - 1)));
        entry.brings = versionText(updateVersion(entry.number));
        // Its own version, as the upgrade reads it, must be the one its name stands for.
        const std::string version = d.version ? d.version->substr(0, d.version->find('\0')) : "none";
        bool fits = false;
        try {
            fits = compareVersion(parseVersion(version), updateVersion(entry.number)) == VersionFit::Fits;
        } catch (const std::exception&) {
            // A version that is no number fits nothing.
        }
        if (d.kind != "update" || !fits) {
            host.message(path + " is not update " + std::to_string(number) + ": it is " + (d.kind == "update" ? "an " : "a ") + d.kind +
                         " of version " + version + ", and update " + std::to_string(number) + " brings version " +
                         entry.brings);
            return Outcome::Refused;
        }
        // Size and digest are taken from one open descriptor, so both belong to the same file even
        // if the path is replaced in between.
        const platform::UserFile file = platform::openUserFile(path);
        entry.size = file.size;
        entry.sha256 = sha256OfDescriptor(file.fd.get(), path);
        entry.name = name;
        feed.updates.push_back(std::move(entry));
    }
    const std::string text = feedText(feed);
    try {
        parseFeed(text);
    } catch (const FeedFormatError& e) {
        host.message("The updates in " + dir + " make no feed: " + e.what());
        return Outcome::Refused;
    }
    for (const FeedEntry& e : feed.updates)
        host.appendLine("Update " + e.name + ": " + e.follows + " to " + e.brings + ", " + sizeText(e.size));

    replaceWithText(feedPath, "feed", text);
    host.appendLine(feedPath + " is feed version " + std::to_string(feed.version) + ", expires " +
                    feedTimeText(feed.expires) + "; sign it: minisign -Sm " + feedPath);
    return Outcome::Done;
}

}  // namespace grid
