#pragma once
// The journal of one upload: every entry the upload takes is in it (synced)
// before the PLC removes it, and it stays until its entries were exported or
// the user discarded them. A journal found at start-up belongs to an upload
// that was interrupted: its entries can be put back for export.
#include "EntryJournal.h"
#include "EntryTaker.h"
#include "QueueLock.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace intake {

class UploadJournal final : public IEntryStore {
public:
    // A new journal in the state folder for entries of `origin`, holding the
    // queue's taker lock until Close or Finish (another taker of the queue
    // meanwhile is refused, and so is this one while another runs).
    static std::unique_ptr<UploadJournal> Begin(const EntryOrigin& origin, std::string* error);
    // Takes over the journal of an interrupted upload (locked for this process).
    static std::unique_ptr<UploadJournal> Resume(const std::filesystem::path& path, std::string* error);

    // Worker thread. False once the journal is closed: the entry stays in the PLC.
    bool Store(std::span<const TakenEntry> entries, std::string* error) override;
    // No more entries go in (a store in progress finishes first), and the
    // queue's lock goes (keep it through Finish by not closing first).
    void Close();
    // Before the entries are exported to `target`: noted (synced), so that
    // a process that dies between writing the file and Finish does not leave
    // the entries to be exported again. Given up: CancelExport.
    bool BeginExport(const std::string& target, std::string* error);
    void CancelExport();
    // The entries are exported or discarded: the last stored mark is kept and
    // the file removed, under the queue's marks lock; then the queue's lock
    // goes. A journal that was not read whole is not removed but set aside
    // (SetAsidePath), for the records that could not be read.
    bool Finish(std::string* error);

    const JournalHead& Head() const { return m_journal->Head(); }
    const std::filesystem::path& Path() const { return m_journal->Path(); }
    // The entries of a resumed journal.
    const std::vector<TakenEntry>& Resumed() const { return m_journal->Opened().entries; }
    std::uint32_t Count() const;
    // Of a resumed journal: the damage found in it (see JournalContents).
    const JournalContents& Opened() const { return m_journal->Opened(); }
    const std::filesystem::path& SetAsidePath() const { return m_setAside; }

private:
    explicit UploadJournal(std::unique_ptr<EntryJournal> journal);

    mutable std::mutex m_mutex;
    std::unique_ptr<EntryJournal> m_journal;
    std::unique_ptr<QueueLock> m_queueLock;
    std::optional<EntryMark> m_last;
    bool m_closed = false;
    std::filesystem::path m_setAside;
};

// Journals of interrupted uploads that no running process holds, oldest
// first, damaged ones among them (their contents say so). A file without a
// whole head holds no usable journal: it is moved aside and listed in
// `headless`.
struct WaitingUpload {
    std::filesystem::path path;
    JournalContents contents;
};
struct HeadlessJournal {
    std::filesystem::path path, setAside; // setAside empty: it could not be moved
    std::size_t entries = 0;              // whole entry records it held all the same
};
std::vector<WaitingUpload> WaitingUploads(std::vector<HeadlessJournal>* headless = nullptr);

} // namespace intake
