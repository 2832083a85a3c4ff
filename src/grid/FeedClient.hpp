#pragma once
// Finding, fetching and applying what the maintainers published: the feed
// (Feed.hpp) from the first mirror that has a sound and current one, then the
// updates the grid lacks, each checked against the feed before use, then the
// one upgrade plan on them, as upgrade --pending runs it.
//
// Trust: the feed must verify with a trusted key, always. It must not be
// expired, and not older than the newest feed accepted before from that key
// for that grid (remembered in the per-user state folder): an older one is
// a mirror that is behind, or one that replays an old feed to hold the grid
// back. Every update is fetched to NAME.part, never past its size in the
// feed, hashed as it arrives, and named NAME only when its SHA-256 is the
// feed's. Names come from the feed alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grid/Feed.hpp"
#include "grid/Fetcher.hpp"
#include "grid/Host.hpp"
#include "grid/Inspect.hpp"
#include "grid/Signature.hpp"

namespace grid {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::string_view kSignatureFeedName = "feed.txt.minisig";
inline constexpr std::string_view kFeedSection = "Feeds";

struct FeedOptions {
    std::vector<std::string> mirrors;      // URLs of folders that hold feed.txt and the updates
    std::vector<std::string> trustedKeys;  // key files besides those in keyFolder
    std::string keyFolder = trustedKeyFolder();
    std::string stateFile;  // feedStateFile() when empty
    bool backup = false;    // pull: keep each window in GRID.undo.NNN
    bool dryRun = false;    // pull: fetch the feed only
    Fetcher* fetcher = nullptr;
    Clock clock;  // the system's when empty
};

// The mirrors a user has set up, in order: each "Mirror1", "Mirror2", ... of
// section [Feeds] in the user's file (userFeedConfig), then in the INI file
// beside the program, named after programName.
std::vector<std::string> configuredMirrors(const std::string& programName);

// The user's own settings file: talvo/feeds.ini in the per-user config folder.
std::string userFeedConfig();

// Where the feed versions accepted are remembered: talvo/feed-versions in
// the per-user state folder.
std::string feedStateFile();

// The folder into which pull fetches a grid's updates: beside it, GRID.updates.
std::string downloadFolder(const std::string& gridPath);

struct FeedCheck {
    Outcome outcome = Outcome::Refused;  // Done: a current feed was found and compared
    std::vector<FeedEntry> missing;      // the updates the grid lacks, in order
    std::string mirror;                  // where the feed came from
};

// check: fetches the feed, says which mirror answered and which failed (a
// line each), then one line per update the grid lacks. Writes nothing but
// the feed version remembered. Refused, with the reason shown, when no mirror
// has a sound and current feed or the feed cannot bring the grid on.
FeedCheck checkForUpdates(Host& host, GridRecord& record, const std::string& gridPath, const FeedOptions& options);

// pull: the check, then each update missing fetched (from the mirror that
// answered, then the others) into downloadFolder and applied by the upgrade
// plan of the pending updates. The dry run stops after the check.
//
// The host's cancel stops a transfer (the check's, or a download, whose
// partial file stays for the next pull to resume) with Cancelled, the grid
// unchanged; once the updates are here, the plan honours it as an upgrade does.
Outcome pullUpdates(Host& host, GridRecord& record, const std::string& gridPath, const FeedOptions& options);

// The pull after a check made with the same options, once the user has seen
// what it found: the updates it lists are fetched and applied, with no
// second look at the mirrors' feeds.
Outcome pullChecked(Host& host, GridRecord& record, const std::string& gridPath, const FeedCheck& check,
                    const FeedOptions& options);

// The remembered versions, one line each: "KEYID VERSION GRIDPATH".
std::optional<std::uint64_t> rememberedFeedVersion(const std::string& stateFile, const std::string& keyId,
                                                   const std::string& gridPath);

}  // namespace grid
