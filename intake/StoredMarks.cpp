#include "StoredMarks.h"

#include "EntryJournal.h"
#include "FileCalls.h"
#include "FileWrite.h"
#include "StateFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace intake {

namespace {

std::filesystem::path MarkFile(const EntryOrigin& origin) {
    return StateFolder() / ("stored-" + OriginFileName(origin));
}

// One line per PLC instance met, "instance sequence", the latest last.
std::vector<EntryMark> ReadMarkFile(const EntryOrigin& origin) {
    std::vector<EntryMark> marks;
    std::ifstream in(MarkFile(origin));
    unsigned long long instance = 0;
    unsigned long sequence = 0;
    while (in >> instance >> sequence)
        marks.push_back({instance, static_cast<std::uint32_t>(sequence)});
    return marks;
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
    for (const EntryMark& mark : ReadMarkFile(origin))
        marks.Add(mark);
    for (JournalKind kind : {JournalKind::Upload, JournalKind::Monitor}) {
        for (const auto& file : JournalFiles(StateFolder(), kind)) {
            const auto contents = EntryJournal::Read(file);
            if (!contents || !(contents->head.origin == origin))
                continue;
            if (contents->carried)
                marks.Add(*contents->carried);
            for (const TakenEntry& entry : contents->entries)
                marks.Add(entry.mark);
        }
    }
    return marks;
}

bool StoredMarks::Keep(const EntryOrigin& origin, const EntryMark& mark, std::string* error) {
    const std::filesystem::path path = MarkFile(origin);
    std::filesystem::path temporary = path;
    temporary += ".new";
    const int fd = fileio::OpenFile(
        temporary, fileio::kWrite | fileio::kCreate | fileio::kTruncate | fileio::kNoFollow, 0600);
    if (fd < 0) {
        *error = std::generic_category().message(errno);
        return false;
    }
    // Never lower a mark: an old journal recovered late keeps the newer one.
    std::vector<EntryMark> marks = ReadMarkFile(origin);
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
    std::string text;
    for (const EntryMark& m : marks)
        text += std::to_string(m.instance) + " " + std::to_string(m.sequence) + "\n";
    int failed = fileio::WriteAll(fd, text);
    if (failed == 0)
        failed = fileio::SyncAll(fd);
    ::close(fd);
    if (failed == 0)
        failed = fileio::RenameOver(temporary, path);
    if (failed != 0) {
        *error = std::generic_category().message(failed);
        (void)fileio::RemoveFile(temporary);
        return false;
    }
    (void)fileio::SyncFolder(path.parent_path());
    return true;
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
