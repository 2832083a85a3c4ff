#pragma once
// The maintainers' side of the feed: DIR/feed.txt written from the update
// files in DIR, for them to sign (minisign -Sm DIR/feed.txt) and copy to
// their mirrors with the updates.

#include <cstdint>
#include <optional>
#include <string>

#include "grid/FeedClient.hpp"
#include "grid/Host.hpp"

namespace grid {

struct PublishOptions {
    // The feed's version; one more than that of the feed.txt it replaces (or 1) when not given.
    std::optional<std::uint64_t> version;
    int expiresDays = 90;
    Clock clock;  // the system's when empty
};

// Describes every file in dir with an update name, checks that each is the
// update its name says and that together they make a chain, and writes
// dir/feed.txt through the atomic writer. Refused, with the reason shown, for
// a version not above the one replaced or updates that do not make a feed;
// raises for a file that cannot be read or written.
Outcome publishFeed(Host& host, const std::string& dir, const PublishOptions& options);

}  // namespace grid
