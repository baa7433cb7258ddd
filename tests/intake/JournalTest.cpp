// The journal keeps whole records only, whatever a crash or a full disk
// leaves at its end; stored marks tell an entry stored by an earlier run.
#include "Crc32.h"
#include "EntryJournal.h"
#include "EntryTaker.h"
#include "StateFolder.h"
#include "StoredMarks.h"
#include "UploadJournal.h"

#include "FakeTarvo.h"
#include "PlcLink.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using intake::EntryJournal;
using intake::EntryMark;
using intake::TakenEntry;

class StateTest : public testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (temp / "state").c_str(), 1); }
    testsupport::TempDir temp;
    const intake::EntryOrigin origin{"10.0.0.5:50000", 3};
};

std::vector<TakenEntry> Entries(std::uint32_t from, std::uint32_t to, std::uint64_t instance = 7) {
    std::vector<TakenEntry> entries;
    for (std::uint32_t n = from; n <= to; ++n)
        entries.push_back({{instance, n}, 1000 + n, "entry " + std::to_string(n)});
    return entries;
}

std::vector<std::string> Texts(const std::vector<TakenEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& e : entries)
        texts.push_back(e.text);
    return texts;
}

TEST_F(StateTest, StateFolderIsTheUsersAloneAndJournalsReadBackWhole) {
    std::string error;
    ASSERT_TRUE(intake::EnsureStateFolder(&error)) << error;
    EXPECT_EQ(intake::StateFolder(), temp / "state" / "Korvane");
    EXPECT_EQ(std::filesystem::status(intake::StateFolder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    const auto path = intake::StateFolder() / "upload-x.journal";
    auto journal = EntryJournal::Create(path, {intake::JournalKind::Upload, origin, 5}, &error);
    ASSERT_TRUE(journal) << error;
    ASSERT_TRUE(journal->Append(Entries(1, 3), &error));
    ASSERT_TRUE(journal->Append(std::vector<TakenEntry>{{{7, 4}, 9, std::string("\0bytes\r\n\"as sent", 16)}},
                                &error));
    const auto read = EntryJournal::Read(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->head.origin, origin);
    EXPECT_EQ(read->head.createdMs, 5);
    ASSERT_EQ(read->entries.size(), 4u);
    EXPECT_EQ(read->entries[3].text, std::string("\0bytes\r\n\"as sent", 16));
    EXPECT_EQ(read->LastMark(), (EntryMark{7, 4}));

    // Held by this process: another cannot take it over.
    EXPECT_FALSE(EntryJournal::Open(path, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// A record as the journal frames it: length, CRC-32, body.
std::string Framed(const std::string& body) {
    std::string out;
    for (std::uint32_t v : {static_cast<std::uint32_t>(body.size()), intake::Crc32(body)})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    return out + body;
}

// What a crash or damage leaves, and exactly what survives it. A torn tail
// (nothing whole after it) is cut when the journal is opened; a bad stretch
// with whole records after it is damage: they are read, the file stays as it
// is, and only the entries before it back a mark.
TEST_F(StateTest, EachDamageKeepsExactlyTheWholeRecords) {
    // Where records 1, 2 and 3 begin, and where the file ends.
    using Starts = std::array<std::size_t, 4>;
    struct Damage {
        const char* name;
        std::function<void(std::string&, const Starts&)> apply;
        std::vector<std::string> survive;
        std::uint32_t unreadable;                 // damaged stretches or records found
        std::optional<EntryMark> mark;            // what a kept mark may rely on
        std::optional<std::uint64_t> missing = 0; // entries lost by their numbers; none: not countable
    };
    const auto all = Texts(Entries(1, 3));
    const std::vector<Damage> damages = {
        {"half the last record",
         [](std::string& b, const Starts&) { b.resize(b.size() - 5); },
         {"entry 1", "entry 2"},
         0,
         EntryMark{7, 2}},
        {"a length beyond the end",
         [](std::string& b, const Starts&) { b += std::string("\xff\x00\x00\x00\x01\x02", 6); }, all, 0,
         EntryMark{7, 3}},
        {"a flipped byte in the last record",
         [](std::string& b, const Starts&) { b[b.size() - 3] ^= 0x20; },
         {"entry 1", "entry 2"},
         0,
         EntryMark{7, 2}},
        {"zeros from a crash", [](std::string& b, const Starts&) { b += std::string(64, '\0'); }, all, 0,
         EntryMark{7, 3}},
        {"a flipped byte in the middle record",
         [](std::string& b, const Starts& at) { b[at[1] + 20] ^= 0x01; },
         {"entry 1", "entry 3"},
         1,
         EntryMark{7, 1},
         1},
        {"the middle record zeroed",
         [](std::string& b, const Starts& at) { std::fill(b.begin() + at[1], b.begin() + at[2], '\0'); },
         {"entry 1", "entry 3"},
         1,
         EntryMark{7, 1},
         1},
        {"a huge length in the first record",
         [](std::string& b, const Starts& at) { b.replace(at[0], 4, std::string("\x00\xff\xff\x7f", 4)); },
         {"entry 2", "entry 3"},
         1,
         std::nullopt,
         std::nullopt},
        {"a record of a kind this build does not know",
         [](std::string& b, const Starts& at) { b.insert(at[2], Framed(std::string("\x63later", 6))); }, all,
         1, EntryMark{7, 2}},
        {"an entry record whose text runs past its body",
         [](std::string& b, const Starts& at) {
             std::string body(1, '\x02');
             body += std::string(20, '\x01') + std::string("\x40\x00\x00\x00short", 9);
             b.insert(at[1], Framed(body));
         },
         all, 1, EntryMark{7, 1}},
    };
    std::string error;
    ASSERT_TRUE(intake::EnsureStateFolder(&error));
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const auto path = temp / (std::string(damage.name) + ".journal");
        Starts starts{};
        {
            auto journal = EntryJournal::Create(path, {intake::JournalKind::Upload, origin, 1}, &error);
            ASSERT_TRUE(journal) << error;
            for (std::uint32_t n = 1; n <= 3; ++n) {
                starts[n - 1] = std::filesystem::file_size(path);
                ASSERT_TRUE(journal->Append(Entries(n, n), &error));
            }
            starts[3] = std::filesystem::file_size(path);
        }
        std::string bytes = testsupport::ReadFile(path);
        damage.apply(bytes, starts);
        testsupport::WriteFile(path, bytes);
        auto journal = EntryJournal::Open(path, &error);
        ASSERT_TRUE(journal) << error;
        const auto& opened = journal->Opened();
        EXPECT_EQ(Texts(opened.entries), damage.survive);
        EXPECT_EQ(opened.unreadable, damage.unreadable);
        EXPECT_EQ(opened.LastMark(), damage.mark);
        EXPECT_EQ(opened.missingCounted ? std::optional(opened.missingEntries) : std::nullopt,
                  damage.missing);
        if (damage.unreadable > 0) {
            EXPECT_EQ(testsupport::ReadFile(path), bytes) << "a damaged journal is left as it is";
            continue;
        }
        // The tail is cut at once: appending after it gives a journal that reads back whole.
        EXPECT_EQ(std::filesystem::file_size(path), opened.wholeBytes);
        ASSERT_TRUE(journal->Append(Entries(9, 9), &error));
        const auto again = EntryJournal::Read(path);
        ASSERT_TRUE(again);
        auto expected = damage.survive;
        expected.push_back("entry 9");
        EXPECT_EQ(Texts(again->entries), expected);
        EXPECT_EQ(again->unreadable, 0u);
    }
}

// A journal appears under its name only with its head whole; a file without
// one (left by an older build killed as it created it, or torn by a power
// loss) holds nothing usable: opening moves it aside, never refuses for ever.
TEST_F(StateTest, AFileWithoutAWholeHeadIsMovedAside) {
    std::string error;
    ASSERT_TRUE(intake::EnsureStateFolder(&error));
    const auto path = intake::StateFolder() / "upload-head.journal";
    std::string whole;
    {
        auto journal = EntryJournal::Create(path, {intake::JournalKind::Upload, origin, 1}, &error);
        ASSERT_TRUE(journal) << error;
        whole = testsupport::ReadFile(path);
        ASSERT_TRUE(journal->Append(Entries(1, 2), &error));
    }
    const std::string withEntries = testsupport::ReadFile(path);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
    };
    for (const Case& c :
         {Case{"empty", "", 0}, Case{"a torn head", whole.substr(0, whole.size() - 3), 0},
          Case{"a damaged head before entries", std::string(8, '\x11') + withEntries.substr(8), 2}}) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(path, c.bytes);
        intake::OpenFailure failure;
        EXPECT_FALSE(EntryJournal::Open(path, &error, &failure));
        EXPECT_EQ(failure.why, intake::OpenFailure::Why::NoHead);
        EXPECT_EQ(failure.entries, c.entries);
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_TRUE(std::filesystem::exists(failure.setAside)) << error;
        EXPECT_EQ(testsupport::ReadFile(failure.setAside), c.bytes) << "moved, never deleted";
        EXPECT_TRUE(intake::JournalFiles(intake::StateFolder(), intake::JournalKind::Upload).empty());
        // The name is free again for a whole journal.
        EXPECT_TRUE(EntryJournal::Create(path, {intake::JournalKind::Upload, origin, 2}, &error)) << error;
        std::filesystem::remove(path);
    }
    // A head never shows half written: Create leaves no file but whole ones.
    for (const auto& item : std::filesystem::directory_iterator(intake::StateFolder()))
        EXPECT_FALSE(item.path().filename().string().ends_with(".tmp")) << item.path();

    // The listing of interrupted uploads moves such a file aside too, and
    // clears what a crash left of a head or a rewrite being written (once
    // it is old enough that no writer can still be before its lock).
    testsupport::WriteFile(path, "");
    const auto stale = intake::StateFolder() / ".upload-old.journal.abcdefgh.tmp";
    const auto fresh = intake::StateFolder() / ".upload-new.journal.abcdefgh.tmp";
    testsupport::WriteFile(stale, whole);
    testsupport::WriteFile(fresh, whole);
    std::filesystem::last_write_time(stale,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
    std::vector<intake::HeadlessJournal> headless;
    EXPECT_TRUE(intake::WaitingUploads(&headless).empty());
    ASSERT_EQ(headless.size(), 1u);
    EXPECT_EQ(headless[0].path, path);
    EXPECT_TRUE(std::filesystem::exists(headless[0].setAside));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

// A write the disk refuses counts for nothing and leaves no part behind.
TEST_F(StateTest, AFailedAppendLeavesTheJournalAsItWas) {
    std::string error;
    ASSERT_TRUE(intake::EnsureStateFolder(&error));
    const auto path = temp / "full.journal";
    auto journal = EntryJournal::Create(path, {intake::JournalKind::Upload, origin, 1}, &error);
    ASSERT_TRUE(journal->Append(Entries(1, 1), &error));
    const auto before = std::filesystem::file_size(path);
    // A file size limit stands in for a full disk (root ignores permissions).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = before + 10;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool appended = journal->Append(Entries(2, 2), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(appended);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::filesystem::file_size(path), before);
    ASSERT_TRUE(journal->Append(Entries(3, 3), &error)) << error;
    EXPECT_EQ(Texts(EntryJournal::Read(path)->entries), (std::vector<std::string>{"entry 1", "entry 3"}));
}

TEST_F(StateTest, MarksCoverWhatAnyJournalOrTheKeptMarkHolds) {
    std::string error;
    auto upload = intake::UploadJournal::Begin(origin, &error);
    ASSERT_TRUE(upload) << error;
    ASSERT_TRUE(upload->Store(Entries(1, 5), &error));
    auto other = intake::UploadJournal::Begin({"10.0.0.6:50000", 3}, &error);
    ASSERT_TRUE(other->Store(Entries(1, 9), &error));

    auto marks = intake::StoredMarks::Load(origin);
    EXPECT_TRUE(marks.Covers({7, 5}));
    EXPECT_FALSE(marks.Covers({7, 6}));
    EXPECT_FALSE(marks.Covers({8, 1})) << "another instance: the PLC restarted";
    EXPECT_FALSE(marks.Covers({0, 0})) << "an entry without a number is never taken for stored";

    // Once exported, the journal goes and the mark stays.
    ASSERT_TRUE(upload->Finish(&error)) << error;
    EXPECT_TRUE(intake::StoredMarks::Load(origin).Covers({7, 5}));
    // An older mark kept later never lowers it.
    ASSERT_TRUE(intake::StoredMarks::Keep(origin, {7, 2}, &error));
    EXPECT_TRUE(intake::StoredMarks::Load(origin).Covers({7, 5}));
}

// The marks file carries a checksum: one number raised by hand or by damage
// would have entries acknowledged that were never stored, so a file that
// does not check is not used (an entry may then be stored twice, never lost).
TEST_F(StateTest, AMarksFileThatDoesNotCheckIsNotUsed) {
    std::string error;
    ASSERT_TRUE(intake::EnsureStateFolder(&error));
    const auto file = intake::StateFolder() / ("stored-" + intake::OriginFileName(origin));
    ASSERT_TRUE(intake::StoredMarks::Keep(origin, {7, 5}, &error)) << error;
    ASSERT_TRUE(intake::StoredMarks::Keep(origin, {8, 2}, &error)) << error;
    const std::string good = testsupport::ReadFile(file);
    EXPECT_TRUE(intake::StoredMarks::Load(origin).Covers({7, 5}));
    EXPECT_FALSE(intake::StoredMarks::Check(origin));

    struct Case {
        const char* name;
        std::string bytes;
        const char* said;
    };
    std::string raised = good;
    raised.replace(raised.find("7 5"), 3, "7 3005");
    for (const Case& c :
         {Case{"a number raised", raised, "damaged"},
          Case{"cut short", good.substr(0, good.size() - 4), "damaged"},
          Case{"written by an older build", "7 5\n8 2\n", "older"}, Case{"empty", "", "older"}}) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(file, c.bytes);
        const auto marks = intake::StoredMarks::Load(origin);
        EXPECT_FALSE(marks.Covers({7, 1}));
        EXPECT_FALSE(marks.Covers({8, 1}));
        const auto why = intake::StoredMarks::Check(origin);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.said), std::string::npos) << *why;
        // The next mark kept starts a good file, keeping nothing of the bad one.
        ASSERT_TRUE(intake::StoredMarks::Keep(origin, {7, 2}, &error)) << error;
        EXPECT_FALSE(intake::StoredMarks::Check(origin));
        EXPECT_TRUE(intake::StoredMarks::Load(origin).Covers({7, 2}));
        EXPECT_FALSE(intake::StoredMarks::Load(origin).Covers({7, 3}));
        EXPECT_FALSE(intake::StoredMarks::Load(origin).Covers({8, 1}));
    }
}

TEST_F(StateTest, WaitingUploadsAreThoseNoProcessHoldsOldestFirst) {
    std::string error;
    auto first = intake::UploadJournal::Begin(origin, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->Store(Entries(1, 2), &error));
    // One taker per queue: a second upload waits for the transfer to end.
    EXPECT_FALSE(intake::UploadJournal::Begin(origin, &error));
    EXPECT_NE(error.find("another Korvane"), std::string::npos) << error;
    first->Close();
    auto held = intake::UploadJournal::Begin(origin, &error);
    ASSERT_TRUE(held) << error;
    ASSERT_TRUE(held->Store(Entries(3, 3), &error));
    held->Close();
    auto empty = intake::UploadJournal::Begin(origin, &error);
    ASSERT_TRUE(empty) << error;
    const auto firstPath = first->Path();
    const auto emptyPath = empty->Path();
    first.reset(); // as if its process had died
    empty.reset();

    const auto waiting = intake::WaitingUploads();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].path, firstPath);
    EXPECT_EQ(Texts(waiting[0].contents.entries), (std::vector<std::string>{"entry 1", "entry 2"}));
    EXPECT_FALSE(std::filesystem::exists(emptyPath)) << "a journal that never held an entry is cleared";

    auto resumed = intake::UploadJournal::Resume(firstPath, &error);
    ASSERT_TRUE(resumed) << error;
    EXPECT_EQ(resumed->Resumed().size(), 2u);
    EXPECT_TRUE(intake::WaitingUploads().empty()) << "taken over by this process";
}

