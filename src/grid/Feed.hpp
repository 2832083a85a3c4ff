#pragma once
// The feed: a small signed text that lists the updates the maintainers
// published, so that a grid can find, fetch and check them. One line each:
//
//   talvo-feed 1
//   dataset TALVO One Minute Grid
//   version 7
//   published 2026-12-18T02:31:27Z
//   expires 2027-03-18T02:31:27Z
//   update 101 1.00 1.01 4113 <64 hex digits> talvo.101
//   ...
//
// Its reader is strict: everything in it comes from a server, and a line it
// does not understand may be one a later writer meant to matter.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace grid {

inline constexpr std::string_view kFeedName = "feed.txt";
inline constexpr int kFeedFormat = 1;
inline constexpr std::string_view kFeedDataset = "TALVO One Minute Grid";
// Far more than a feed of every update there can be takes, and little enough to hold.
inline constexpr std::uint64_t kMaxFeedBytes = 64 * 1024;
// A window of the whole globe at one minute is 0.47 GB: nothing honest is larger.
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{1} << 30;

using FeedTime = std::chrono::sys_seconds;

struct FeedEntry {
    std::uint16_t number = 0;
    std::string follows;  // the grid version it requires, "1.00"
    std::string brings;    // the version it makes, "1.01"
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    std::string name;    // a plain update name, no folder
};

struct Feed {
    std::uint64_t version = 0;
    FeedTime published{};
    FeedTime expires{};
    std::vector<FeedEntry> updates;  // by number, each following the one before
};

// Text that is no feed of this format; what says which line and why.
struct FeedFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a feed. Raises FeedFormatError for an unknown format, a line out of
// place or not understood, an update that is listed twice, does not follow
// the one before, is larger than kMaxUpdateBytes or has no plain update name.
Feed parseFeed(std::string_view text);

// The feed's text, as parseFeed reads it.
std::string feedText(const Feed& feed);

// A name the feed may give a file: letters, digits, '-', '_' and '.', not
// beginning with '.', with an extension of three digits that is the number of
// an update (1 to the last). Nothing else reaches a path.
bool isUpdateName(std::string_view name);

// "2026-12-18T02:31:27Z"; parseFeedTime reads exactly that form and raises
// FeedFormatError for anything else.
std::string feedTimeText(FeedTime time);
FeedTime parseFeedTime(std::string_view text);

// The line for a byte count, as people read it: "4113 bytes", "2.5 MB".
std::string sizeText(std::uint64_t bytes);

}  // namespace grid
