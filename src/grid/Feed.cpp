/*
 * Reads and writes the text form of a feed: five header lines in a fixed order, then one line per
 * update. parseFeed splits the text into lines and the lines into fields, and stops at the first
 * thing that does not fit, naming the line where there is one. It accepts a single spelling for
 * most things, and has the number, versions and file name of an update confirm one another.
 * feedText writes the same form from a Feed without checking it. The helpers for names, times and
 * sizes stand on their own.
 */
#include "grid/Feed.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "grid/Layout.hpp"

namespace grid {

namespace {

constexpr std::string_view kFormatKey = "talvo-feed";

// Two spaces in a row, or one at either end, give an empty field: "a  b" splits into "a", "" and
// "b". parseFeed looks for such fields to refuse the line. An empty line gives one empty field, so
// it is refused as well.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) return out;
        line.remove_prefix(space + 1);
    }
}

// Digits only: no sign, no blank, no "0x", and few enough to fit.
bool readNumber(std::string_view text, std::uint64_t& value) {
    // The largest number of 19 digits is below 2^64, while some of 20 digits are not. Leading
    // zeros are accepted, which isUpdateName needs for "007".
    if (text.empty() || text.size() > 19) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

// Upper-case digits are refused, so a digest has one accepted spelling and can be compared as
// text.
bool isSha256Text(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string versionOf(std::uint16_t number) { return versionText(updateVersion(number)); }

class LineError {
public:
    explicit LineError(std::size_t line) : m_line(line) {}
    [[noreturn]] void operator()(const std::string& why) const {
        throw FeedFormatError("line " + std::to_string(m_line) + ": " + why);
    }

private:
    std::size_t m_line;
};

}  // namespace

// Neither slash nor backslash is among the allowed characters, so a name cannot carry a directory,
// and the ban on a leading dot rules out "." and "..".
bool isUpdateName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    };
    if (!std::all_of(name.begin(), name.end(), allowed)) return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // What follows the last dot must be exactly three digits and not 000: "a.v2.014" passes with
    // 14, while "a.14" and "a.000" do not.
    const std::string_view digits = name.substr(dot + 1);
    std::uint64_t number = 0;
    return digits.size() == 3 && readNumber(digits, number) && number >= 1 && number <= kLastUpdateNumber;
}

std::string feedTimeText(FeedTime time) {
    // floor, not a cast, which would round towards zero: one second before 1970 must fall on
    // 1969-12-31 at 23:59:59, not on the next day with a negative clock.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), 'T',
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

FeedTime parseFeedTime(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ: one form, so two readers never disagree on a date.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    // In the shape a 'd' stands for any digit and every other character for itself. The length is
    // compared first, so both texts can be indexed alike.
    bool shaped = text.size() == kShape.size();
    for (std::size_t i = 0; shaped && i < text.size(); ++i)
        shaped = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
    // The text may be of any length and content here, so the message quotes at most 40 characters
    // of it.
    if (!shaped) throw FeedFormatError("'" + std::string(text.substr(0, 40)) + "' is no time of the form " +
                                       "2026-12-18T02:31:27Z");
    // The shape has been checked, so these places hold digits and from_chars cannot fail.
    const auto number = [&](std::size_t at, std::size_t count) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + count, value);
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
    // The shape lets 2026-02-30 and 25:00:00 through; this does not. A leap second, written as 60,
    // is refused too.
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59)
        throw FeedFormatError("'" + std::string(text) + "' is no date and time");
    return std::chrono::sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