// A process that dies once the export's file is written, before its journal
// goes, must not have the entries offered (and exported) again.
TEST_F(StateTest, AnExportThatReachedItsFileIsNotOfferedAgain) {
    struct Case {
        const char* name;
        bool fileWritten;
        bool cancelled;
        bool offered;
    };
    for (const Case c : {Case{"written, then killed", true, false, false},
                         Case{"killed before the file", false, false, true},
                         Case{"export failed, then killed", false, true, true}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto target = temp / "out.csv";
        testsupport::WriteFile(target, "an older export\r\n");
        auto journal = intake::UploadJournal::Begin(origin, &error);
        ASSERT_TRUE(journal->Store(Entries(1, 2), &error));
        journal->Close();
        ASSERT_TRUE(journal->BeginExport(target.string(), &error)) << error;
        if (c.fileWritten) {
            testsupport::WriteFile(temp / "new.csv", "entries\r\n");
            std::filesystem::rename(temp / "new.csv", target);
        }
        if (c.cancelled)
            journal->CancelExport();
        const auto path = journal->Path();
        journal.reset(); // killed
        EXPECT_EQ(intake::WaitingUploads().size(), c.offered ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(path), c.offered);
        EXPECT_TRUE(intake::StoredMarks::Load(origin).Covers({7, 2})) << "the mark outlives the journal";
        if (c.offered) {
            auto resumed = intake::UploadJournal::Resume(path, &error);
            ASSERT_TRUE(resumed && resumed->Finish(&error)) << error;
        }
    }
}

// The rule itself, against a modelled PLC: stored before acknowledged; an
// entry stored by an earlier run is only acknowledged; nothing after a stop.
TEST_F(StateTest, TheTakerStoresBeforeItAcknowledgesAndNeverStoresTwice) {
    FakeTarvo driver;
    auto link = std::make_shared<PlcLink>();
    link->m_nQueue = 3;
    driver.SetQueue(3, {"a", "b", "c"});
    const auto plc = intake::OriginOf(*link);

    class CheckingStore final : public intake::IEntryStore {
    public:
        explicit CheckingStore(FakeTarvo& d) : driver(d) {}
        bool Store(std::span<const TakenEntry> entries, std::string* error) override {
            // Nothing of the entry has been acknowledged yet.
            const auto names = driver.CallNames();
            if (!names.empty() && names.back() != "TypedRead") {
                *error = "acknowledged before stored";
                return false;
            }
            if (refuse) {
                *error = "disk full";
                return false;
            }
            stored.insert(stored.end(), entries.begin(), entries.end());
            return true;
        }
        FakeTarvo& driver;
        bool refuse = false;
        std::vector<TakenEntry> stored;
    } store(driver);

    std::string error;
    auto journal = intake::UploadJournal::Begin(plc, &error);
    ASSERT_TRUE(journal->Store(std::vector<TakenEntry>{{{FakeTarvo::INSTANCE, 1}, 0, "a"}}, &error));
    intake::EntryTaker taker(*link, plc, store, false);
    EXPECT_EQ(taker.TakeOne({}).what, intake::Take::Recognised) << "stored by the earlier run";
    store.refuse = true;
    EXPECT_EQ(taker.TakeOne({}).what, intake::Take::StoreFailed);
    EXPECT_EQ(driver.Queue(3).size(), 2u) << "an entry not stored stays in the PLC";
    store.refuse = false;
    EXPECT_EQ(taker.TakeOne([] { return false; }).what, intake::Take::Stopped);
    EXPECT_EQ(driver.Queue(3).size(), 2u) << "an entry read after a stop stays in the PLC";
    const auto taken = taker.TakeOne({});
    EXPECT_EQ(taken.what, intake::Take::Taken);
    ASSERT_EQ(taken.entries.size(), 1u);
    EXPECT_EQ(taken.entries[0].text, "b");
    EXPECT_EQ(taken.entries[0].mark, (EntryMark{FakeTarvo::INSTANCE, 2}));
    EXPECT_EQ(Texts(store.stored), (std::vector<std::string>{"b"}));
    EXPECT_EQ(driver.Queue(3).size(), 1u);
}

} // namespace
