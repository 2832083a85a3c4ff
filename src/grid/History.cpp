/*
 * Keeps a grid's upgrades and undos in a text file beside it, one flat JSON object a line, each
 * after the first holding the digest of the line before. An event takes two records with the same
 * ID, "begun" and then "done". readHistory parses the lines, checks the chain, pairs the records
 * and works out which upgrades are in effect, noting the first fault as damage instead of raising
 * it. appendHistory adds a record by writing the whole file anew and replacing the old one. The
 * summary, report and JSON functions only read the result.
 */
#include "grid/History.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "grid/AtomicFile.hpp"
#include "grid/Describe.hpp"
#include "platform/Digest.hpp"
#include "platform/UserFile.hpp"

namespace grid {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// Records of this format; a reader refuses others.
constexpr int kHistoryFormat = 1;

std::string hex(const unsigned char* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// The chain's link: the first 128 bits of the SHA-256 of a line.
std::string lineDigest(std::string_view line) {
    // The line goes in without its newline, in readHistory and appendHistory alike, or the links
    // would not match. Sixteen of the digest's 32 bytes are kept, which makes 32 hex digits.
    platform::Sha256 digest;
    digest.update(line.data(), line.size());
    const auto bytes = digest.finish();
    return hex(bytes.data(), 16);
}

void putString(std::string& out, std::string_view name, std::string_view value) {
    // An empty value is left out, and parseHistoryLine reads a missing field as empty, so both
    // come back the same.
    if (value.empty()) return;
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":\"";
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void putNumber(std::string& out, std::string_view name, std::int64_t value) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
}

// A flat JSON object of strings and integers, read strictly: anything else is no record.
struct FlatObject {
    std::map<std::string, std::string, std::less<>> strings;
    std::map<std::string, std::int64_t, std::less<>> numbers;
};

// Goes once over the text with m_at as the cursor. Blanks between tokens are not skipped, and
// nested objects, fractions, true and null are refused. Failures leave as std::invalid_argument,
// which parseHistoryLine turns into an error text.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    FlatObject object() {
        FlatObject out;
        expect('{');
        if (peek() == '}') {
            ++m_at;
        } else {
            for (;;) {
                const std::string name = string();
                expect(':');
                // Looked up in both maps, so that a name cannot hold a string and a number at
                // once.
                if (out.strings.count(name) || out.numbers.count(name)) fail("\"" + name + "\" appears twice");
                if (peek() == '"')
                    out.strings.emplace(name, string());
                else
                    out.numbers.emplace(name, number());
                if (peek() == ',') {
                    ++m_at;
                    continue;
                }
                expect('}');
                break;
            }
        }
        if (m_at != m_text.size()) fail("it has text after its closing brace");
        return out;
    }

private:
    [[noreturn]] static void fail(const std::string& why) { throw std::invalid_argument(why); }
    // Gives NUL at the end of the text, a character that expect() is never asked for, so a cut
    // record fails there and is not read past its end.
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("a '") + c + "' is missing");
        ++m_at;
    }
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (m_at >= m_text.size()) fail("a string does not end");
            const char c = m_text[m_at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("a string holds a control character");
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = peek();
            ++m_at;
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (m_at + 4 > m_text.size()) fail("a \\u escape is cut short");
                    unsigned v = 0;
                    const auto r = std::from_chars(m_text.data() + m_at, m_text.data() + m_at + 4, v, 16);
                    // from_chars stops at the first character that is not hex: "00g0" gives 0
                    // without an error, and only the pointer shows that two digits were read.
                    if (r.ec != std::errc{} || r.ptr != m_text.data() + m_at + 4) fail("a \\u escape is not hex");
                    // The writer escapes only control characters this way.
                    if (v >= 0x80) fail("a \\u escape is not of a control character");
                    out += static_cast<char>(v);
                    m_at += 4;
                    break;
                }
                default: fail("a string holds an unknown escape");
            }
        }
    }
    std::int64_t number() {
        std::int64_t v = 0;
        // Takes the digits it finds and leaves the rest: of 1.5 it reads 1, and object() then
        // fails at the point. A value beyond 64 bits fails here.
        const auto r = std::from_chars(m_text.data() + m_at, m_text.data() + m_text.size(), v);
        if (r.ec != std::errc{} || r.ptr == m_text.data() + m_at) fail("a value is neither a string nor a whole number");
        m_at = static_cast<std::size_t>(r.ptr - m_text.data());
        return v;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

bool isHex(std::string_view s, std::size_t digits) {
    return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
    // Years are counted from 1 March, which puts a leap day last. Day 0 becomes 719468: era 4, day
    // 135080 of it, year 369 of it, so 1969 and day 306; mp is then 10, which gives day 1 of month
    // 1, and the year goes up to 1970.
    days += 719468;
    // Rounds down for negative days too: -1 becomes -146097 and so era -1, where plain division
    // would give 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, five months in a row take 153 days; mp runs from 0 for March to 11 for
    // February.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::string two(unsigned v) { return std::string{char('0' + v / 10 % 10), char('0' + v % 10)}; }

}  // namespace

std::string fileNameOf(const std::string& path) { return platform::utf8Path(platform::fsPath(path).filename()); }

std::string historyPath(const std::string& gridPath) { return gridPath + std::string(kHistoryExtension); }

std::string newEventId() {
    // Must come before randombytes_buf. sodium_init returns 1 when the library is already set up,
    // so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("The random number generator cannot be set up");
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string historyTime() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Rounds down, so that rest stays within 0 to 86399: second -1 gives day -1 and rest 86399,
    // which is 23:59:59.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const auto rest = static_cast<unsigned>(seconds - days * 86400);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil(days, y, m, d);
    return std::to_string(y) + "-" + two(m) + "-" + two(d) + "T" + two(rest / 3600) + ":" + two(rest / 60 % 60) + ":" +
           two(rest % 60) + "Z";
}

// A field added here must also be taken out in parseHistoryLine, which refuses names it does not
// know. The order of the fields is free to the reader, and a link covers the bytes as they were
// written.
std::string historyLine(const HistoryRecord& r) {
    std::string out = "{";
    putNumber(out, "v", kHistoryFormat);
    if (!r.prev.empty()) putString(out, "prev", r.prev);
    putString(out, "event", r.event);
    putString(out, "state", r.state);
    putString(out, "command", r.command);
    putString(out, "time", r.time);
    putString(out, "from", r.from);
    putString(out, "to", r.to);
    putString(out, "update", r.update);
    if (!r.update.empty()) putNumber(out, "update_size", static_cast<std::int64_t>(r.updateSize));
    putString(out, "update_sha256", r.updateSha256);
    putString(out, "key_id", r.keyId);
    // The five window numbers are written together or not at all; nodes_per_degree above 0 is the
    // mark that there is a window.
    if (r.nodesPerDegree > 0) {
        putNumber(out, "first_row", r.firstRow);
        putNumber(out, "last_row", r.lastRow);
        putNumber(out, "first_column", r.firstColumn);
        putNumber(out, "last_column", r.lastColumn);
        putNumber(out, "nodes_per_degree", r.nodesPerDegree);
    }
    putString(out, "backup", r.backup);
    putString(out, "backup_event", r.backupEvent);
    putString(out, "backup_contents", r.backupContents);
    putString(out, "undoes", r.undoes);
    putString(out, "update_xxh128", r.updateDigest);
    putString(out, "window_xxh128", r.windowDigest);
    out += '}';
    return out;
}

// Each known field is taken out of the object as it is read, so whatever remains is unknown and
// refuses the record. parsed.record is set only when no error was found, so a caller tests it
// before use.
ParsedRecord parseHistoryLine(std::string_view line) {
    ParsedRecord parsed;
    FlatObject o;
    try {
        o = Reader(line).object();
    } catch (const std::invalid_argument& e) {
        parsed.error = std::string("it is no record: ") + e.what();
        return parsed;
    }
    const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
        const auto it = o.numbers.find(name);
        if (it == o.numbers.end()) return std::nullopt;
        const auto v = it->second;
        o.numbers.erase(it);
        return v;
    };
    const auto text = [&](std::string_view name) {
        const auto it = o.strings.find(name);
        if (it == o.strings.end()) return std::string();
        std::string v = it->second;
        o.strings.erase(it);
        return v;
    };
    // An absent "v" gives nullopt, which differs from the format number too. This comes before the
    // other fields so that a record of another format is named as such, not as one with unknown
    // fields.
    if (number("v") != kHistoryFormat) {
        parsed.error = "it is not a record of this program's history format";
        return parsed;
    }
    HistoryRecord r;
    r.prev = text("prev");
    r.event = text("event");
    r.state = text("state");
    r.command = text("command");
    r.time = text("time");
    r.from = text("from");
    r.to = text("to");
    r.update = text("update");
    r.updateSize = static_cast<std::uint64_t>(number("update_size").value_or(0));
    r.updateSha256 = text("update_sha256");
    r.keyId = text("key_id");
    const auto firstRow = number("first_row"), lastRow = number("last_row"), firstColumn = number("first_column"),
               lastColumn = number("last_column"), n = number("nodes_per_degree");
    if (firstRow && lastRow && firstColumn && lastColumn && n) {
        r.firstRow = *firstRow;
        r.lastRow = *lastRow;
        r.firstColumn = *firstColumn;
        r.lastColumn = *lastColumn;
        r.nodesPerDegree = *n;
    }
    r.backup = text("backup");
    r.backupEvent = text("backup_event");
    r.backupContents = text("backup_contents");
    r.undoes = text("undoes");
    r.updateDigest = text("update_xxh128");
    r.windowDigest = text("window_xxh128");
    if (!o.strings.empty() || !o.numbers.empty()) {
        parsed.error = "it holds a field this program does not know, \"" +
                       (!o.strings.empty() ? o.strings.begin()->first : o.numbers.begin()->first) + "\"";
        return parsed;
    }
    const bool upgrade = r.command == "upgrade", undo = r.command == "undo";
    const bool begun = r.state == "begun", done = r.state == "done";
    // The tests run in order and the first that fails gives the message. Both records need event,
    // command, state and time; only "begun" needs the versions, and the update's name or the
    // backup, since "done" is matched to it by event ID. An upgrade may have no backup, but one
    // that names a backup needs its event of 32 digits and its contents digest of 64.
    if (!isHex(r.event, 32) || (!upgrade && !undo) || (!begun && !done) || r.time.empty())
        parsed.error = "it lacks its event, command, state or time";
    else if (begun && (r.from.empty() || r.to.empty()))
        parsed.error = "it lacks the versions from and to";
    else if (begun && upgrade && r.update.empty())
        parsed.error = "it lacks the update's name";
    else if (begun && undo && (r.backup.empty() || (!r.undoes.empty() && !isHex(r.undoes, 32))))
        parsed.error = "it lacks the upgrade it takes back or its backup";
    else if (!r.backup.empty() && (upgrade || !r.undoes.empty()) &&
             (!isHex(r.backupEvent, 32) || !isHex(r.backupContents, 64)))
        parsed.error = "its backup lacks its event or contents digest";
    // An undo of an upgrade from before the history (taken back on the
    // backup's own digests) names none; its backup may be an earlier build's.
    else if ((!r.backupEvent.empty() && !isHex(r.backupEvent, 32)) ||
             (!r.backupContents.empty() && !isHex(r.backupContents, 64)))
        parsed.error = "its backup's event or contents digest is malformed";
    if (parsed.error.empty()) parsed.record = std::move(r);
    return parsed;
}

