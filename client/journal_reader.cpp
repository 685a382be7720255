/*
 * Reads a systemd journal in rounds and appends its entries to the disk queue, together with the
 * cursor up to which the journal has been dealt with. Open chooses the starting place, and each
 * Take goes on from the journal's own read pointer. position_ is the matching cursor and moves
 * only once the queue has answered. After a refusal the read pointer is ahead of position_, so
 * Pause moves it back through PlaceAfter. The service's own entries and filtered ones advance the
 * cursor without being appended.
 */
#include "journal_reader.h"

#include <poll.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>

#include "common/log_escape.h"
#include "journal_cursor.h"
#include "service_log.h"

namespace orvanel::client {
namespace {

using Clock = std::chrono::steady_clock;

// Entries per round, so that the socket and the housekeeping are not kept
// waiting by a long journal.
constexpr int kEntriesPerRound = 256;
// Without a wake-up the journal is looked at this often, and a disk queue
// that refused records is asked again after this.
constexpr auto kQuietRead = std::chrono::milliseconds(200);
constexpr auto kPauseRetry = std::chrono::milliseconds(200);
// The position before the oldest entry, as the checkpoint names it: no
// cursor of systemd's looks like this.
constexpr const char* kOldest = "oldest";

// The sd-journal calls return a negative errno instead of setting errno.
std::string Cause(int negativeErrno) { return std::strerror(-negativeErrno); }

// The current entry's cursor; empty when the journal gives none.
std::string CurrentCursor(sd_journal* journal) {
    // The library allocates the text, and the caller has to free it.
    char* text = nullptr;
    if (sd_journal_get_cursor(journal, &text) < 0 || text == nullptr) {
        return {};
    }
    std::string cursor = text;
    std::free(text);
    return cursor;
}

}  // namespace

void JournalReader::Closer::operator()(sd_journal* journal) const { sd_journal_close(journal); }

JournalReader::JournalReader(sd_journal* journal) : journal_(journal), self_(CurrentClient()) {
    records_.reserve(kEntriesPerRound);
    before_.reserve(kEntriesPerRound);
}

JournalReader::~JournalReader() = default;

std::unique_ptr<JournalReader> JournalReader::Open(const JournalOptions& options, const std::string& savedCursor,
                                                   std::string* error) {
    sd_journal* journal = nullptr;
    std::string which;
    int result = 0;
    if (options.source == JournalOptions::Source::kDirectory) {
        which = "the journal files in " + yelt::common::EscapeForLog(options.directory);
        result = sd_journal_open_directory(&journal, options.directory.c_str(), 0);
    } else {
        which = "the journal of this machine";
        result = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
    }
    if (result < 0) {
        *error = "cannot open " + which + ": " + Cause(result);
        return nullptr;
    }
    // From here on the reader owns the journal and closes it on every way out.
    std::unique_ptr<JournalReader> reader(new JournalReader(journal));
    // The descriptor is asked for before the first read, so that no change
    // after it goes unseen.
    reader->fd_ = sd_journal_get_fd(journal);
    if (reader->fd_ >= 0) {
        const int events = sd_journal_get_events(journal);
        reader->events_ = static_cast<short>(events > 0 ? events : POLLIN);
    }
    std::string from;
    if (!savedCursor.empty()) {
        from = reader->PlaceAfter(savedCursor) ? "after its saved cursor"
                                               : "from its oldest entry (the saved cursor's entry is gone)";
    } else if (options.fromOldest) {
        reader->PlaceAfter(kOldest);
        from = "from its oldest entry";
    } else {
        // From the entries to come: placed on the newest, whose cursor the
        // checkpoint gets at once, so that a stop before the next entry
        // does not skip what is written meanwhile.
        sd_journal_seek_tail(journal);
        // Seeking only sets the place; a step is needed to stand on an entry that has a cursor.
        // The next forward step then gives the first entry written after it.
        if (sd_journal_previous(journal) > 0) {
            reader->position_ = CurrentCursor(journal);
        }
        // An empty journal has no newest entry, so reading starts before whatever is written
        // first.
        if (reader->position_.empty()) {
            reader->PlaceAfter(kOldest);
        }
        from = "from its end on";
    }
    // Noting the saved cursor, not position_, makes the first Take hand over a starting place that
    // differs from it, even when that round finds no entries.
    reader->noted_ = savedCursor;
    reader->description_ = "reading " + which + " " + from;
    return reader;
}

// A seek to a cursor whose entry is gone still succeeds and lands near it, so the entry reached is
// compared with the cursor. On success the reader stands on that entry, and the next step gives
// the one after.
bool JournalReader::Locate(const std::string& cursor) {
    return sd_journal_seek_cursor(journal_.get(), cursor.c_str()) >= 0 && sd_journal_next(journal_.get()) > 0 &&
           sd_journal_test_cursor(journal_.get(), cursor.c_str()) > 0;
}

bool JournalReader::PlaceAfter(const std::string& cursor) {
    position_ = cursor;
    if (cursor == kOldest) {
        sd_journal_seek_head(journal_.get());
        return true;
    }
    if (Locate(cursor)) {
        return true;
    }
    sd_journal_seek_head(journal_.get());
    CursorFields oldest;
    if (sd_journal_next(journal_.get()) > 0) {
        oldest = ReadCursorFields(CurrentCursor(journal_.get()));
    }
    // Reading the oldest entry's cursor stepped onto that entry; without a second seek the next
    // step would skip it.
    sd_journal_seek_head(journal_.get());
    position_ = kOldest;
    LogLine(LOG_WARNING, "the journal no longer has the entry of the cursor " + yelt::common::EscapeForLog(cursor) +
                             " (rotated away, or of another journal); reading on from the oldest entry there: " +
                             MissingEntries(ReadCursorFields(cursor), oldest));
    return false;
}

bool JournalReader::ReadEntry(JournalEntry* entry, std::string* cursor, std::int64_t* micros) {
    sd_journal* journal = journal_.get();
    *cursor = CurrentCursor(journal);
    std::uint64_t realtime = 0;
    // Without a cursor the entry could not be named as a place to resume from, so it is not used.
    if (cursor->empty() || sd_journal_get_realtime_usec(journal, &realtime) < 0) {
        return false;
    }
    *micros = static_cast<std::int64_t>(realtime);
    std::uint64_t monotonic = 0;
    sd_id128_t boot;
    if (sd_journal_get_monotonic_usec(journal, &monotonic, &boot) >= 0) {
        char text[SD_ID128_STRING_MAX];
        entry->bootId = sd_id128_to_string(boot, text);
    }
    const void* data = nullptr;
    std::size_t length = 0;
    SD_JOURNAL_FOREACH_DATA(journal, data, length) {
        TakeEntryField(std::string_view(static_cast<const char*>(data), length), entry);
    }
    return true;
}

// Called again at each refused retry, but the line and the count come only at the first refusal of
// a pause.
void JournalReader::Pause(int error, Clock::time_point now) {
    if (!paused_) {
        ++pauses_;
        LogLine(LOG_ERR, std::string("the journal's reader pauses: the disk queue refuses records (") +
                             std::strerror(error) + "); it reads on from its cursor once the disk takes them again");
    }
    paused_ = true;
    retryAt_ = now + kPauseRetry;
    // The entries after the last one taken in are read again.
    PlaceAfter(position_);
}

bool JournalReader::Take(DiskQueue& queue, const RecordFilter& filter, Counters& counters, bool woken,
                         Clock::time_point now) {
    sd_journal* journal = journal_.get();
    // This comes before the early return below because it also clears the descriptor's ready
    // state; otherwise poll would keep reporting the same change.
    if (woken) {
        sd_journal_process(journal);
    }
    // During a pause only the retry time counts, and wake-ups are ignored. Otherwise a round needs
    // a wake-up, entries left from the last round, or kQuietRead gone by.
    if (paused_ ? now < retryAt_ : !woken && !more_ && now - lastRead_ < kQuietRead) {
        return false;
    }
    lastRead_ = now;
    records_.clear();
    before_.clear();
    const bool passAll = filter.PassesEverything();
    std::string position = position_;
    std::uint64_t own = 0, filtered = 0;
    int entries = 0;
    for (; entries < kEntriesPerRound; ++entries) {
        const int next = sd_journal_next(journal);
        if (next < 0 && !readFailed_) {
            LogLine(LOG_ERR, "cannot read the journal: " + Cause(next) + "; it is read again in a moment");
        }
        // Remembering the failure keeps a lasting one to a single line until a step succeeds or
        // reaches the end.
        readFailed_ = next < 0;
        if (next <= 0) {
            break;
        }
        JournalEntry entry;
        std::string cursor;
        std::int64_t micros = 0;
        // The skipped entry leaves position as it was; the next readable entry moves the cursor
        // past it.
        if (!ReadEntry(&entry, &cursor, &micros)) {
            continue;
        }
        if (IsOwnEntry(entry, self_)) {
            ++own;
            position = std::move(cursor);
            continue;
        }
        EntryFields fields = ForwardedFields(entry);
        if (!passAll) {
            yelt::sender::Message message;
            message.severity = fields.severity;
            message.appName = fields.appName;
            if (!filter.Passes(message)) {
                ++filtered;
                position = std::move(cursor);
                continue;
            }
        }
        // before_[i] belongs to records_[i]: the cursor to return to if that record is refused,
        // and the counts up to it. position is moved from here and gets its new value two lines
        // on.
        before_.push_back({std::move(position), own, filtered});
        records_.push_back({JournalRecordBytes(fields), micros});
        position = std::move(cursor);
    }
    // A full round may have left entries behind; a shorter one ended at the journal's end or at a
    // failed read.
    more_ = entries == kEntriesPerRound;
    std::size_t appended = records_.size();
    const int error = records_.empty() ? 0 : queue.Append(records_, &appended);
    if (error == 0) {
        if (paused_) {
            LogLine(LOG_INFO, "the journal's reader reads on: the disk queue takes records again");
            paused_ = false;
        }
        position_ = std::move(position);
    } else {
        // Only what the queue took counts as read.
        own = before_[appended].own;
        filtered = before_[appended].filtered;
        position_ = before_[appended].cursor;
        Pause(error, now);
        more_ = false;
    }
    // Own entries stay out of the received counts, filtered ones are in them: 3 appended, 1
    // filtered and 1 own add 4 to received.
    counters.received += appended + filtered;
    counters.journalReceived += appended + filtered;
    counters.filteredOut += filtered;
    counters.journalOwn += own;
    counters.journalPauses = pauses_;
    // The cursor is handed over after Append, so it does not run ahead of the records the queue
    // took.
    if (position_ != noted_) {
        queue.NoteJournalCursor(position_);
        noted_ = position_;
    }
    return more_;
}

}  // namespace orvanel::client
