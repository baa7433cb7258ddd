#pragma once
// Where the monitor keeps an entry from before the PLC removes it until the
// log holds it: a journal per PLC queue in the state folder. The reader stores
// each entry there (synced), then acknowledges it; the drain writes the log
// and notes how far the log holds the journal. A run that died leaves the
// journal behind, and the next run of the same queue first completes the log
// from it.
#include "EntryJournal.h"
#include "EntryTaker.h"
#include "QueueLock.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

class MonitorJournal final : public intake::IEntryStore {
public:
    // What opening found of an earlier run.
    struct Completion {
        std::size_t written = 0; // entries added to the log
        std::string logPath;     // the log they went to
        // The earlier run's journal when it could not be read whole: moved
        // to `setAside` (its whole records were added to the log all the
        // same), with `unreadable` damaged parts (`unreadableBytes` bytes).
        // Without a whole head (`noHead`) none of its `unusedEntries` whole
        // entry records could be used; with none, it held nothing.
        std::string setAside;
        std::uint32_t unreadable = 0;
        std::uint64_t unreadableBytes = 0;
        std::uint64_t missingEntries = 0; // by the entry numbers around the damage
        bool missingCounted = true;       // see intake::JournalContents
        bool noHead = false;
        std::size_t unusedEntries = 0;
        // True when something of the earlier run could not be read.
        bool Lost() const { return unreadable > 0 || unusedEntries > 0; }
    };

    // The journal of `origin`, locked for this process. Entries an earlier
    // run stored but did not log go to the log it was writing, or to
    // `fallbackLog` when that one is gone. Null, with `error`, when the state
    // folder cannot be used, another process monitors the same queue, or the
    // earlier run's entries cannot be written (its journal then stays). A
    // journal without a whole head, or a damaged one once its whole records
    // are in the log, is moved aside (see Completion): never a reason to stop.
    static std::unique_ptr<MonitorJournal> Open(const intake::EntryOrigin& origin,
                                                const std::string& fallbackLog, Completion* completion,
                                                std::string* error);

    // Reader thread. False once closed, or once the reader's turn (`turn`,
    // see Turn) has passed: the entry stays in the PLC.
    bool Store(std::span<const intake::TakenEntry> entries, std::string* error) override;
    bool StoreInTurn(std::uint64_t turn, std::span<const intake::TakenEntry> entries, std::string* error);
    // Each reader stores in a turn of its own; a new turn ends the last one's,
    // after a store in progress has finished.
    std::uint64_t Turn() const;
    std::uint64_t NextTurn();
    // No more entries go in; a store in progress finishes first.
    void Close();
    // Why a store failed, once one did (the journal's path and reason).
    std::optional<std::string> StoreFailure() const;
    // The entries stored and not yet logged, oldest first.
    std::vector<intake::TakenEntry> UnloggedEntries() const;
    // Page thread: the oldest `count` entries not yet logged are now in the
    // log at `path`, which is `size` bytes long after them.
    void Logged(std::uint32_t count, const std::string& path, std::uint64_t size);
    // Page thread: the log goes on in a new file at `path`, `size` bytes long
    // before its first line (its header). Noted and synced before the file is
    // created, so that a run that dies after writing to it has that file
    // completed, not the last one. False, with `error`, when it cannot be
    // noted: the journal then takes no more entries, and the new file must
    // not be started.
    bool Rotated(const std::string& path, std::uint64_t size, std::string* error);
    // Entries stored and not yet logged.
    std::size_t Unlogged() const;
    // When everything stored is logged: keeps the last mark and removes the
    // journal. Otherwise the journal stays for the next run.
    bool Finish(std::string* error);

    const std::filesystem::path& Path() const { return m_journal->Path(); }
    const intake::EntryOrigin& Origin() const { return m_journal->Head().origin; }

    // Writes the entries a journal holds beyond its checkpoint to the log it
    // names (or `fallbackLog`): lines the log already has are not written
    // again, and a torn last line is cut off, also when the writing fails
    // (a full disk): the log then ends on a whole line. A log cut short in
    // its header (a new file the run died creating) gets its header. Returns
    // false with `error`.
    static bool CompleteLog(const intake::JournalContents& contents, const std::string& fallbackLog,
                            Completion* completion, std::string* error);

private:
    explicit MonitorJournal(std::unique_ptr<intake::EntryJournal> journal);

    mutable std::mutex m_mutex;
    std::unique_ptr<intake::QueueLock> m_queueLock;
    std::unique_ptr<intake::EntryJournal> m_journal;
    std::deque<intake::TakenEntry> m_unlogged;
    std::uint32_t m_loggedInFile = 0; // entry records of the file the log holds
    std::optional<intake::EntryMark> m_last;
    bool m_closed = false;
    std::uint64_t m_turn = 0;
    std::optional<std::string> m_failure;
};

} // namespace monitor
