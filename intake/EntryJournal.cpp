#include "EntryJournal.h"

#include "FileCalls.h"
#include "FileWrite.h"

#include <algorithm>
#include <array>
#include <cerrno>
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

std::uint32_t Crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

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

// Reads the whole records of `bytes`; false when the first is no head.
bool Parse(std::string_view bytes, JournalContents& contents) {
    std::size_t at = 0;
    bool sawHead = false;
    while (bytes.size() - at >= 8) {
        Cursor frame(bytes.substr(at, 8));
        const auto length = static_cast<std::uint32_t>(frame.Number(4));
        const auto crc = static_cast<std::uint32_t>(frame.Number(4));
        if (length == 0 || length > kMaxBody || bytes.size() - at - 8 < length)
            break;
        const std::string_view body = bytes.substr(at + 8, length);
        if (Crc32(body) != crc)
            break;
        Cursor c(body.substr(1));
        const auto kind = static_cast<std::uint8_t>(body[0]);
        if (!sawHead && kind != HEAD)
            return false;
        switch (kind) {
        case HEAD:
            contents.head.kind = static_cast<JournalKind>(c.Number(1));
            contents.head.createdMs = static_cast<std::int64_t>(c.Number(8));
            contents.head.origin.queue = static_cast<int>(c.Number(2));
            contents.head.origin.plc = c.Text();
            sawHead = true;
            break;
        case ENTRY: {
            TakenEntry entry;
            entry.mark.instance = c.Number(8);
            entry.mark.sequence = static_cast<std::uint32_t>(c.Number(4));
            entry.takenAtMs = static_cast<std::int64_t>(c.Number(8));
            entry.text = c.Text();
            contents.entries.push_back(std::move(entry));
            break;
        }
        case CHECKPOINT: {
            LogCheckpoint checkpoint;
            checkpoint.entries = static_cast<std::uint32_t>(c.Number(4));
            checkpoint.size = c.Number(8);
            checkpoint.path = c.Text();
            contents.checkpoint = std::move(checkpoint);
            break;
        }
        case CARRIED: {
            EntryMark mark;
            mark.instance = c.Number(8);
            mark.sequence = static_cast<std::uint32_t>(c.Number(4));
            contents.carried = mark;
            break;
        }
        case EXPORTING: {
            ExportNote note;
            note.existed = c.Number(1) != 0;
            note.device = c.Number(8);
            note.inode = c.Number(8);
            note.size = c.Number(8);
            note.modifiedNs = static_cast<std::int64_t>(c.Number(8));
            note.path = c.Text();
            if (note.path.empty())
                contents.exporting.reset();
            else
                contents.exporting = std::move(note);
            break;
        }
        default:
            return sawHead; // a kind this build does not know: keep what came before
        }
        if (!c.Ok())
            break;
        at += 8 + length;
        contents.wholeBytes = at;
    }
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

bool SyncFolderOf(const std::filesystem::path& path) {
    return fileio::SyncFolder(path.parent_path()) == 0;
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
    if (!entries.empty())
        return entries.back().mark;
    return carried;
}

EntryJournal::EntryJournal(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

EntryJournal::~EntryJournal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<EntryJournal> EntryJournal::Create(const std::filesystem::path& path, const JournalHead& head,
                                                   std::string* error) {
    const int fd = OpenLocked(path, fileio::kCreate | fileio::kExclusive, error);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<EntryJournal> journal(new EntryJournal(path, fd));
    journal->m_opened.head = head;
    if (!journal->WriteRecords(HeadRecord(head), true, error) || !SyncFolderOf(path)) {
        if (error->empty())
            *error = "the state folder cannot be synced";
        (void)fileio::RemoveFile(path);
        return nullptr;
    }
    return journal;
}

std::unique_ptr<EntryJournal> EntryJournal::Open(const std::filesystem::path& path, std::string* error) {
    const int fd = OpenLocked(path, 0, error);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<EntryJournal> journal(new EntryJournal(path, fd));
    std::string bytes;
    if (!ReadAll(fd, bytes, error))
        return nullptr;
    if (!Parse(bytes, journal->m_opened)) {
        *error = "not a Korvane journal";
        return nullptr;
    }
    // A record torn by a crash or a full disk: cut it, it was never acknowledged.
    if (journal->m_opened.wholeBytes < bytes.size()) {
        if (const int failed = fileio::TruncateAt(fd, journal->m_opened.wholeBytes); failed != 0) {
            *error = ErrorText(failed);
            return nullptr;
        }
    }
    journal->m_size = journal->m_opened.wholeBytes;
    journal->m_entryCount = static_cast<std::uint32_t>(journal->m_opened.entries.size());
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
            *error = "not a Korvane journal";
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
    std::filesystem::path temporary = m_path;
    temporary += ".new";
    (void)fileio::RemoveFile(temporary);
    const int fd = OpenLocked(temporary, fileio::kCreate | fileio::kExclusive, error);
    if (fd < 0)
        return false;
    std::string bytes = HeadRecord(m_opened.head);
    if (carried)
        AddCarriedRecord(bytes, *carried);
    AddCheckpointRecord(bytes, checkpoint);
    for (const TakenEntry& entry : entries)
        AddEntryRecord(bytes, entry);
    bool ok = WriteAll(fd, bytes, error);
    if (const int failed = ok ? fileio::SyncData(fd) : 0; failed != 0) {
        *error = ErrorText(failed);
        ok = false;
    }
    if (const int failed = ok ? fileio::RenameOverOpen(temporary, m_path, m_fd) : 0; failed != 0) {
        *error = ErrorText(failed);
        ok = false;
    }
    if (!ok) {
        ::close(fd);
        (void)fileio::RemoveFile(temporary);
        return false;
    }
    SyncFolderOf(m_path);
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
    SyncFolderOf(m_path);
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
        const std::string name = item.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && item.path().extension() == ".journal")
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace intake
