#pragma once
// The grid's own record of what was done to it: GRID.history beside the grid,
// one JSON object a line. Every upgrade and undo appends a "begun" record
// before its first write to the grid and a "done" record once its version is
// on the disk, each as a whole new file put in place by one rename, so a
// power loss leaves the history either without the record or with it whole.
// An undo takes back only what the history says the grid's latest upgrade
// was, and only with the backup that upgrade wrote.
//
// Each record names the digest of the line before it ("prev"), so a line
// changed or taken out breaks the chain; the records still in effect must end
// at the grid's own version. A history that fails either is reported and never
// trusted, and never stops an upgrade.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/AtomicFile.hpp"

namespace grid {

inline constexpr std::string_view kHistoryExtension = ".history";
// A history is read whole; one larger than this is not read (and not trusted).
inline constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t{16} << 20;

// GRID.history.
std::string historyPath(const std::string& gridPath);

// A new random event id: 32 hex digits.
std::string newEventId();

struct HistoryRecord {
    std::string prev;     // the digest of the line before (empty for the first)
    std::string event;    // the event this record is of
    std::string state;    // "begun" or "done"
    std::string command;  // "upgrade" or "undo"
    std::string time;     // UTC, as 2026-12-17T23:40:05Z
    // Begun records.
    std::string from, to;  // the grid's version text before and after, as shown
    // An upgrade's update: its name as given, its size, and a digest of its
    // bytes as checked (SHA-256, when a checksum or signature file vouched for it).
    std::string update;
    std::uint64_t updateSize = 0;
    std::string updateSha256;
    std::string keyId;  // the key that signed it, when signed
    std::int64_t firstRow = -1, lastRow = -1, firstColumn = -1, lastColumn = -1;
    std::int64_t nodesPerDegree = 0;
    // The backup that takes this event back (an upgrade's) or that is taken
    // back (an undo's): its name, the event id it carries and its contents digest.
    std::string backup, backupEvent, backupContents;
    std::string undoes;  // an undo's: the upgrade event it takes back
    // Done records of an upgrade: digests (XXH3-128) of the update's bytes as
    // copied and of the window's values as written.
    std::string updateDigest, windowDigest;
};

// One line, without its newline.
std::string historyLine(const HistoryRecord& record);
// The record of one line; why it is no record otherwise.
struct ParsedRecord {
    std::optional<HistoryRecord> record;
    std::string error;
};
ParsedRecord parseHistoryLine(std::string_view line);

// An event: its begun record, its done record when there is one, and whether
// it completed (done, or its version is found written: the next event starts
// from it, or for the last one, the grid holds it).
struct HistoryEvent {
    HistoryRecord begun;
    std::optional<HistoryRecord> done;
    bool completed = false;
    bool undone = false;              // an upgrade taken back by a completed undo
    std::optional<std::size_t> undoneBy;  // that undo's index in events
    std::size_t line = 0;             // 1-based line of its begun record
};

struct GridHistory {
    std::string path;
    bool exists = false;
    std::optional<std::string> damage;  // why it cannot be trusted; nothing when it can
    std::vector<HistoryEvent> events;
    std::vector<std::size_t> applied;  // upgrades in effect, oldest first (indices in events)
    std::string tailDigest;            // the digest the next record names as prev
    std::uint64_t size = 0;
    bool endsWithNewline = true;

    bool trusted() const { return exists && !damage; }
    // The latest completed record (begun or done) for a short summary; nothing when none.
    const HistoryEvent* last() const;
};

// Reads GRID.history and checks it against the grid's version text (as
// shown). Never raises: a history that cannot be read or makes no sense has
// damage set.
GridHistory readHistory(const std::string& gridPath, std::string_view gridVersion);

// Appends record (its prev and time filled here) as a whole new file beside
// the grid; history is updated to follow it. durable: synced, and its folder
// too, before this returns (a begun record); a done record need not be, since
// the grid's version tells a lost one. seams: where tests watch those syncs.
// Raises std::runtime_error "Cannot write GRID.history : ..." when it cannot.
void appendHistory(GridHistory& history, HistoryRecord record, bool durable = true,
                   const AtomicFileSeams& seams = {});

// The current time as a record gives it.
std::string historyTime();

// The last part of a path, as the history's messages name files.
std::string fileNameOf(const std::string& path);

// One line for describe, the window and the history command: what the record
// did, when, from which file.
std::string historySummary(const HistoryEvent& event);

// The history in one line: its last record, none, or why it is not trusted.
std::string historyStatus(const GridHistory& history);

// The history command's report: a line for each event, oldest first, saying
// what it did, when, from which file, signed by whom, and for each upgrade in
// effect whether its backup is there to take it back. As JSON: one object.
std::vector<std::string> historyReport(const GridHistory& history);
std::string historyJson(const GridHistory& history);

}  // namespace grid
