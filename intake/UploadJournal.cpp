#include "UploadJournal.h"

#include "FileCalls.h"
#include "StateFolder.h"
#include "StoredMarks.h"

#include <ctime>
#include <unistd.h>

namespace intake {

namespace {

std::string Stamp(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms % 1000));
    return std::string(text) + millis;
}

// Whether some process holds the journal open for writing.
bool InUse(const std::filesystem::path& path) {
    const int fd = fileio::OpenFile(path, fileio::kRead | fileio::kNoFollow);
    if (fd < 0)
        return true;
    const bool free = fileio::LockExclusive(fd) == 0;
    ::close(fd);
    return !free;
}

} // namespace

UploadJournal::UploadJournal(std::unique_ptr<EntryJournal> journal) : m_journal(std::move(journal)) {
    m_last = m_journal->Opened().LastMark();
}

std::unique_ptr<UploadJournal> UploadJournal::Begin(const EntryOrigin& origin, std::string* error) {
    if (!EnsureStateFolder(error))
        return nullptr;
    std::unique_ptr<QueueLock> queueLock = QueueLock::Take(origin, error);
    if (!queueLock)
        return nullptr;
    JournalHead head{JournalKind::Upload, origin, NowMs()};
    // Names sort by time; the process id keeps two uploads of one moment apart.
    const auto path = StateFolder() / ("upload-" + Stamp(head.createdMs) + "-" + std::to_string(::getpid()) +
                                       "-" + OriginFileName(origin) + ".journal");
    auto journal = EntryJournal::Create(path, head, error);
    if (!journal)
        return nullptr;
    auto self = std::unique_ptr<UploadJournal>(new UploadJournal(std::move(journal)));
    self->m_queueLock = std::move(queueLock);
    return self;
}

std::unique_ptr<UploadJournal> UploadJournal::Resume(const std::filesystem::path& path, std::string* error) {
    auto journal = EntryJournal::Open(path, error);
    if (!journal)
        return nullptr;
    if (journal->Head().kind != JournalKind::Upload) {
        *error = "not an upload journal";
        return nullptr;
    }
    return std::unique_ptr<UploadJournal>(new UploadJournal(std::move(journal)));
}

bool UploadJournal::Store(std::span<const TakenEntry> entries, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        *error = "the upload was given up";
        return false;
    }
    if (!m_journal->Append(entries, error))
        return false;
    if (!entries.empty())
        m_last = entries.back().mark;
    return true;
}

void UploadJournal::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queueLock.reset();
}

bool UploadJournal::BeginExport(const std::string& target, std::string* error) {
    std::lock_guard lock(m_mutex);
    return m_journal->AppendExportNote(ExportNote::Of(target), error);
}

void UploadJournal::CancelExport() {
    std::lock_guard lock(m_mutex);
    std::string ignored; // a note left standing only matters if the target changes
    m_journal->AppendExportNote({}, &ignored);
}

std::uint32_t UploadJournal::Count() const {
    std::lock_guard lock(m_mutex);
    return m_journal->EntryCount();
}

bool UploadJournal::Finish(std::string* error) {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    {
        const auto marksLock = QueueLock::TakeMarks(m_journal->Head().origin, error);
        if (!marksLock)
            return false;
        // The mark outlives the journal, so entries it covers that are still in
        // the PLC (stored, never acknowledged) are not taken twice.
        if (m_last && m_last->sequence != 0 && !StoredMarks::Keep(m_journal->Head().origin, *m_last, error))
            return false;
        const bool done =
            m_journal->Opened().Whole() ? m_journal->Remove(error) : m_journal->SetAside(&m_setAside, error);
        if (!done)
            return false;
    }
    m_queueLock.reset(); // the finish is whole before another taker may start
    return true;
}

std::vector<WaitingUpload> WaitingUploads(std::vector<HeadlessJournal>* headless) {
    std::vector<WaitingUpload> waiting;
    RemoveStaleJournalTemporaries(StateFolder(), JournalKind::Upload);
    for (const auto& path : JournalFiles(StateFolder(), JournalKind::Upload)) {
        if (InUse(path))
            continue;
        auto contents = EntryJournal::Read(path);
        if (!contents) {
            // No whole head: taken (locked) to move it aside.
            std::string error;
            OpenFailure failure;
            if (!EntryJournal::Open(path, &error, &failure) && failure.why == OpenFailure::Why::NoHead &&
                headless)
                headless->push_back({path, failure.setAside, failure.entries});
            continue;
        }
        if (contents->head.kind != JournalKind::Upload)
            continue;
        if (contents->entries.empty() && contents->Whole()) {
            (void)fileio::RemoveFile(path); // an upload that died before its first entry
            continue;
        }
        // Exported, and the process died before it removed the journal.
        if (contents->exporting && contents->exporting->TargetChanged() && contents->Whole()) {
            std::string error;
            const auto marksLock = QueueLock::TakeMarks(contents->head.origin, &error);
            const auto last = contents->LastMark();
            if (marksLock && (!last || StoredMarks::Keep(contents->head.origin, *last, &error)))
                (void)fileio::RemoveFile(path);
            continue;
        }
        waiting.push_back({path, std::move(*contents)});
    }
    return waiting;
}

} // namespace intake