// Searches from the newest event back. The pointer is into events, so a record appended later can
// leave it dangling.
const HistoryEvent* GridHistory::last() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->completed) return &*it;
    return nullptr;
}

// Works in passes: lines into events, then completion, then the upgrades in effect, then the
// comparison with gridVersion. The later passes need sound lines and are skipped once the first
// has found damage. A missing file returns at once, with neither exists nor damage set.
GridHistory readHistory(const std::string& gridPath, std::string_view gridVersion) {
    GridHistory h;
    h.path = historyPath(gridPath);
    std::string bytes;
    try {
        // symlink_status looks at the link itself, so a link to nothing counts as there and goes
        // on to be opened.
        std::error_code error;
        if (std::filesystem::symlink_status(platform::fsPath(h.path), error).type() ==
            std::filesystem::file_type::not_found)
            return h;
        // Set before the file is opened, so that one that cannot be read is reported as damage and
        // not as missing.
        h.exists = true;
        const platform::UserFile file = platform::openUserFile(h.path);
        h.size = platform::fileIdentity(file.fd.get()).length;
        // Tested before the resize, so that the limit also bounds the memory taken; a file of just
        // that size is still read.
        if (h.size > kMaxHistoryBytes) {
            h.damage = "it is larger than " + std::to_string(kMaxHistoryBytes >> 20) + " MiB";
            return h;
        }
        bytes.resize(static_cast<std::size_t>(h.size));
        if (!platform::readAt(file.fd.get(), 0, bytes.data(), bytes.size())) {
            h.damage = "it was cut short while it was read";
            return h;
        }
    } catch (const std::system_error& e) {
        h.damage = "it cannot be read: " + e.code().message();
        return h;
    } catch (const std::exception& e) {
        h.damage = std::string("it cannot be read: ") + e.what();
        return h;
    }
    h.endsWithNewline = bytes.empty() || bytes.back() == '\n';
    // Holds places in events, not pointers, because events may move its elements as it grows.
    std::map<std::string, std::size_t, std::less<>> byEvent;
    std::size_t lineNumber = 0;
    const auto damaged = [&](const std::string& why) {
        // Only the first fault is kept. Reading can go on after it, so that historyReport still
        // lists the events found.
        if (!h.damage) h.damage = "line " + std::to_string(lineNumber) + ": " + why;
    };
    for (std::size_t at = 0; at < bytes.size();) {
        // Without a newline find gives npos, which min turns into the end of the bytes. An end
        // equal to bytes.size() therefore marks an unfinished last line, which is not parsed.
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        ++lineNumber;
        if (end == bytes.size()) {
            damaged("it does not end with a newline (a record written part way, or an edit)");
            break;
        }
        ParsedRecord parsed = parseHistoryLine(line);
        const std::string digest = lineDigest(line);
        if (!parsed.record) {
            damaged(parsed.error);
            // The broken line still becomes the chain's tail, so the next line is measured against
            // the line that really precedes it.
            h.tailDigest = digest;
            continue;
        }
        HistoryRecord& r = *parsed.record;
        // The first line must hold no prev, as tailDigest is still empty then. A line changed in
        // the middle shows up at the line after it, whose prev no longer matches; the record is
        // still used, so that it can be listed.
        if (r.prev != h.tailDigest) damaged("it does not follow the line before it (a line was changed or removed)");
        h.tailDigest = digest;
        if (r.state == "begun") {
            if (byEvent.count(r.event)) {
                damaged("its event begins a second time");
                continue;
            }
            byEvent.emplace(r.event, h.events.size());
            HistoryEvent e;
            e.begun = std::move(r);
            e.line = lineNumber;
            h.events.push_back(std::move(e));
            continue;
        }
        const auto it = byEvent.find(r.event);
        // A "done" needs an event begun under its ID, still open and of the same command.
        if (it == byEvent.end() || h.events[it->second].done || h.events[it->second].begun.command != r.command) {
            damaged("it ends an event that did not begin there");
            continue;
        }
        h.events[it->second].done = std::move(r);
    }
    // Completion and the upgrades in effect are not worked out from damaged lines: completed and
    // applied keep their initial values.
    if (h.damage) return h;

    // Completion: done, or its version written as the next event or the grid shows.
    for (std::size_t i = 0; i < h.events.size(); ++i) {
        // Without a "done" record, a next event that starts from this one's target shows that the
        // version was written. Begun from 1 to 2, it is completed if the next starts from 2, and
        // not if that starts from 1. Equal from and to would prove nothing there. The last event
        // is held against gridVersion instead.
        HistoryEvent& e = h.events[i];
        if (e.done)
            e.completed = true;
        else if (i + 1 < h.events.size())
            e.completed = h.events[i + 1].begun.from == e.begun.to && e.begun.from != e.begun.to;
        else
            e.completed = gridVersion == e.begun.to;
    }
    // The upgrades in effect: each completed undo takes back the latest.
    for (std::size_t i = 0; i < h.events.size(); ++i) {
        HistoryEvent& e = h.events[i];
        // The loop over the lines is over, so damaged() is told the line on which this event
        // begins.
        lineNumber = e.line;
        if (!e.completed) continue;
        if (e.begun.command == "upgrade") {
            // applied serves as a stack of places in events, with the latest upgrade in effect at
            // its end.
            h.applied.push_back(i);
            continue;
        }
        if (e.begun.undoes.empty()) {
            // An upgrade from before the history: none of its own may be in effect.
            if (!h.applied.empty()) {
                damaged("it takes back an upgrade it does not hold, while " +
                        fileNameOf(h.events[h.applied.back()].begun.update) + "'s is in effect");
                return h;
            }
            continue;
        }
        // After upgrades A and B only an undo of B passes; it takes B off the stack, and then one
        // of A may follow.
        if (h.applied.empty() || h.events[h.applied.back()].begun.event != e.begun.undoes) {
            damaged("it takes back an upgrade that is not the latest in effect");
            return h;
        }
        h.events[h.applied.back()].undone = true;
        h.events[h.applied.back()].undoneBy = i;
        h.applied.pop_back();
    }
    // What it says the grid is, the grid must be: an event not finished
    // leaves it where the event found it.
    const HistoryEvent* latest = h.events.empty() ? nullptr : &h.events.back();
    if (latest && !latest->completed) {
        // The completion test has already shown that the grid is not at the event's target, so
        // from is the one version left that fits.
        if (latest->begun.from != gridVersion) {
            lineNumber = latest->line;
            damaged("it leaves the grid at version " + latest->begun.from + " or " + latest->begun.to +
                    ", and the grid is version " + std::string(gridVersion) +
                    " (the grid was changed without it, or it belongs to another grid)");
        }
        return h;
    }
    // Here the newest event is completed or there are no events, so last() gives that event or
    // null.
    latest = h.last();
    if (latest && latest->begun.to != gridVersion) {
        lineNumber = latest->line;
        damaged("it leaves the grid at version " + latest->begun.to + ", and the grid is version " +
                std::string(gridVersion) + " (the grid was changed without it, or it belongs to another grid)");
    }
    return h;
}

