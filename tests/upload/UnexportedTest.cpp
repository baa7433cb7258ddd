// Uploaded entries that were not exported exist only in their journals: the
// page asks before they go (closing, another upload), and the entries of an
// upload that never got that far are offered again at the next start.
#include "PageFixture.h"

#include "EntryJournal.h"
#include "Format.h"
#include "StateFolder.h"
#include "Strings.h"
#include "UploadJournal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>

namespace uploadtest {
namespace {

namespace fs = std::filesystem;

// Tests of one process share the state folder; each starts with it empty.
void ClearStateFolder() {
    std::error_code ec;
    fs::remove_all(intake::StateFolder(), ec);
}

std::vector<std::string> Numbered(int from, int to) {
    std::vector<std::string> texts;
    for (int n = from; n <= to; ++n)
        texts.push_back("entry " + std::to_string(n));
    return texts;
}

// The entries of a CSV export: "entry 3" is exported as the fields "entry" and "3".
std::vector<std::string> ExportedEntries(const fs::path& path) {
    std::vector<std::string> entries;
    std::istringstream in(testsupport::ReadFile(path));
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        const auto first = line.find(',');
        const auto second = line.find(',', first + 1);
        entries.push_back(line.substr(0, first) + " " + line.substr(first + 1, second - first - 1));
    }
    return entries;
}

// ---- Asking before the entries go ------------------------------------------

enum class SaveAnswer { None, Good, Failing };
enum class Trigger { Close, Upload };

struct AskCase {
    const char* name;
    int answer;       // to the Export.../Discard/Cancel box
    SaveAnswer save;  // the save dialog's answer, when Export... is chosen
    bool goesOn;      // the window closes, or the new upload runs
    bool journalKept; // the old entries stay in their journal
};

void PrintTo(const AskCase& c, std::ostream* out) {
    *out << c.name;
}

const AskCase kAskCases[] = {
    {"ExportWrites", fw::IDYES, SaveAnswer::Good, true, false},
    {"ExportCancelled", fw::IDYES, SaveAnswer::None, false, true},
    {"ExportFails", fw::IDYES, SaveAnswer::Failing, false, true},
    {"Discard", fw::IDNO, SaveAnswer::None, true, false},
    {"Cancel", fw::IDCANCEL, SaveAnswer::None, false, true},
};

class AskTest : public PageTest, public testing::WithParamInterface<std::tuple<AskCase, Trigger>> {};

TEST_P(AskTest, EntriesNotExportedAreExportedDiscardedOrKept) {
    const auto& [c, trigger] = GetParam();
    Open();
    for (const std::string& text : Numbered(1, 5))
        sim->plc().deposit(3, text);
    UploadAndWait();
    ASSERT_EQ(Page().m_journals.size(), 1u);
    const fs::path journal = Page().m_journals[0]->Path();
    ASSERT_TRUE(fs::exists(journal));
    for (const std::string& text : Numbered(6, 7))
        sim->plc().deposit(3, text); // what another upload would take

    testsupport::WriteFile(dir / "file", "a file, not a folder");
    if (c.save == SaveAnswer::Good)
        presenter.saveAnswer = (dir / "out.csv").string();
    else if (c.save == SaveAnswer::Failing)
        presenter.saveAnswer = (dir / "file" / "out.csv").string();
    presenter.answers = {c.answer};
    presenter.boxes.clear();

    bool wentOn = false;
    if (trigger == Trigger::Close) {
        // Shown inside a host that never is, so nothing paints; closing hides it.
        Window()->show();
        dlg->RequestCancel();
        wentOn = Window()->isHidden();
    } else {
        UploadAndWait();
        wentOn = sim->plc().waiting(3) == 0;
        EXPECT_EQ(Page().m_entries, wentOn ? Numbered(6, 7) : Numbered(1, 5));
    }
    EXPECT_EQ(wentOn, c.goesOn);

    ASSERT_GE(presenter.boxes.size(), 1u);
    const apptest::Box& box = presenter.boxes[0];
    EXPECT_EQ(box.text, fw::Format(fw::LoadString(2080), 5));
    EXPECT_EQ(box.caption, fw::LoadString(2014));
    EXPECT_EQ(box.flags, fw::MB_YESNOCANCEL | fw::MB_ICONWARNING);
    EXPECT_EQ(box.buttons,
              (std::vector<std::string>{fw::LoadString(2081), fw::LoadString(2082), fw::LoadString(2083)}));
    if (c.save == SaveAnswer::Failing) {
        ASSERT_EQ(presenter.boxes.size(), 2u);
        EXPECT_EQ(presenter.boxes[1].text.rfind(fw::Format(fw::LoadString(2042), ""), 0), 0u);
    }

    EXPECT_EQ(fs::exists(journal), c.journalKept);
    if (c.save == SaveAnswer::Good) {
        EXPECT_EQ(ExportedEntries(dir / "out.csv"), Numbered(1, 5));
    }
    if (c.journalKept) {
        // Still the page's, and asked about again next time.
        ASSERT_FALSE(Page().m_journals.empty());
        EXPECT_EQ(Page().m_journals[0]->Path(), journal);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AskTest,
                         testing::Combine(testing::ValuesIn(kAskCases),
                                          testing::Values(Trigger::Close, Trigger::Upload)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) == Trigger::Close ? "OnClose" : "OnUpload");
                         });

