// The journal as a source of records: entries are read in order, in the
// service's reader loop, and taken into the disk queue with the cursor of
// the last one, which the queue's next sync writes with its checkpoint. A
// new run reads on after that cursor. sd-journal reads the files through
// its own mappings and takes no lock that a writer waits for, so the reader
// never holds up the journal; when the disk queue refuses records it stops
// reading and, a moment later, reads again from the entry after the last one
// taken in: the journal still holds what was not.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "counters.h"
#include "disk_queue.h"
#include "journal_entry.h"
#include "record_filter.h"

struct sd_journal;

namespace orvanel::client {

struct JournalOptions {
    enum class Source {
        kNone,
        kLocal,      // this machine's system journal
        kDirectory,  // the journal files in `directory`
    };
    Source source = Source::kNone;
    std::string directory;
    // A first start (no saved cursor) reads from the oldest entry, not from
    // the entries to come.
    bool fromOldest = false;
};

class JournalReader {
public:
    // Opens the journal and places the reader after savedCursor, or, with
    // none, at the end (or the oldest entry, as the options say). A cursor
    // that the journal no longer has places it at the oldest entry, with
    // a line. nullptr after writing the cause to *error.
    static std::unique_ptr<JournalReader> Open(const JournalOptions& options, const std::string& savedCursor,
                                               std::string* error);
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // For the start line: which journal, and from where.
    const std::string& Description() const { return description_; }
    // What to poll for a change of the journal (-1: nothing, it is read at
    // the housekeeping's pace), and for which events.
    int Descriptor() const { return fd_; }
    short Events() const { return events_; }

    // Takes the entries there are (at most a bound of them) into the queue
    // and gives it the cursor of the last one; `woken`: the descriptor was
    // ready. True when more entries wait to be read now.
    bool Take(DiskQueue& queue, const RecordFilter& filter, Counters& counters, bool woken,
              std::chrono::steady_clock::time_point now);

private:
    struct Closer {
        void operator()(sd_journal* journal) const;
    };
    // What was read before a record of a round, for a round cut short.
    struct Before {
        std::string cursor;
        std::uint64_t own = 0, filtered = 0;
    };

    explicit JournalReader(sd_journal* journal);
    bool Locate(const std::string& cursor);
    // Places the reader after the entry of the cursor (or before the oldest
    // entry); false when the journal no longer has it, placed before the
    // oldest.
    bool PlaceAfter(const std::string& cursor);
    bool ReadEntry(JournalEntry* entry, std::string* cursor, std::int64_t* micros);
    void Pause(int error, std::chrono::steady_clock::time_point now);

    std::unique_ptr<sd_journal, Closer> journal_;
    ThisClient self_;
    std::string description_;
    int fd_ = -1;
    short events_ = 0;
    // The cursor of the last entry taken in or passed over, or "oldest":
    // the reader is before the oldest entry. The checkpoint gets it from the
    // first round on, so that a run killed before it took an entry in does
    // not skip what is written before the next.
    std::string position_;
    std::string noted_;  // the one the queue was given
    bool more_ = false;
    bool paused_ = false;
    bool readFailed_ = false;
    std::uint64_t pauses_ = 0;
    std::chrono::steady_clock::time_point retryAt_{};
    std::chrono::steady_clock::time_point lastRead_{};
    std::vector<IncomingRecord> records_;
    std::vector<Before> before_;
};

}  // namespace orvanel::client