// Takes the record by value because it fills in prev and, when empty, time. The history in memory
// changes only after commit() returns, and its new tailDigest lets the next record follow without
// the file being read again.
void appendHistory(GridHistory& history, HistoryRecord record, bool durable, const AtomicFileSeams& durableSeams) {
    record.prev = history.tailDigest;
    if (record.time.empty()) record.time = historyTime();
    const std::string line = historyLine(record);
    AtomicFileSeams seams = durableSeams;
    // Without durability both syncs become calls that report success; the new file still goes in
    // place through commit().
    if (!durable) {
        seams.syncFile = [](const std::string&) { return std::error_code(); };
        seams.syncFolder = [](const std::string&) { return std::error_code(); };
    }
    AtomicFile file(history.path, "history", seams);
    try {
        // The lines before go across as they are, whatever they hold.
        std::error_code error;
        if (std::filesystem::exists(platform::fsPath(history.path), error)) {
            const platform::UserFile old = platform::openUserFile(history.path);
            const std::uint64_t size = platform::fileIdentity(old.fd.get()).length;
            std::string block(1 << 16, '\0');
            for (std::uint64_t at = 0; at < size;) {
                // Copied in blocks of 64 KiB, so that a long history needs little memory: 150000
                // bytes go as 65536, 65536 and 18928.
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
                if (!platform::readAt(old.fd.get(), at, block.data(), n))
                    throw std::system_error(std::make_error_code(std::errc::io_error));
                platform::writeAt(file.fd(), at, block.data(), n);
                at += n;
            }
            // A last line without its newline gets one first, or the new record would run on from
            // it.
            std::string tail = (size > 0 && !history.endsWithNewline ? "\n" : "") + line + "\n";
            platform::writeAt(file.fd(), size, tail.data(), tail.size());
        } else {
            const std::string text = line + "\n";
            platform::writeAt(file.fd(), 0, text.data(), text.size());
        }
    } catch (const std::system_error& e) {
        file.check(e.code());
    }
    file.commit(AtomicFile::Mode::Replace);
    history.exists = true;
    history.endsWithNewline = true;
    history.tailDigest = lineDigest(line);
    // A "begun" record adds an event at the end, and any other finds its event by ID. applied and
    // undoneBy are not touched: readHistory alone works them out.
    if (record.state == "begun") {
        HistoryEvent e;
        e.begun = std::move(record);
        history.events.push_back(std::move(e));
    } else {
        for (auto& e : history.events)
            if (e.begun.event == record.event) {
                e.done = std::move(record);
                e.completed = true;
                break;
            }
    }
}

