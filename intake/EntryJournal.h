#pragma once
// A journal of entries taken out of a PLC: an append-only file in the state
// folder, each entry written and synced before the PLC is told to remove it.
// Records carry a length and a checksum, so a record torn by a crash or a full
// disk is recognised and cut off; whole records are never lost. A journal
// appears under its name only with its head whole (written and synced under a
// temporary name first).
//
// Damage is not a torn tail: whole records after a bad stretch are read (the
// reader resynchronises on the next record whose length and checksum hold),
// and the contents say how much could not be read, so that the caller keeps
// the file instead of deleting it.
//
// An open journal holds an exclusive lock on its file: one process writes it,
// others may read it but never take it over while it is in use.
#include "TakenEntry.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace intake {

enum class JournalKind : std::uint8_t { Upload = 1, Monitor = 2 };

struct JournalHead {
    JournalKind kind = JournalKind::Upload;
    EntryOrigin origin;
    std::int64_t createdMs = 0;
};

// How far the monitor log holds the journal's entries: the first `entries`
// entry records of the journal are in the log at `path`, which was `size`
// bytes long after the last of them.
struct LogCheckpoint {
    std::uint32_t entries = 0;
    std::uint64_t size = 0;
    std::string path;
};

// The file that exporting the journal's entries was about to write, as it
// was just before: if it changed by the time the journal is found again, the
// export finished and the process died before it could remove the journal.
struct ExportNote {
    std::string path; // empty: the last export was given up
    bool existed = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;

    // The note of `path` as it is now.
    static ExportNote Of(const std::string& path);
    // True when `path` is no longer what the note says.
    bool TargetChanged() const;
};

struct JournalContents {
    JournalHead head;
    std::vector<TakenEntry> entries;
    std::optional<EntryMark> carried;        // the last stored entry of a journal compacted away
    std::optional<LogCheckpoint> checkpoint; // the latest one
    std::optional<ExportNote> exporting;     // an export under way when the file was last written
    std::uint64_t wholeBytes = 0;            // where the last whole record ends
    // Damage before the last whole record: stretches holding no whole record,
    // and whole records this build cannot read (a kind it does not know).
    std::uint32_t unreadable = 0;
    std::uint64_t unreadableBytes = 0;
    // Entries lost to the damage, by the numbers of the entries around it
    // (the PLC numbers them one by one); `missingCounted` false when some
    // damage had no numbered entries of one PLC start on both sides.
    std::uint64_t missingEntries = 0;
    bool missingCounted = true;
    // Entries read before the first damage. Entries after it are recovered,
    // but no mark is taken from them: the damage may hide entries below them.
    std::size_t trusted = 0;

    bool Whole() const { return unreadable == 0; }
    // The last entry stored through this journal, carried over or written
    // before any damage: what a kept mark may rely on.
    std::optional<EntryMark> LastMark() const;
};

// Why EntryJournal::Open gave no journal.
struct OpenFailure {
    enum class Why { Missing, InUse, NoHead, Other } why = Why::Other;
    std::filesystem::path setAside; // NoHead: where the file was moved
    std::size_t entries = 0;        // NoHead: whole entry records it held all the same
};

class EntryJournal {
public:
    ~EntryJournal(); // closes and unlocks; the file stays
    EntryJournal(const EntryJournal&) = delete;
    EntryJournal& operator=(const EntryJournal&) = delete;

    // A new journal at `path` (which must not exist; the caller holds the
    // queue's lock), its head synced under a temporary name, renamed into
    // place and the folder synced: no crash leaves it without a whole head.
    static std::unique_ptr<EntryJournal> Create(const std::filesystem::path& path, const JournalHead& head,
                                                std::string* error);
    // An existing journal, locked for this process; a torn tail is cut off
    // (not from a damaged journal: that one stays as it is). Null when it is
    // missing, another process holds it ("in use" in `error`), or it has no
    // whole head: such a file holds nothing usable and is moved aside at once
    // (`failure` says where).
    static std::unique_ptr<EntryJournal> Open(const std::filesystem::path& path, std::string* error,
                                              OpenFailure* failure = nullptr);
    // Reads a journal without taking it (it may be in use): its whole records.
    static std::optional<JournalContents> Read(const std::filesystem::path& path,
                                               std::string* error = nullptr);

    // Writes the entries and syncs them. On failure nothing of them counts:
    // the file is cut back to its last whole record and `error` says why.
    bool Append(std::span<const TakenEntry> entries, std::string* error);
    // Notes how far the log holds the entries; synced with the next append
    // (a checkpoint lost to a crash only means more lines to compare), or at
    // once with `sync` (one naming a new log file must not be lost: the lines
    // would be compared with the wrong file).
    bool AppendCheckpoint(const LogCheckpoint& checkpoint, std::string* error, bool sync = false);
    // Notes (synced) the export about to be written, or with an empty path
    // that the last one was given up.
    bool AppendExportNote(const ExportNote& note, std::string* error);
    // Replaces the file with one holding the head, `carried`, `checkpoint`
    // and `entries`, synced and renamed over the old one.
    bool Rewrite(const std::optional<EntryMark>& carried, const LogCheckpoint& checkpoint,
                 std::span<const TakenEntry> entries, std::string* error);
    // Deletes the file (the lock goes with it).
    bool Remove(std::string* error);
    // Moves a journal that must not be deleted (damaged) out of the way:
    // renamed to "<name>.<time>.damaged", where no journal listing finds it,
    // and closed. `where` gets the new name.
    bool SetAside(std::filesystem::path* where, std::string* error);

    // What the file held when it was opened (nothing for a new journal).
    const JournalContents& Opened() const { return m_opened; }
    const JournalHead& Head() const { return m_opened.head; }
    const std::filesystem::path& Path() const { return m_path; }
    std::uint64_t Size() const { return m_size; }
    // Entry records in the file now.
    std::uint32_t EntryCount() const { return m_entryCount; }

private:
    EntryJournal(std::filesystem::path path, int fd);
    bool WriteRecords(const std::string& bytes, bool sync, std::string* error);

    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint32_t m_entryCount = 0;
    JournalContents m_opened;
};

// The journal files of a kind in `folder`, oldest first (by name).
std::vector<std::filesystem::path> JournalFiles(const std::filesystem::path& folder, JournalKind kind);

// Removes the temporary files of journals of a kind that no process holds
// (a crash while a head or a rewrite was written; the journal itself is
// whole or untouched).
void RemoveStaleJournalTemporaries(const std::filesystem::path& folder, JournalKind kind);

} // namespace intake
