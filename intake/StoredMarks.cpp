#include "StoredMarks.h"

#include "AtomicFile.h"
#include "Crc32.h"
#include "EntryJournal.h"
#include "FileCalls.h"
#include "FileWrite.h"
#include "QueueLock.h"
#include "StateFolder.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace intake {

namespace {

// The file: this first line, one line "instance sequence" per PLC instance
// met (the latest last), and "crc32 " with the CRC-32 of all that before it,
// in eight hexadecimal digits.
constexpr std::string_view kFirstLine = "Korvane stored marks 2\n";
constexpr std::size_t kLargest = 64 * 1024;

std::filesystem::path MarkFile(const EntryOrigin& origin) {
    return StateFolder() / ("stored-" + OriginFileName(origin));
}

enum class FileState { Missing, Good, Unchecked, Damaged };

// One "instance sequence" line, decimal numbers without signs or blanks around.
bool ParseMark(std::string_view line, EntryMark* mark) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == line.size())
        return false;
    std::uint64_t numbers[2] = {0, 0};
    const std::string_view parts[2] = {line.substr(0, space), line.substr(space + 1)};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].size() > 20)
            return false;
        for (char c : parts[i]) {
            if (c < '0' || c > '9')
                return false;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            if (numbers[i] > (UINT64_MAX - digit) / 10)
                return false;
            numbers[i] = numbers[i] * 10 + digit;
        }
    }
    if (numbers[1] > UINT32_MAX)
        return false;
    *mark = {numbers[0], static_cast<std::uint32_t>(numbers[1])};
    return true;
}

FileState ReadMarkFile(const EntryOrigin& origin, std::vector<EntryMark>* marks) {
    marks->clear();
    std::string text;
    switch (fileio::ReadRegularFile(fileio::Utf8Of(MarkFile(origin)), kLargest + 1, &text)) {
    case fileio::ReadResult::Missing:
        return errno == ENOENT ? FileState::Missing : FileState::Damaged;
    case fileio::ReadResult::NotARegularFile:
        return FileState::Damaged;
    case fileio::ReadResult::Read:
        break;
    }
    if (!text.starts_with(kFirstLine))
        return text.size() <= kLargest && text.find_first_not_of("0123456789 \n") == std::string::npos
                   ? FileState::Unchecked
                   : FileState::Damaged;
    const auto sumAt = text.rfind("crc32 ");
    if (sumAt == std::string::npos || sumAt == 0 || text[sumAt - 1] != '\n' || text.size() - sumAt != 15 ||
        text.back() != '\n')
        return FileState::Damaged;
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08" PRIx32, Crc32(std::string_view(text).substr(0, sumAt)));
    if (text.compare(sumAt + 6, 8, expected) != 0)
        return FileState::Damaged;
    std::string_view lines = std::string_view(text).substr(kFirstLine.size(), sumAt - kFirstLine.size());
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        EntryMark mark;
        if (!ParseMark(lines.substr(0, end), &mark)) {
            marks->clear();
            return FileState::Damaged;
        }
        marks->push_back(mark);
        lines.remove_prefix(end + 1);
    }
    return FileState::Good;
}

// A PLC restart makes a new instance; older ones matter only while journals
// of theirs may wait, so a few are enough.
constexpr std::size_t kInstancesKept = 16;

} // namespace

std::string OriginFileName(const EntryOrigin& origin) {
    std::string name;
    for (char c : origin.plc)
        name.push_back(c == ':' || c == '/' ? '_' : c);
    return name + "-q" + std::to_string(origin.queue);
}

StoredMarks StoredMarks::Load(const EntryOrigin& origin) {
    StoredMarks marks;
    std::error_code ec;
    if (!std::filesystem::is_directory(StateFolder(), ec))
        return marks; // nothing kept yet (and an in-memory taker makes no folder)
    std::string error;
    // Without the lock (a lock file that cannot be made) they are read all the same.
    const auto lock = QueueLock::TakeMarks(origin, &error);
    std::vector<EntryMark> kept;
    if (ReadMarkFile(origin, &kept) == FileState::Good)
        for (const EntryMark& mark : kept)
            marks.Add(mark);
    for (JournalKind kind : {JournalKind::Upload, JournalKind::Monitor}) {
        for (const auto& file : JournalFiles(StateFolder(), kind)) {
            const auto contents = EntryJournal::Read(file);
            if (!contents || !(contents->head.origin == origin))
                continue;
            if (contents->carried)
                marks.Add(*contents->carried);
            // Entries after damage are not relied on: it may hide some below them.
            for (std::size_t i = 0; i < contents->trusted; ++i)
                marks.Add(contents->entries[i].mark);
        }
    }
    return marks;
}

std::optional<std::string> StoredMarks::Check(const EntryOrigin& origin) {
    std::vector<EntryMark> ignored;
    switch (ReadMarkFile(origin, &ignored)) {
    case FileState::Missing:
    case FileState::Good:
        return std::nullopt;
    case FileState::Unchecked:
        return fileio::Utf8Of(MarkFile(origin)) + " was written by an older Korvane without a checksum";
    case FileState::Damaged:
        break;
    }
    return fileio::Utf8Of(MarkFile(origin)) + " is damaged (its checksum does not hold)";
}

bool StoredMarks::Keep(const EntryOrigin& origin, const EntryMark& mark, std::string* error) {
    // Never lower a mark: an old journal recovered late keeps the newer one.
    // A file that does not check gives nothing to keep.
    std::vector<EntryMark> marks;
    if (ReadMarkFile(origin, &marks) != FileState::Good)
        marks.clear();
    EntryMark kept = mark;
    std::erase_if(marks, [&](const EntryMark& m) {
        if (m.instance != mark.instance)
            return false;
        kept.sequence = std::max(kept.sequence, m.sequence);
        return true;
    });
    marks.push_back(kept);
    if (marks.size() > kInstancesKept)
        marks.erase(marks.begin(), marks.end() - static_cast<std::ptrdiff_t>(kInstancesKept));
    std::string text(kFirstLine);
    for (const EntryMark& m : marks)
        text += std::to_string(m.instance) + " " + std::to_string(m.sequence) + "\n";
    char sum[16];
    std::snprintf(sum, sizeof sum, "crc32 %08" PRIx32 "\n", Crc32(text));
    text += sum;
    return fileio::WriteFileAtomically(MarkFile(origin), text, error);
}

bool StoredMarks::Covers(const EntryMark& mark) const {
    if (mark.sequence == 0)
        return false;
    const auto found = m_highest.find(mark.instance);
    return found != m_highest.end() && mark.sequence <= found->second;
}

void StoredMarks::Add(const EntryMark& mark) {
    if (mark.sequence == 0)
        return;
    auto& highest = m_highest[mark.instance];
    highest = std::max(highest, mark.sequence);
}

} // namespace intake