std::string historySummary(const HistoryEvent& e) {
    const HistoryRecord& r = e.begun;
    std::string text;
    if (r.command == "upgrade") {
        text = "upgraded from version " + r.from + " to " + r.to + " by " + fileNameOf(r.update) + " on " + r.time;
        if (!r.keyId.empty()) text += ", signed by key ID " + r.keyId;
        text += r.backup.empty() ? ", without a backup" : ", backup " + fileNameOf(r.backup);
    } else {
        text = "taken back from version " + r.from + " to " + r.to + " with " + fileNameOf(r.backup) + " on " + r.time;
    }
    if (!e.completed) text += " (begun, not finished)";
    return text;
}

std::string historyStatus(const GridHistory& h) {
    // The order of the tests matters: a damaged history gives its reason and no summary, since its
    // completions may not have been worked out.
    if (!h.exists) return "none (" + fileNameOf(h.path) + " is not there)";
    if (h.damage) return fileNameOf(h.path) + " cannot be trusted: " + *h.damage;
    const HistoryEvent* last = h.last();
    return last ? historySummary(*last) : "no upgrade recorded";
}

namespace {

bool backupThere(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(platform::fsPath(path), error);
}

// What can take an upgrade back now: only the latest in effect can be taken
// back, by its backup; the others once those after them are.
std::string takenBackBy(const GridHistory& h, std::size_t index) {
    const HistoryEvent& e = h.events[index];
    if (e.undoneBy) return "taken back on " + h.events[*e.undoneBy].begun.time;
    if (!e.completed) return "not finished";
    if (e.begun.backup.empty()) return "no backup";
    if (!backupThere(e.begun.backup)) return "its backup " + e.begun.backup + " is gone";
    // With upgrades A and B in effect, B gets the undo line, while A is said to wait until B is
    // taken back.
    const bool latest = !h.applied.empty() && h.applied.back() == index;
    return latest ? "undo " + e.begun.backup + " takes it back"
                  : "its backup " + e.begun.backup + " takes it back once the upgrades after it are";
}

}  // namespace