Feed parseFeed(std::string_view text) {
    // Comes first, so that an overlong text is refused before any memory is spent on its lines.
    if (text.size() > kMaxFeedBytes)
        throw FeedFormatError("it is longer than " + std::to_string(kMaxFeedBytes) + " bytes");
    // A feed cut off in the middle of a line is caught here, even where the shortened line would
    // still read well.
    if (text.empty() || text.back() != '\n') throw FeedFormatError("its last line is unended");
    // Without this the final newline would add an empty line at the end: "a\nb\n" is to give two
    // lines, not three.
    text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (std::string_view rest = text;;) {
        const std::size_t newline = rest.find('\n');
        lines.push_back(rest.substr(0, newline));
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    // The header, in this order, each once.
    static constexpr std::string_view kHeader[] = {kFormatKey, "dataset", "version", "published", "expires"};
    Feed feed;
    // These views, like the lines, point into text, which stays alive for the whole call.
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineError fail(i + 1);
        const std::string_view line = lines[i];
        // Control characters, a CR among them, and bytes beyond ASCII have no place in it.
        if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            fail("it holds a byte that is no printable ASCII character");
        const auto parts = fields(line);
        if (std::find(parts.begin(), parts.end(), std::string_view()) != parts.end())
            fail("its fields are not separated by single spaces");
        // The place of a line decides what it must be, so a header line that is missing, repeated
        // or out of order fails as the one expected there.
        if (i < std::size(kHeader)) {
            if (parts[0] != kHeader[i]) fail("'" + std::string(kHeader[i]) + "' expected");
            std::uint64_t number = 0;
            if (i == 0) {
                if (parts.size() != 2 || !readNumber(parts[1], number)) fail("the format is no number");
                if (number != kFeedFormat)
                    fail("feed format " + std::string(parts[1]) + " is not known (this program reads format " +
                         std::to_string(kFeedFormat) + ")");
            } else if (i == 1) {
                // The dataset name may hold spaces, so the rest of the line is compared rather
                // than one field. The size test comes first because a bare "dataset" has nothing
                // after it, and substr would throw an out_of_range.
                if (parts.size() < 2 || line.substr(parts[0].size() + 1) != kFeedDataset)
                    fail("the feed is for another dataset than the " + std::string(kFeedDataset));
            } else if (i == 2) {
                if (parts.size() != 2 || !readNumber(parts[1], feed.version)) fail("the version is no number");
            } else {
                if (parts.size() != 2) fail("a time expected");
                // parseFeedTime knows no line number; its error is caught so that fail can raise
                // it again with one.
                try {
                    (i == 3 ? feed.published : feed.expires) = parseFeedTime(parts[1]);
                } catch (const FeedFormatError& e) {
                    fail(e.what());
                }
                // The published time is on the line before and so has been read. Equal times are
                // accepted.
                if (i == 4 && feed.expires < feed.published) fail("it expires before it was published");
            }
            continue;
        }
        if (parts[0] != "update") fail("'update' expected");
        // The word itself, the number, the version it follows, the version it brings, the size,
        // the SHA-256 and the name.
        if (parts.size() != 7) fail("an update line has seven fields");
        FeedEntry entry;
        std::uint64_t number = 0;
        if (!readNumber(parts[1], number) || number < 1 || number > kLastUpdateNumber)
            fail("'" + std::string(parts[1]) + "' is no update number");
        entry.number = static_cast<std::uint16_t>(number);
        const std::string n = std::to_string(number);
        // The same number and a lower one get messages of their own before the test for a gap,
        // which would otherwise report both as not following.
        if (!feed.updates.empty() && entry.number <= feed.updates.back().number)
            fail(entry.number == feed.updates.back().number ? "update " + n + " is listed twice"
                                                           : "update " + n + " comes after a later one");
        // The first update may have any valid number, but from there they go up by one: 12, 13, 14
        // is accepted and 12, 14 is not. The updates thus form one chain of versions.
        if (!feed.updates.empty() && entry.number != feed.updates.back().number + 1)
            fail("update " + n + " does not follow update " + std::to_string(feed.updates.back().number));
        entry.follows = std::string(parts[2]);
        entry.brings = std::string(parts[3]);
        // Both versions follow from the number, so they are compared as text with what versionOf
        // gives. Update 1 must start from the version of number 0.
        if (entry.follows != versionOf(static_cast<std::uint16_t>(number - 1)) || entry.brings != versionOf(entry.number))
            fail("update " + n + " goes from " + versionOf(static_cast<std::uint16_t>(number - 1)) + " to " +
                 versionOf(entry.number) + ", not from " + entry.follows + " to " + entry.brings);
        if (!readNumber(parts[4], entry.size)) fail("the size of update " + n + " is no number");
        if (entry.size == 0 || entry.size > kMaxUpdateBytes)
            fail("the size of update " + n + " is not between 1 and " + std::to_string(kMaxUpdateBytes) + " bytes");
        if (!isSha256Text(parts[5])) fail("the SHA-256 of update " + n + " is not 64 lower-case hex digits");
        entry.sha256 = std::string(parts[5]);
        if (!isUpdateName(parts[6])) fail("'" + std::string(parts[6]) + "' is no plain update name");
        // Ties the file name to the line: a name ending in .013 is refused for update 12.
        if (updateNumberFromPath(parts[6]) != static_cast<std::int16_t>(number))
            fail("'" + std::string(parts[6]) + "' is not the name of update " + n);
        if (!names.insert(parts[6]).second) fail("'" + std::string(parts[6]) + "' is listed twice");
        entry.name = std::string(parts[6]);
        feed.updates.push_back(std::move(entry));
    }
    // Reached when the lines that are there were right but too few. After three lines, kHeader[3]
    // names 'published' as the one wanted. The header alone is a valid feed with no updates.
    if (lines.size() < std::size(kHeader)) throw FeedFormatError("it ends before its '" +
                                                                 std::string(kHeader[lines.size()]) + "' line");
    return feed;
}

// Nothing is checked here. For parseFeed to accept the text, the entries must already keep its
// rules: consecutive numbers, versions that match them, lower-case digests and plain names.
std::string feedText(const Feed& feed) {
    std::string text = std::string(kFormatKey) + " " + std::to_string(kFeedFormat) + "\n";
    text += "dataset " + std::string(kFeedDataset) + "\n";
    text += "version " + std::to_string(feed.version) + "\n";
    text += "published " + feedTimeText(feed.published) + "\n";
    text += "expires " + feedTimeText(feed.expires) + "\n";
    for (const FeedEntry& e : feed.updates)
        text += "update " + std::to_string(e.number) + " " + e.follows + " " + e.brings + " " + std::to_string(e.size) +
                " " + e.sha256 + " " + e.name + "\n";
    return text;
}

// Units are powers of 1000. 9999 stays "9999 bytes", 10000 becomes "10.0 kB", and 2500000 is
// divided twice to give "2.5 MB".
std::string sizeText(std::uint64_t bytes) {
    if (bytes < 10000) return std::to_string(bytes) + " bytes";
    static constexpr const char* kScale[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // The second test stops at the last unit, so a larger size is shown as a larger number of TB.
    while (value >= 1000 && unit + 1 < std::size(kScale)) {
        value /= 1000;
        ++unit;
    }
    // to_chars ignores the locale: "2.5 MB" under a comma locale too.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
    return std::string(text, end) + " " + kScale[unit];
}

}  // namespace grid
