#include "EntryJournal.h"

#include "Crc32.h"
#include "DurableFile.h"
#include "EntryTaker.h"
#include "FileCalls.h"
#include "FileWrite.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace intake {

namespace {

using fileio::ErrorText;

// ---- Record layout ---------------------------------------------------------
// A record: u32 body length, u32 CRC-32 of the body, the body. A body starts
// with its kind. Numbers are little-endian.

enum RecordKind : std::uint8_t { HEAD = 1, ENTRY = 2, CHECKPOINT = 3, CARRIED = 4, EXPORTING = 5 };

constexpr std::uint32_t kMaxBody = 1 << 20;

void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutText(std::string& out, std::string_view text) {
    Put(out, text.size(), 4);
    out.append(text);
}

void Seal(std::string& out, const std::string& body) {
    Put(out, body.size(), 4);
    Put(out, Crc32(body), 4);
    out.append(body);
}

std::string HeadRecord(const JournalHead& head) {
    std::string body(1, static_cast<char>(HEAD));
    Put(body, static_cast<std::uint8_t>(head.kind), 1);
    Put(body, static_cast<std::uint64_t>(head.createdMs), 8);
    Put(body, static_cast<std::uint16_t>(head.origin.queue), 2);
    PutText(body, head.origin.plc);
    std::string out;
    Seal(out, body);
    return out;
}

void AddEntryRecord(std::string& out, const TakenEntry& entry) {
    std::string body(1, static_cast<char>(ENTRY));
    Put(body, entry.mark.instance, 8);
    Put(body, entry.mark.sequence, 4);
    Put(body, static_cast<std::uint64_t>(entry.takenAtMs), 8);
    PutText(body, entry.text);
    Seal(out, body);
}

void AddCheckpointRecord(std::string& out, const LogCheckpoint& checkpoint) {
    std::string body(1, static_cast<char>(CHECKPOINT));
    Put(body, checkpoint.entries, 4);
    Put(body, checkpoint.size, 8);
    PutText(body, checkpoint.path);
    Seal(out, body);
}

void AddCarriedRecord(std::string& out, const EntryMark& mark) {
    std::string body(1, static_cast<char>(CARRIED));
    Put(body, mark.instance, 8);
    Put(body, mark.sequence, 4);
    Seal(out, body);
}

void AddExportRecord(std::string& out, const ExportNote& note) {
    std::string body(1, static_cast<char>(EXPORTING));
    Put(body, note.existed ? 1 : 0, 1);
    Put(body, note.device, 8);
    Put(body, note.inode, 8);
    Put(body, note.size, 8);
    Put(body, static_cast<std::uint64_t>(note.modifiedNs), 8);
    PutText(body, note.path);
    Seal(out, body);
}

class Cursor {
public:
    explicit Cursor(std::string_view bytes) : m_bytes(bytes) {}
    bool Has(std::size_t n) const { return m_bytes.size() - m_at >= n; }
    std::uint64_t Number(int bytes) {
        if (!Has(static_cast<std::size_t>(bytes))) {
            m_bad = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(m_bytes[m_at + static_cast<std::size_t>(i)]);
        m_at += static_cast<std::size_t>(bytes);
        return value;
    }
    std::string Text() {
        const std::size_t n = Number(4);
        if (m_bad || !Has(n)) {
            m_bad = true;
            return {};
        }
        std::string text(m_bytes.substr(m_at, n));
        m_at += n;
        return text;
    }
    bool Ok() const { return !m_bad && m_at == m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
    bool m_bad = false;
};

// The body of a whole record at `at`: its length is within bounds and within
// the bytes, and its checksum holds. Empty when there is none.
std::string_view WholeRecordAt(std::string_view bytes, std::size_t at) {
    if (bytes.size() - at < 8)
        return {};
    Cursor frame(bytes.substr(at, 8));
    const auto length = static_cast<std::uint32_t>(frame.Number(4));
    const auto crc = static_cast<std::uint32_t>(frame.Number(4));
    if (length == 0 || length > kMaxBody || bytes.size() - at - 8 < length)
        return {};
    const std::string_view body = bytes.substr(at + 8, length);
    if (Crc32(body) != crc)
        return {};
    return body;
}

// Takes one whole record's body into `contents`; false when this build cannot
// read it (a kind it does not know, or fields that do not fit the kind). The
// record then counts for nothing.
bool ReadRecord(std::string_view body, bool first, bool damaged, JournalContents& contents) {
    Cursor c(body.substr(1));
    const auto kind = static_cast<std::uint8_t>(body[0]);
    if ((kind == HEAD) != first)
        return false; // a head comes first, and only there
    switch (kind) {
    case HEAD: {
        JournalHead head;
        head.kind = static_cast<JournalKind>(c.Number(1));
        head.createdMs = static_cast<std::int64_t>(c.Number(8));
        head.origin.queue = static_cast<int>(c.Number(2));
        head.origin.plc = c.Text();
        if (!c.Ok() || (head.kind != JournalKind::Upload && head.kind != JournalKind::Monitor))
            return false;
        contents.head = std::move(head);
        return true;
    }
    case ENTRY: {
        TakenEntry entry;
        entry.mark.instance = c.Number(8);
        entry.mark.sequence = static_cast<std::uint32_t>(c.Number(4));
        entry.takenAtMs = static_cast<std::int64_t>(c.Number(8));
        entry.text = c.Text();
        if (!c.Ok())
            return false;
        contents.entries.push_back(std::move(entry));
        if (!damaged)
            contents.trusted = contents.entries.size();
        return true;
    }
    case CHECKPOINT: {
        LogCheckpoint checkpoint;
        checkpoint.entries = static_cast<std::uint32_t>(c.Number(4));
        checkpoint.size = c.Number(8);
        checkpoint.path = c.Text();
        if (!c.Ok())
            return false;
        // Its count of entry records holds only while none was lost before
        // it: after damage, lines are compared from the last one before it.
        if (!damaged)
            contents.checkpoint = std::move(checkpoint);
        return true;
    }
    case CARRIED: {
        EntryMark mark;
        mark.instance = c.Number(8);
        mark.sequence = static_cast<std::uint32_t>(c.Number(4));
        if (!c.Ok())
            return false;
        contents.carried = mark;
        return true;
    }
    case EXPORTING: {
        ExportNote note;
        note.existed = c.Number(1) != 0;
        note.device = c.Number(8);
        note.inode = c.Number(8);
        note.size = c.Number(8);
        note.modifiedNs = static_cast<std::int64_t>(c.Number(8));
        note.path = c.Text();
        if (!c.Ok())
            return false;
        if (note.path.empty())
            contents.exporting.reset();
        else
            contents.exporting = std::move(note);
        return true;
    }
    default:
        return false;
    }
}

// Reads every whole record of `bytes`; false when the file has no whole head
// at its start (its other whole records are read all the same). What follows
// the last whole record is a torn tail; a stretch before it that holds no
// whole record, and a whole record this build cannot read, are damage.
bool Parse(std::string_view bytes, JournalContents& contents) {
    std::size_t at = 0;
    bool sawHead = false;
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t badFrom = kNone; // where a stretch without a whole record began
    std::optional<EntryMark> lastMark;
    std::uint32_t damageCounted = 0; // damage whose missing entries are counted
    const auto damage = [&](std::uint64_t length) {
        ++contents.unreadable;
        contents.unreadableBytes += length;
    };
    while (at < bytes.size()) {
        const std::string_view body = WholeRecordAt(bytes, at);
        if (body.empty()) {
            // Look for the next whole record, byte by byte.
            if (badFrom == kNone)
                badFrom = at;
            ++at;
            continue;
        }
        const bool first = at == 0;
        if (badFrom != kNone) {
            damage(at - badFrom);
            badFrom = kNone;
        }
        const std::size_t entriesBefore = contents.entries.size();
        if (ReadRecord(body, first, contents.unreadable > 0 || (!sawHead && !first), contents))
            sawHead = sawHead || first;
        else
            damage(8 + body.size());
        if (contents.entries.size() > entriesBefore) {
            // The first entry after damage: the entry numbers tell how many
            // went with it, when the last one before it is of the same PLC start.
            const EntryMark mark = contents.entries.back().mark;
            if (contents.unreadable > damageCounted) {
                if (lastMark && lastMark->instance == mark.instance && lastMark->sequence != 0 &&
                    mark.sequence > lastMark->sequence)
                    contents.missingEntries += mark.sequence - lastMark->sequence - 1;
                else
                    contents.missingCounted = false;
                damageCounted = contents.unreadable;
            }
            lastMark = mark;
        }
        at += 8 + body.size();
        contents.wholeBytes = at;
    }
    if (contents.unreadable > damageCounted)
        contents.missingCounted = false; // no entry after the last damage to count by
    return sawHead;
}

bool ReadAll(int fd, std::string& bytes, std::string* error) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = ErrorText(errno);
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view bytes, std::string* error) {
    if (const int failed = fileio::WriteAll(fd, bytes); failed != 0) {
        *error = ErrorText(failed);
        return false;
    }
    return true;
}

int OpenLocked(const std::filesystem::path& path, unsigned how, std::string* error) {
    const int fd = fileio::OpenFile(path, how | fileio::kReadWrite | fileio::kNoFollow, 0600);
    if (fd < 0) {
        *error = ErrorText(errno);
        return -1;
    }
    if (!fileio::IsRegularFile(fd)) {
        ::close(fd);
        *error = "not a regular file";
        return -1;
    }
    if (const int failed = fileio::LockExclusive(fd); failed != 0) {
        *error = failed == EWOULDBLOCK ? "in use by another Korvane process" : ErrorText(failed);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes `bytes` to a new locked file beside `path` and syncs it. The
// descriptor (locked), or -1 with `error`; `temporary` gets its name.
int WriteTemporary(const std::filesystem::path& path, const std::string& bytes,
                   std::filesystem::path* temporary, std::string* error) {
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        *temporary = fileio::TemporaryNameBeside(path);
        fd = OpenLocked(*temporary, fileio::kCreate | fileio::kExclusive, error);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return -1;
    bool ok = WriteAll(fd, bytes, error);
    // Devices that cannot sync have nothing to lose by it.
    if (const int failed = ok ? fileio::SyncData(fd) : 0; failed != 0 && failed != EINVAL) {
        *error = ErrorText(failed);
        ok = false;
    }
    if (!ok) {
        ::close(fd);
        (void)fileio::RemoveFile(*temporary);
        return -1;
    }
    return fd;
}

// Renames the file at `from` to `path` and syncs the folder; false with `error`.
bool PutInPlace(const std::filesystem::path& from, const std::filesystem::path& path, std::string* error) {
    if (const int failed = fileio::RenameDurably(from, path); failed != 0) {
        *error = ErrorText(failed);
        return false;
    }
    return true;
}

// A name beside `path` for a journal kept aside, which no listing of
// journals finds: "<name>.<time>.damaged".
std::filesystem::path AsideName(const std::filesystem::path& path) {
    std::filesystem::path aside;
    for (int n = 0;; ++n) {
        aside = path;
        aside += "." + std::to_string(NowMs()) + (n ? "-" + std::to_string(n) : "") + ".damaged";
        std::error_code ec;
        if (!std::filesystem::exists(aside, ec))
            return aside;
    }
}

bool MoveAside(const std::filesystem::path& path, std::filesystem::path* where, std::string* error) {
    const auto aside = AsideName(path);
    if (!PutInPlace(path, aside, error))
        return false;
    *where = aside;
    return true;
}

} // namespace

ExportNote ExportNote::Of(const std::string& path) {
    ExportNote note;
    note.path = path;
    const fileio::FileIdentity identity = fileio::IdentityOf(fileio::PathFromUtf8(path));
    if (identity.exists) {
        note.existed = true;
        note.device = identity.device;
        note.inode = identity.inode;
        note.size = identity.size;
        note.modifiedNs = identity.modifiedNs;
    }
    return note;
}

bool ExportNote::TargetChanged() const {
    const ExportNote now = Of(path);
    return now.existed != existed || now.device != device || now.inode != inode || now.size != size ||
           now.modifiedNs != modifiedNs;
}

std::optional<EntryMark> JournalContents::LastMark() const {
    if (trusted > 0)
        return entries[trusted - 1].mark;
    return carried;
}

EntryJournal::EntryJournal(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

EntryJournal::~EntryJournal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<EntryJournal> EntryJournal::Create(const std::filesystem::path& path, const JournalHead& head,
                                                   std::string* error) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        *error = ErrorText(EEXIST);
        return nullptr;
    }
    const std::string bytes = HeadRecord(head);
    std::filesystem::path temporary;
    const int fd = WriteTemporary(path, bytes, &temporary, error);
    if (fd < 0)
        return nullptr;
    // Locked before it has its name: no other process takes it for abandoned.
    if (!PutInPlace(temporary, path, error)) {
        ::close(fd);
        // Renamed, but the folder could not be synced: it may not last, so it goes.
        (void)fileio::RemoveFile(fileio::IdentityOf(temporary).exists ? temporary : path);
        return nullptr;
    }
    std::unique_ptr<EntryJournal> journal(new EntryJournal(path, fd));
    journal->m_opened.head = head;
    journal->m_size = bytes.size();
    return journal;
}

std::unique_ptr<EntryJournal> EntryJournal::Open(const std::filesystem::path& path, std::string* error,
                                                 OpenFailure* failure) {
    OpenFailure ignored;
    if (!failure)
        failure = &ignored;
    const int fd = OpenLocked(path, 0, error);
    if (fd < 0) {
        failure->why = errno == ENOENT                              ? OpenFailure::Why::Missing
                       : error->find("in use") != std::string::npos ? OpenFailure::Why::InUse
                                                                    : OpenFailure::Why::Other;
        return nullptr;
    }
    std::unique_ptr<EntryJournal> journal(new EntryJournal(path, fd));
    std::string bytes;
    if (!ReadAll(fd, bytes, error))
        return nullptr;
    if (!Parse(bytes, journal->m_opened)) {
        // Nothing in it can be taken for a journal; out of the way, so that
        // the queue goes on (moved, not deleted: it may hold records all the same).
        failure->why = OpenFailure::Why::NoHead;
        failure->entries = journal->m_opened.entries.size();
        if (!MoveAside(path, &failure->setAside, error))
            *error = "holds no whole journal head and cannot be moved aside: " + *error;
        else
            *error = "holds no whole journal head; moved aside to " + fileio::Utf8Of(failure->setAside);
        return nullptr;
    }
    // A record torn by a crash or a full disk: cut it, it was never
    // acknowledged. A damaged journal stays as it is: it is kept aside.
    const JournalContents& found = journal->m_opened;
    if (found.Whole() && found.wholeBytes < bytes.size()) {
        if (const int failed = fileio::TruncateAt(fd, found.wholeBytes); failed != 0) {
            *error = ErrorText(failed);
            return nullptr;
        }
    }
    journal->m_size = found.Whole() ? found.wholeBytes : bytes.size();
    journal->m_entryCount = static_cast<std::uint32_t>(found.entries.size());
    (void)fileio::SeekTo(fd, journal->m_size);
    return journal;
}

std::optional<JournalContents> EntryJournal::Read(const std::filesystem::path& path, std::string* error) {
    const int fd = fileio::OpenFile(path, fileio::kRead | fileio::kNoFollow);
    if (fd < 0) {
        if (error)
            *error = ErrorText(errno);
        return std::nullopt;
    }
    std::string bytes;
    const bool regular = fileio::IsRegularFile(fd);
    const bool read = regular && ReadAll(fd, bytes, error);
    ::close(fd);
    if (!regular && error)
        *error = "not a regular file";
    JournalContents contents;
    if (!read)
        return std::nullopt;
    if (!Parse(bytes, contents)) {
        if (error)
            *error = "holds no whole journal head";
        return std::nullopt;
    }
    return contents;
}

bool EntryJournal::WriteRecords(const std::string& bytes, bool sync, std::string* error) {
    if (m_fd < 0) {
        *error = "the journal is closed";
        return false;
    }
    bool ok = WriteAll(m_fd, bytes, error);
    // Devices that cannot sync have nothing to lose by it.
    if (ok && sync) {
        if (const int failed = fileio::SyncData(m_fd); failed != 0 && failed != EINVAL) {
            *error = ErrorText(failed);
            ok = false;
        }
    }
    if (!ok) {
        // Back to the last whole record, so a later append is not read as torn.
        (void)fileio::TruncateAt(m_fd, m_size);
        return false;
    }
    m_size += bytes.size();
    return true;
}

bool EntryJournal::Append(std::span<const TakenEntry> entries, std::string* error) {
    std::string bytes;
    for (const TakenEntry& entry : entries)
        AddEntryRecord(bytes, entry);
    if (!WriteRecords(bytes, true, error))
        return false;
    m_entryCount += static_cast<std::uint32_t>(entries.size());
    return true;
}

bool EntryJournal::AppendCheckpoint(const LogCheckpoint& checkpoint, std::string* error, bool sync) {
    std::string bytes;
    AddCheckpointRecord(bytes, checkpoint);
    return WriteRecords(bytes, sync, error);
}

bool EntryJournal::AppendExportNote(const ExportNote& note, std::string* error) {
    std::string bytes;
    AddExportRecord(bytes, note);
    return WriteRecords(bytes, true, error);
}

bool EntryJournal::Rewrite(const std::optional<EntryMark>& carried, const LogCheckpoint& checkpoint,
                           std::span<const TakenEntry> entries, std::string* error) {
    std::string bytes = HeadRecord(m_opened.head);
    if (carried)
        AddCarriedRecord(bytes, *carried);
    AddCheckpointRecord(bytes, checkpoint);
    for (const TakenEntry& entry : entries)
        AddEntryRecord(bytes, entry);
    std::filesystem::path temporary;
    const int fd = WriteTemporary(m_path, bytes, &temporary, error);
    if (fd < 0)
        return false;
    // The journal's own descriptor is open on m_path (closed first where the
    // system cannot replace an open file).
    if (const int failed = fileio::RenameDurablyOverOpen(temporary, m_path, m_fd); failed != 0) {
        *error = ErrorText(failed);
        ::close(fd);
        (void)fileio::RemoveFile(temporary);
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_size = bytes.size();
    m_entryCount = static_cast<std::uint32_t>(entries.size());
    return true;
}

bool EntryJournal::Remove(std::string* error) {
    if (const int failed = fileio::RemoveFile(m_path); failed != 0 && failed != ENOENT) {
        *error = ErrorText(failed);
        return false;
    }
    (void)fileio::SyncFolder(m_path.parent_path());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    return true;
}

bool EntryJournal::SetAside(std::filesystem::path* where, std::string* error) {
    if (!MoveAside(m_path, where, error))
        return false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    return true;
}

std::vector<std::filesystem::path> JournalFiles(const std::filesystem::path& folder, JournalKind kind) {
    const std::string prefix = kind == JournalKind::Upload ? "upload-" : "monitor-";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = fileio::Utf8Of(item.path().filename());
        if (name.rfind(prefix, 0) == 0 && item.path().extension() == ".journal")
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void RemoveStaleJournalTemporaries(const std::filesystem::path& folder, JournalKind kind) {
    const std::string prefix = kind == JournalKind::Upload ? ".upload-" : ".monitor-";
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = fileio::Utf8Of(item.path().filename());
        if (name.rfind(prefix, 0) != 0 || !name.ends_with(".tmp"))
            continue;
        // One being written is locked by its writer (and young: it may be
        // between its creation and its lock).
        const auto written = std::filesystem::last_write_time(item.path(), ec);
        if (ec || std::filesystem::file_time_type::clock::now() - written < std::chrono::minutes(1))
            continue;
        const int fd = fileio::OpenFile(item.path(), fileio::kRead | fileio::kNoFollow);
        if (fd < 0)
            continue;
        if (fileio::LockExclusive(fd) == 0)
            (void)fileio::RemoveFile(item.path());
        ::close(fd);
    }
}

} // namespace intake
