#include "MonitorJournal.h"

#include "FileCalls.h"
#include "FileWrite.h"

#include "MonitorLog.h"
#include "StateFolder.h"
#include "StoredMarks.h"

#include <cerrno>
#include <limits>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace monitor {

namespace {

// The journal grows by every entry; once this large, it is rewritten to hold
// only what the log does not have yet.
constexpr std::uint64_t kCompactAbove = 4u << 20;

using fileio::ErrorText;

std::filesystem::path JournalPath(const intake::EntryOrigin& origin) {
    return intake::StateFolder() / ("monitor-" + intake::OriginFileName(origin) + ".journal");
}

int OpenLogFile(const std::string& path, unsigned how) {
    if (!fileio::UnsafeLink(path).empty()) {
        errno = EACCES;
        return -1;
    }
    const int fd = fileio::OpenFile(fileio::PathFromUtf8(path), how, 0666);
    if (fd < 0)
        return -1;
    if (!fileio::IsRegularFile(fd)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool ReadFrom(int fd, std::uint64_t offset, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const std::int64_t n = fileio::ReadAt(fd, buffer, sizeof buffer, offset + bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// The log a checkpoint names holds less than its header, all of it the
// header's beginning (or nothing): a file whose creation a crash cut short.
bool HeaderCutShort(const intake::LogCheckpoint& checkpoint) {
    if (checkpoint.path.empty())
        return false;
    const int fd = OpenLogFile(checkpoint.path, fileio::kRead);
    if (fd < 0)
        return false;
    std::string bytes;
    const bool read = ReadFrom(fd, 0, bytes);
    ::close(fd);
    const std::string header = MonitorLog::Header();
    return read && bytes.size() < header.size() && header.starts_with(bytes);
}

bool WriteAt(int fd, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::int64_t n = fileio::WriteAt(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The length of the whole lines `text` begins with: up to its last line end
// outside double quotes (a quoted entry may hold line ends of its own).
std::size_t WholeLines(std::string_view text) {
    bool quoted = false;
    std::size_t whole = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '\n' && !quoted)
            whole = i + 1;
    }
    return whole;
}

} // namespace

MonitorJournal::MonitorJournal(std::unique_ptr<intake::EntryJournal> journal)
    : m_journal(std::move(journal)) {}

bool MonitorJournal::CompleteLog(const intake::JournalContents& contents, const std::string& fallbackLog,
                                 Completion* completion, std::string* error) {
    const intake::LogCheckpoint checkpoint = contents.checkpoint.value_or(intake::LogCheckpoint{});
    if (checkpoint.entries >= contents.entries.size() && !HeaderCutShort(checkpoint))
        return true;
    std::string path = checkpoint.path;
    std::uint64_t from = checkpoint.size;
    int fd = path.empty() ? -1 : OpenLogFile(path, fileio::kReadWrite);
    const bool fallback = fd < 0;
    if (fallback) {
        // The log it wrote is gone or no file: the entries go to today's log,
        // after whatever that holds (none of it is ours to compare or cut).
        path = fallbackLog;
        from = std::numeric_limits<std::uint64_t>::max();
        fd = OpenLogFile(path, fileio::kReadWrite | fileio::kCreate);
        if (fd < 0) {
            *error = path + ": " + ErrorText(errno);
            return false;
        }
    }
    const fileio::FileIdentity info = fileio::IdentityOf(fd);
    bool ok = info.exists;
    std::string tail;
    if (!fallback && HeaderCutShort(checkpoint))
        from = 0; // a new file the run died creating: written from its header on
    else
        ok = ok && ReadFrom(fd, std::min<std::uint64_t>(from, info.size), tail);
    from = std::min<std::uint64_t>(from, info.size);
    std::string out;
    if (fallback && from > 0) {
        // Its last line may lack its end: ours start on a line of their own.
        char last = '\n';
        ok = ok && fileio::ReadAt(fd, &last, 1, from - 1) == 1;
        if (last != '\n')
            out = "\r\n";
    }

    // The lines the log got before the crash are the first unlogged entries.
    std::size_t next = checkpoint.entries;
    std::size_t matched = 0;
    for (; next < contents.entries.size(); ++next) {
        const std::string line = MonitorLog::Line(contents.entries[next].text);
        if (tail.compare(matched, line.size(), line) != 0)
            break;
        matched += line.size();
    }
    // A line cut short by the crash goes; whole lines after ours (another
    // program's, or ours past an entry a damaged journal lost) stay, and the
    // rest of ours follow them.
    const std::uint64_t at = from + matched + WholeLines(std::string_view(tail).substr(matched));
    if (at == 0)
        out = MonitorLog::Header();
    std::vector<std::size_t> lineEnds; // where each whole line (or the header) of `out` ends
    if (!out.empty())
        lineEnds.push_back(out.size());
    for (std::size_t i = next; i < contents.entries.size(); ++i) {
        out += MonitorLog::Line(contents.entries[i].text);
        lineEnds.push_back(out.size());
    }
    int failed = ok ? fileio::TruncateAt(fd, at) : (errno != 0 ? errno : EIO);
    const bool cut = failed == 0;
    if (failed == 0 && !WriteAt(fd, at, out))
        failed = errno;
    if (failed == 0)
        failed = fileio::SyncData(fd);
    if (cut && failed != 0) {
        // A full disk: what was written ends on a whole line, whatever comes of the run.
        std::uint64_t keep = 0;
        const fileio::FileIdentity written = fileio::IdentityOf(fd);
        if (written.exists && written.size > at)
            for (std::size_t end : lineEnds)
                if (end <= written.size - at)
                    keep = end;
        if (fileio::TruncateAt(fd, at + keep) == 0)
            (void)fileio::SyncData(fd);
    }
    ok = failed == 0;
    if (!ok)
        *error = path + ": " + ErrorText(failed);
    ::close(fd);
    // A log made here must keep its name: the journal forgets these entries next.
    if (ok && fallback) {
        if (const int unsynced = fileio::SyncFolder(fileio::PathFromUtf8(path).parent_path());
            unsynced != 0) {
            *error = path + ": its folder cannot be synced: " + ErrorText(unsynced);
            ok = false;
        }
    }
    if (ok) {
        completion->written = contents.entries.size() - next; // lines the log lacked
        completion->logPath = path;
    }
    return ok;
}

std::unique_ptr<MonitorJournal> MonitorJournal::Open(const intake::EntryOrigin& origin,
                                                     const std::string& fallbackLog, Completion* completion,
                                                     std::string* error) {
    // One taker per queue: an upload of it meanwhile would keep entries twice.
    std::unique_ptr<intake::QueueLock> queueLock = intake::QueueLock::Take(origin, error);
    if (!queueLock)
        return nullptr;
    intake::RemoveStaleJournalTemporaries(intake::StateFolder(), intake::JournalKind::Monitor);
    const auto path = JournalPath(origin);
    intake::OpenFailure failure;
    std::unique_ptr<intake::EntryJournal> journal = intake::EntryJournal::Open(path, error, &failure);
    if (!journal) {
        using Why = intake::OpenFailure::Why;
        // In use or unreadable: never replace it. Without a whole head it is
        // out of the way now, holding nothing this run could use.
        if (failure.why != Why::Missing && (failure.why != Why::NoHead || failure.setAside.empty()))
            return nullptr;
        if (failure.why == Why::NoHead) {
            completion->setAside = fileio::Utf8Of(failure.setAside);
            completion->noHead = true;
            completion->unusedEntries = failure.entries;
        }
        error->clear();
        journal = intake::EntryJournal::Create(path, {intake::JournalKind::Monitor, origin, intake::NowMs()},
                                               error);
        if (!journal)
            return nullptr;
        auto fresh = std::unique_ptr<MonitorJournal>(new MonitorJournal(std::move(journal)));
        fresh->m_queueLock = std::move(queueLock);
        return fresh;
    }
    const intake::JournalContents& found = journal->Opened();
    if (!CompleteLog(found, fallbackLog, completion, error))
        return nullptr;
    // Everything is in a log now: start afresh, carrying the last mark. A
    // damaged journal is kept, out of the way, for what could not be read.
    auto self = std::unique_ptr<MonitorJournal>(new MonitorJournal(std::move(journal)));
    self->m_queueLock = std::move(queueLock);
    self->m_last = found.LastMark();
    if (!found.Whole()) {
        std::filesystem::path aside;
        if (!self->m_journal->SetAside(&aside, error))
            return nullptr;
        completion->setAside = fileio::Utf8Of(aside);
        completion->unreadable = found.unreadable;
        completion->unreadableBytes = found.unreadableBytes;
        completion->missingEntries = found.missingEntries;
        completion->missingCounted = found.missingCounted;
    }
    if (!self->m_journal->Rewrite(self->m_last, {}, {}, error))
        return nullptr;
    return self;
}

bool MonitorJournal::Store(std::span<const intake::TakenEntry> entries, std::string* error) {
    return StoreInTurn(Turn(), entries, error);
}

bool MonitorJournal::StoreInTurn(std::uint64_t turn, std::span<const intake::TakenEntry> entries,
                                 std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_closed || turn != m_turn) {
        *error = "monitoring has stopped";
        return false;
    }
    if (!m_journal->Append(entries, error)) {
        m_failure = fileio::Utf8Of(m_journal->Path()) + ": " + *error;
        m_closed = true; // nothing more is acknowledged
        return false;
    }
    m_unlogged.insert(m_unlogged.end(), entries.begin(), entries.end());
    if (!entries.empty())
        m_last = entries.back().mark;
    return true;
}

std::uint64_t MonitorJournal::Turn() const {
    std::lock_guard lock(m_mutex);
    return m_turn;
}

std::uint64_t MonitorJournal::NextTurn() {
    std::lock_guard lock(m_mutex);
    return ++m_turn;
}

std::optional<std::string> MonitorJournal::StoreFailure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

std::vector<intake::TakenEntry> MonitorJournal::UnloggedEntries() const {
    std::lock_guard lock(m_mutex);
    return {m_unlogged.begin(), m_unlogged.end()};
}

void MonitorJournal::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

void MonitorJournal::Logged(std::uint32_t count, const std::string& path, std::uint64_t size) {
    std::lock_guard lock(m_mutex);
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(m_unlogged.size()));
    m_unlogged.erase(m_unlogged.begin(), m_unlogged.begin() + count);
    m_loggedInFile += count;
    std::string ignored; // a checkpoint lost only means lines compared again
    if (m_journal->Size() > kCompactAbove) {
        const std::vector<intake::TakenEntry> rest(m_unlogged.begin(), m_unlogged.end());
        if (m_journal->Rewrite(m_last, {0, size, path}, rest, &ignored)) {
            m_loggedInFile = 0;
            return;
        }
    }
    m_journal->AppendCheckpoint({m_loggedInFile, size, path}, &ignored);
}

bool MonitorJournal::Rotated(const std::string& path, std::uint64_t size, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (!m_journal->AppendCheckpoint({m_loggedInFile, size, path}, error, true)) {
        m_failure = fileio::Utf8Of(m_journal->Path()) + ": " + *error;
        m_closed = true; // nothing more is acknowledged
        return false;
    }
    return true;
}

std::size_t MonitorJournal::Unlogged() const {
    std::lock_guard lock(m_mutex);
    return m_unlogged.size();
}

bool MonitorJournal::Finish(std::string* error) {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    if (!m_unlogged.empty()) {
        m_queueLock.reset(); // nothing more is stored: another taker may start
        return true;         // the next run of this queue completes the log
    }
    bool done = true;
    if (const auto marksLock = intake::QueueLock::TakeMarks(m_journal->Head().origin, error); !marksLock)
        done = false;
    else
        done = (!m_last || m_last->sequence == 0 ||
                intake::StoredMarks::Keep(m_journal->Head().origin, *m_last, error)) &&
               m_journal->Remove(error);
    m_queueLock.reset(); // only now: the finish is whole before another taker starts
    return done;
}

} // namespace monitor
