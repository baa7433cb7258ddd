// A journal left by a crash, a power loss or damage: whatever it holds, it
// is read without a crash; opening it keeps exactly what reading found, and
// a journal read whole takes a new entry after its last whole record (a
// torn tail is gone once it is opened).
#include "EntryJournal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The journal reads only files, so every input goes through one.
const std::filesystem::path& ScratchFile() {
    static const std::filesystem::path path = [] {
        // A memory file system where there is one: syncs cost nothing there.
        char name[] = "/dev/shm/korvane-fuzz-journal-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0)
            std::snprintf(name, sizeof name, "/tmp/korvane-fuzz-journal-XXXXXX");
        if (!mkdtemp(name))
            std::abort();
        return std::filesystem::path(name) / "upload-fuzz.journal";
    }();
    static const bool removed =
        std::atexit([] { std::filesystem::remove_all(ScratchFile().parent_path()); }) == 0;
    (void)removed;
    return path;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

std::vector<std::string> Texts(const intake::JournalContents& contents) {
    std::vector<std::string> texts;
    for (const auto& entry : contents.entries)
        texts.push_back(entry.text);
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = ScratchFile();
    // Anything a crash left beside it goes first.
    for (const auto& item : std::filesystem::directory_iterator(path.parent_path()))
        std::filesystem::remove(item.path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    const auto read = intake::EntryJournal::Read(path);
    std::string error;
    intake::OpenFailure failure;
    const auto journal = intake::EntryJournal::Open(path, &error, &failure);
    Check(read.has_value() == (journal != nullptr));
    if (!journal) {
        // No whole head: moved aside, never deleted.
        Check(failure.why == intake::OpenFailure::Why::NoHead);
        Check(!std::filesystem::exists(path) && std::filesystem::file_size(failure.setAside) == size);
        return 0;
    }
    const auto& opened = journal->Opened();
    Check(Texts(opened) == Texts(*read) && opened.unreadable == read->unreadable);
    Check(opened.trusted <= opened.entries.size() && opened.wholeBytes <= size);
    if (!opened.Whole()) {
        Check(std::filesystem::file_size(path) == size); // damaged: left as it is
        return 0;
    }
    Check(opened.trusted == opened.entries.size());
    const intake::TakenEntry added{{1, 2}, 3, "added"};
    Check(journal->Append(std::vector<intake::TakenEntry>{added}, &error));
    const auto again = intake::EntryJournal::Read(path);
    Check(again && again->Whole() && again->entries.size() == opened.entries.size() + 1);
    Check(again->entries.back().text == "added" && again->LastMark() == added.mark);
    return 0;
}