TEST_F(PageTest, NothingIsAskedOnceTheEntriesAreExported) {
    Open();
    for (const std::string& text : Numbered(1, 3))
        sim->plc().deposit(3, text);
    UploadAndWait();
    presenter.saveAnswer = (dir / "out.csv").string();
    Click(1008);
    EXPECT_TRUE(Page().m_journals.empty());
    presenter.boxes.clear();
    sim->plc().deposit(3, "entry 4");
    UploadAndWait();
    EXPECT_EQ(Page().m_entries, Numbered(4, 4));
    EXPECT_TRUE(presenter.boxes.empty());
}

// A close during an upload asks only whether to stop; what the upload took
// stays in its journal, exactly what the PLC gave up (plus at most the one
// stored whose removal was not sent), for the next start.
TEST_F(PageTest, ClosingMidUploadLeavesTheTakenEntriesForTheNextStart) {
    ClearStateFolder();
    plcsim::SimulatorOptions options;
    options.latencyMs = 2;
    Open(options);
    for (const std::string& text : Numbered(1, 2000))
        sim->plc().deposit(3, text);
    Click(1000);
    ASSERT_TRUE(SpinFor([&] { return Page().m_entries.size() >= 20; }));
    presenter.answers = {fw::IDYES};
    Window()->show();
    dlg->RequestCancel();
    ASSERT_TRUE(Window()->isHidden());
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, fw::LoadString(2038));
    dlg->DestroyWindow();
    dlg.reset();
    ASSERT_TRUE(SpinFor([] { return fw::PageWorker::Running() == 0; }));

    const auto waiting = intake::WaitingUploads();
    ASSERT_EQ(waiting.size(), 1u);
    const auto acknowledged = sim->plc().counters(3).acknowledged;
    const auto& entries = waiting[0].contents.entries;
    EXPECT_GE(entries.size(), acknowledged);
    EXPECT_LE(entries.size(), acknowledged + 1);
    std::vector<std::string> texts;
    for (const auto& entry : entries)
        texts.push_back(entry.text);
    EXPECT_EQ(texts, Numbered(1, static_cast<int>(entries.size())));
}

// ---- Offering the entries of interrupted uploads ---------------------------

constexpr std::int64_t kEarlierMs = 1709647629000; // 2024-03-05 14:07:09 UTC
constexpr std::int64_t kLaterMs = 1709651229000;   // an hour later

// An upload journal as an upload that was killed leaves it.
fs::path LeaveJournal(const std::string& name, const intake::EntryOrigin& origin, std::int64_t createdMs,
                      const std::vector<std::string>& texts) {
    std::string error;
    EXPECT_TRUE(intake::EnsureStateFolder(&error)) << error;
    const fs::path path = intake::StateFolder() / name;
    auto journal =
        intake::EntryJournal::Create(path, {intake::JournalKind::Upload, origin, createdMs}, &error);
    EXPECT_TRUE(journal) << error;
    std::vector<intake::TakenEntry> entries;
    std::uint32_t sequence = 0;
    for (const std::string& text : texts)
        entries.push_back({{77, ++sequence}, createdMs, text});
    EXPECT_TRUE(journal->Append(entries, &error)) << error;
    return path;
}

struct OfferCase {
    const char* name;
    int answer;
    std::vector<std::string> listed; // the page's entries afterwards
    bool filesStay;
    bool offeredAgain; // a later start would offer them
};

