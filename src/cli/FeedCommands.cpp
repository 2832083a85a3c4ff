/*
 * Runs the three feed commands: looking for missing updates, pulling them into a grid, and
 * publishing a folder as a feed. Each parses its options, insists on exactly one operand, fills an
 * options struct and hands the work to the grid layer, whose outcome becomes the exit status.
 * Check and pull build their options through the same helper and then attach a fetcher of their
 * own; publish needs neither mirrors nor a fetcher. Bad arguments raise UsageError before any grid
 * or feed work starts.
 */
#include <charconv>
#include <string>
#include <vector>

#include "cli/Commands.hpp"
#include "cli/ConsoleHost.hpp"
#include "cli/Options.hpp"
#include "grid/CurlFetcher.hpp"
#include "grid/FeedClient.hpp"
#include "grid/Publish.hpp"
#include "platform/ProgramFolder.hpp"

namespace cli {

namespace {

// check and pull share these; the mirrors given replace those set up.
struct FeedArgs {
    // Empty means that no --feed was given, and the configured mirrors are used.
    std::vector<std::string> feeds;
    std::vector<std::string> trustedKeys;
};

// Leaves the fetcher unset: the caller must attach one that lives as long as the options are in
// use.
grid::FeedOptions feedOptions(const FeedArgs& given) {
    grid::FeedOptions options;
    options.mirrors = given.feeds.empty() ? grid::configuredMirrors("talvo-grid") : given.feeds;
    // Having no mirror is a fault of the setup, not of the arguments, so this is a plain
    // runtime_error and not a UsageError. The text names both places where a mirror can be set.
    if (options.mirrors.empty())
        throw std::runtime_error("No feed mirror: give --feed URL, or set Mirror1 in section [Feeds] of " +
                                 grid::userFeedConfig() + " or of " + platform::programFolder() + "/talvo-grid.INI");
    options.trustedKeys = given.trustedKeys;
    return options;
}

// The whole text must be digits. For "12x" from_chars stops at the x, short of the end; "-1" and
// "+5" fail at the first character, and a number too large for 64 bits sets an error code. Zero is
// refused separately, while leading zeros pass, so "007" is 7.
std::uint64_t positiveNumber(const std::string& command, const std::string& option, const std::string& text,
                             std::uint64_t most) {
    std::uint64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || read.ec != std::errc() || read.ptr != text.data() + text.size() || value == 0 || value > most)
        throw UsageError(command + ": " + option + " takes a whole number from 1 to " + std::to_string(most));
    return value;
}

}  // namespace

// check [--feed URL]... [--trusted-key KEY]... [--] GRID
int runCheck(ConsoleHost& host, Args args) {
    FeedArgs given;
    const auto operands = parseOptions("check", args, {
                                                          {"--feed", nullptr, nullptr, &given.feeds},
                                                          {"--trusted-key", nullptr, nullptr, &given.trustedKeys},
                                                      });
    if (operands.size() != 1) throw UsageError("check takes one GRID");
    grid::FeedOptions options = feedOptions(given);
    grid::CurlFetcher fetcher;
    // Options hold only a pointer, so the fetcher is a local of this function and outlives the
    // call below.
    options.fetcher = &fetcher;
    grid::GridRecord record;
    const grid::FeedCheck check = grid::checkForUpdates(host, record, operands[0], options);
    // For scripts and cron: 1 says there is something to pull, so a refusal is an error here.
    if (check.outcome != grid::Outcome::Done) return kExitError;
    // Status 1 here means that updates are missing, not that the check failed; a grid with nothing
    // to pull gives 0.
    return check.missing.empty() ? kExitDone : kExitRefused;
}

// pull [--backup] [--dry-run] [--feed URL]... [--trusted-key KEY]... [--] GRID
int runPull(ConsoleHost& host, Args args) {
    FeedArgs given;
    bool backup = false, dryRun = false;
    const auto operands = parseOptions("pull", args, {
                                                         {"--backup", &backup},
                                                         {"--dry-run", &dryRun},
                                                         {"--feed", nullptr, nullptr, &given.feeds},
                                                         {"--trusted-key", nullptr, nullptr, &given.trustedKeys},
                                                     });
    if (operands.size() != 1) throw UsageError("pull takes one GRID");
    grid::FeedOptions options = feedOptions(given);
    // The two switches are set after feedOptions because check shares that helper and has neither.
    options.backup = backup;
    options.dryRun = dryRun;
    grid::CurlFetcher fetcher;
    options.fetcher = &fetcher;
    grid::GridRecord record;
    // Unlike check, the outcome is mapped by exitStatus, as there is no missing list to report
    // through the status.
    return exitStatus(grid::pullUpdates(host, record, operands[0], options));
}

// publish [--feed-version N] [--expires DAYS] [--] DIR
int runPublish(ConsoleHost& host, Args args) {
    // Kept as optional text so that an option left out can be told from one given; the defaults of
    // PublishOptions then stay in force.
    std::optional<std::string> version, expires;
    const auto operands = parseOptions("publish", args, {
                                                            {"--feed-version", nullptr, &version},
                                                            {"--expires", nullptr, &expires},
                                                        });
    if (operands.size() != 1) throw UsageError("publish takes one DIR");
    grid::PublishOptions options;
    // The limit is eighteen nines, well within 64 bits.
    if (version) options.version = positiveNumber("publish", "--feed-version", *version, UINT64_C(999999999999999999));
    // With at most 3650 days the cast to int cannot lose anything.
    if (expires) options.expiresDays = static_cast<int>(positiveNumber("publish", "--expires", *expires, 3650));
    return exitStatus(grid::publishFeed(host, operands[0], options));
}

}  // namespace cli