std::vector<std::string> historyReport(const GridHistory& h) {
    std::vector<std::string> lines{h.path};
    if (!h.exists) {
        lines.push_back("  no history: nothing has been recorded of this grid");
        return lines;
    }
    if (h.damage) lines.push_back("  cannot be trusted: " + *h.damage);
    for (std::size_t i = 0; i < h.events.size(); ++i) {
        const HistoryEvent& e = h.events[i];
        const HistoryRecord& r = e.begun;
        if (r.command == "upgrade") {
            std::string line = "  " + r.time + " upgrade " + r.from + " to " + r.to + " by " + r.update + " (" +
                               std::to_string(r.updateSize) + " bytes";
            if (!r.updateSha256.empty()) line += ", SHA-256 " + r.updateSha256;
            line += r.keyId.empty() ? ", not signed)" : ", signed by key ID " + r.keyId + ")";
            // With damage the verdict is left out, as it would rest on fields that readHistory may
            // not have filled.
            if (!h.damage) line += ": " + takenBackBy(h, i);
            lines.push_back(line);
        } else {
            lines.push_back("  " + r.time + " undo " + r.from + " to " + r.to + " with " + r.backup +
                            (r.undoes.empty() ? ", of an upgrade from before this history" : "") +
                            (e.completed ? "" : ": not finished"));
        }
    }
    return lines;
}