void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.name;
}

class OfferTest : public PageTest, public testing::WithParamInterface<OfferCase> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The offer shows local time; the table's times are UTC.
        previousTz = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        PageTest::TearDown();
        if (previousTz)
            ::setenv("TZ", previousTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> previousTz;
};

TEST_P(OfferTest, TheStartOffersInterruptedUploadsOldestFirst) {
    const OfferCase& c = GetParam();
    ClearStateFolder();
    const fs::path later =
        LeaveJournal("upload-20240305T150709000-1-b.journal", {"10.0.0.9:502", 7}, kLaterMs, Numbered(3, 4));
    const fs::path earlier = LeaveJournal("upload-20240305T140709000-1-c.journal", {"127.0.0.1:50000", 3},
                                          kEarlierMs, Numbered(1, 2));
    presenter.answers = {c.answer};
    offerWaitingUploads = true;
    Open();
    ASSERT_TRUE(SpinFor([&] { return !dlg->WaitingUploadsOfferPending(); }));

    ASSERT_EQ(presenter.boxes.size(), 1u);
    const apptest::Box& box = presenter.boxes[0];
    const std::string lines =
        fw::Format(fw::LoadString(2085), 2, "127.0.0.1:50000", 3, "2024-03-05 14:07:09") + "\n" +
        fw::Format(fw::LoadString(2085), 2, "10.0.0.9:502", 7, "2024-03-05 15:07:09") + "\n";
    EXPECT_EQ(box.text, fw::Format(fw::LoadString(2084), lines));
    EXPECT_EQ(box.buttons,
              (std::vector<std::string>{fw::LoadString(2086), fw::LoadString(2082), fw::LoadString(2087)}));

    EXPECT_EQ(Page().m_entries, c.listed);
    EXPECT_EQ(Page().m_list.GetItemCount(), static_cast<int>(c.listed.size()));
    EXPECT_EQ(fs::exists(earlier), c.filesStay);
    EXPECT_EQ(fs::exists(later), c.filesStay);
    EXPECT_EQ(intake::WaitingUploads().size(), c.offeredAgain ? 2u : 0u);
    if (c.listed.empty())
        return;
    EXPECT_EQ(dlg->statuses.back(), fw::Format(fw::LoadString(2088), 4));
    EXPECT_EQ(Cell(2, 1), "3");

    // Exported, they are done with; another upload asks nothing.
    presenter.saveAnswer = (dir / "out.csv").string();
    Click(1008);
    EXPECT_EQ(ExportedEntries(dir / "out.csv"), c.listed);
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_FALSE(fs::exists(later));
    EXPECT_TRUE(Page().m_journals.empty());
    EXPECT_TRUE(intake::WaitingUploads().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, OfferTest,
                         testing::Values(OfferCase{"PutBack", fw::IDYES, Numbered(1, 4), true, false},
                                         OfferCase{"Discard", fw::IDNO, {}, false, false},
                                         OfferCase{"Later", fw::IDCANCEL, {}, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PageTest, PutBackEntriesAreAskedAboutBeforeTheNextUpload) {
    ClearStateFolder();
    LeaveJournal("upload-20240305T140709000-1-c.journal", {"127.0.0.1:50000", 3}, kEarlierMs, Numbered(1, 2));
    presenter.answers = {fw::IDYES, fw::IDCANCEL};
    offerWaitingUploads = true;
    Open();
    ASSERT_TRUE(SpinFor([&] { return !dlg->WaitingUploadsOfferPending(); }));
    sim->plc().deposit(3, "entry 3");
    Click(1000);
    ASSERT_EQ(presenter.boxes.size(), 2u);
    EXPECT_EQ(presenter.boxes[1].text, fw::Format(fw::LoadString(2080), 2));
    EXPECT_EQ(Page().m_entries, Numbered(1, 2));
    EXPECT_EQ(sim->plc().waiting(3), 1u);
}

TEST_F(PageTest, NothingIsOfferedWhenNoUploadWasInterrupted) {
    ClearStateFolder();
    offerWaitingUploads = true;
    Open();
    ASSERT_TRUE(SpinFor([&] { return !dlg->WaitingUploadsOfferPending(); }));
    EXPECT_TRUE(presenter.boxes.empty());
}

} // namespace
} // namespace uploadtest
