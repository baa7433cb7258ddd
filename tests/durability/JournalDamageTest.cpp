// What korvane-cli does with journals it cannot read whole: one without a
// whole head (a run killed as it created it, a power loss) never stops the
// next run; one damaged in its middle has every whole entry written, is kept
// aside, and the command says so and exits 1.
#include "CliHarness.h"

#include "EntryJournal.h"
#include "StoredMarks.h"

namespace durability {

namespace {

class JournalDamage : public CliHarness {
protected:
    intake::EntryOrigin Origin() const { return {"127.0.0.1:" + std::to_string(port), kQueue}; }
    fs::path JournalPath(const std::string& kind) const {
        const std::string stamp = kind == "upload" ? "-20260101T000000000-1" : "";
        return StateFolder() / (kind + stamp + "-" + intake::OriginFileName(Origin()) + ".journal");
    }
    // A journal of `count` numbered entries, one record each, with a bit
    // flipped in the text of entry `damaged`.
    void WriteDamagedJournal(intake::JournalKind kind, std::size_t count, std::size_t damaged) {
        const fs::path path = JournalPath(kind == intake::JournalKind::Upload ? "upload" : "monitor");
        std::string error;
        std::vector<std::size_t> ends;
        {
            auto journal = intake::EntryJournal::Create(path, {kind, Origin(), 1}, &error);
            ASSERT_TRUE(journal) << error;
            const auto texts = Numbered(count);
            for (std::uint32_t n = 1; n <= count; ++n) {
                ASSERT_TRUE(
                    journal->Append(std::vector<intake::TakenEntry>{{{99, n}, 0, texts[n - 1]}}, &error));
                ends.push_back(fs::file_size(path));
            }
        }
        std::string bytes = testsupport::ReadFile(path);
        bytes[ends[damaged - 1] - 1] ^= 0x01;
        testsupport::WriteFile(path, bytes);
    }
    std::vector<fs::path> SetAside() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(StateFolder()))
            if (item.path().extension() == ".damaged")
                found.push_back(item.path());
        return found;
    }
};

} // namespace

TEST_F(JournalDamage, AMonitorJournalWithoutAWholeHeadNeverStopsTheNextRun) {
    StartSimulator(100);
    fs::create_directories(StateFolder());
    std::string head;
    {
        std::string error;
        const fs::path scratch = dir / "head.journal";
        ASSERT_TRUE(
            intake::EntryJournal::Create(scratch, {intake::JournalKind::Monitor, Origin(), 1}, &error))
            << error;
        head = testsupport::ReadFile(scratch);
    }
    const fs::path log = dir / "m.csv";
    const auto all = Numbered(100);
    std::size_t runs = 0;
    for (const std::string& left : {std::string(), head.substr(0, head.size() - 7)}) {
        SCOPED_TRACE(left.size());
        ++runs;
        testsupport::WriteFile(JournalPath("monitor"), left);
        std::string err;
        EXPECT_EQ(Run(Monitor(log, {"--count", "50"}), &err), 0) << err;
        EXPECT_NE(err.find("no whole head"), std::string::npos) << err;
        EXPECT_NE(err.find("moved aside"), std::string::npos) << err;
        EXPECT_EQ(ReadLog(log).lines, std::vector<std::string>(
                                          all.begin(), all.begin() + static_cast<std::ptrdiff_t>(50 * runs)));
        EXPECT_EQ(Journals("monitor-").size(), 0u);
    }
    EXPECT_EQ(SetAside().size(), 2u);
}

TEST_F(JournalDamage, RecoverWritesEveryWholeEntryOfADamagedJournalAndKeepsIt) {
    StartSimulator(0);
    fs::create_directories(StateFolder());
    WriteDamagedJournal(intake::JournalKind::Upload, 20, 10);
    const fs::path out = dir / "out.csv";
    std::string err;
    EXPECT_EQ(Run(Recover(out), &err), 1) << err;
    auto expected = Numbered(20);
    expected.erase(expected.begin() + 9);
    EXPECT_EQ(CsvEntries(out), expected);
    EXPECT_NE(err.find("1 damaged stretch"), std::string::npos) << err;
    EXPECT_NE(err.find("holding 1 entry by the numbers around it"), std::string::npos) << err;
    EXPECT_TRUE(Journals("upload-").empty());
    const auto aside = SetAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(err.find(aside[0].string()), std::string::npos) << err;
    // Only what came before the damage backs the mark.
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    const auto marks = intake::StoredMarks::Load(Origin());
    EXPECT_TRUE(marks.Covers({99, 9}));
    EXPECT_FALSE(marks.Covers({99, 11}));
    // Nothing waits any more.
    EXPECT_EQ(Run(Recover(dir / "again.csv"), &err), 0) << err;
    EXPECT_FALSE(fs::exists(dir / "again.csv"));
}

TEST_F(JournalDamage, TheNextMonitorRunLogsEveryWholeEntryOfADamagedJournalAndExitsOne) {
    StartSimulator(0);
    fs::create_directories(StateFolder());
    WriteDamagedJournal(intake::JournalKind::Monitor, 20, 7);
    const fs::path log = dir / "m.csv";
    std::string err;
    EXPECT_EQ(Run(Monitor(log, {"--duration", "0.5"}), &err), 1) << err;
    auto expected = Numbered(20);
    expected.erase(expected.begin() + 6);
    EXPECT_EQ(ReadLog(log).lines, expected);
    EXPECT_NE(err.find("is damaged: 1 damaged stretch"), std::string::npos) << err;
    ASSERT_EQ(SetAside().size(), 1u);
    EXPECT_EQ(Journals("monitor-").size(), 0u);
    // The next run has nothing of it left to say.
    EXPECT_EQ(Run(Monitor(log, {"--duration", "0.2"}), &err), 0) << err;
    EXPECT_EQ(ReadLog(log).lines, expected);
}

} // namespace durability