std::string historyJson(const GridHistory& h) {
    // An empty string stands for a field the record lacked, and is shown as null.
    const auto text = [](const std::string& v) { return v.empty() ? std::string("null") : jsonString(v); };
    std::string json = "{\"history\": " + jsonString(h.path) + ", \"exists\": " + (h.exists ? "true" : "false") +
                       ", \"trusted\": " + (h.trusted() ? "true" : "false") +
                       ", \"damage\": " + (h.damage ? jsonString(*h.damage) : std::string("null")) + ", \"events\": [";
    for (std::size_t i = 0; i < h.events.size(); ++i) {
        const HistoryEvent& e = h.events[i];
        const HistoryRecord& r = e.begun;
        json += (i ? ", " : "");
        json += "{\"event\": " + jsonString(r.event) + ", \"command\": " + jsonString(r.command) +
                ", \"time\": " + jsonString(r.time) + ", \"from\": " + jsonString(r.from) +
                ", \"to\": " + jsonString(r.to) + ", \"completed\": " + (e.completed ? "true" : "false");
        if (r.command == "upgrade") {
            json += ", \"update\": " + jsonString(r.update) + ", \"update_size\": " + std::to_string(r.updateSize) +
                    ", \"update_sha256\": " + text(r.updateSha256) + ", \"key_id\": " + text(r.keyId) +
                    ", \"rows\": [" + std::to_string(r.firstRow) + ", " + std::to_string(r.lastRow) +
                    "], \"columns\": [" + std::to_string(r.firstColumn) + ", " + std::to_string(r.lastColumn) +
                    "], \"nodes_per_degree\": " + std::to_string(r.nodesPerDegree) +
                    ", \"backup\": " + text(r.backup) + ", \"undone\": " + (e.undoneBy ? "true" : "false");
            const bool latest = !h.applied.empty() && h.applied.back() == i;
            // True only for the latest upgrade in effect, in a history for which trusted() holds,
            // with a backup named and its file there at the moment of the call.
            json += std::string(", \"can_take_back\": ") +
                    (h.trusted() && latest && !r.backup.empty() && backupThere(r.backup) ? "true" : "false");
            // The two digests come from the "done" record. An event completed only by what the
            // versions show has none, and its object lacks both keys.
            if (e.done)
                json += ", \"update_xxh128\": " + text(e.done->updateDigest) +
                        ", \"window_xxh128\": " + text(e.done->windowDigest);
        } else {
            json += ", \"backup\": " + jsonString(r.backup) + ", \"undoes\": " + text(r.undoes);
        }
        json += "}";
    }
    return json + "]}";
}

}  // namespace grid
