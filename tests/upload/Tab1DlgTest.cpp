// The upload page against the simulated PLC through the real driver library.
#include "PageFixture.h"

#include "Format.h"
#include "ListControl.h"
#include "Strings.h"
#include "TabControl.h"

#include <QTabBar>

#include <gtest/gtest.h>

namespace uploadtest {
namespace {

using fw::LoadString;

// Twenty fields of ten characters, numbered so every cell is known.
std::string Entry(int n) {
    std::string text;
    for (int k = 0; k < 20; ++k) {
        char field[16];
        std::snprintf(field, sizeof field, "%04d-%05d", k, n);
        text += (k ? " " : "") + std::string(field);
    }
    return text;
}

void Deposit(plcsim::Simulator& sim, int queue, int count) {
    for (int n = 1; n <= count; ++n)
        sim.plc().deposit(queue, Entry(n));
}

TEST_F(PageTest, AFullUploadListsEveryEntryAndEndsExact) {
    Open();
    Deposit(*sim, 3, 100);
    UploadAndWait();

    ASSERT_EQ(Page().m_entries.size(), 100u);
    EXPECT_EQ(Page().m_list.GetItemCount(), 100);
    EXPECT_EQ(Page().m_entries[41], Entry(42));
    EXPECT_EQ(Cell(0, 0), "0000-00001");
    EXPECT_EQ(Cell(41, 19), "0019-00042");
    EXPECT_EQ(Cell(99, 7), "0007-00100");
    EXPECT_EQ(ProgressText(), "100/100 (100%)");
    EXPECT_EQ(ProgressPosition(), 100);
    EXPECT_EQ(sim->plc().waiting(3), 0u);
    ASSERT_EQ(dlg->statuses.size(), 2u);
    EXPECT_EQ(dlg->statuses[0], fw::Format(LoadString(2032), 100, 1));
    EXPECT_EQ(dlg->statuses[1], LoadString(2035));
    EXPECT_EQ(dlg->linkControls, (std::vector<int>{0, 1}));
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_TRUE(PanelEnabled());
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(PageTest, TheProgressTextTruncatesThePercent) {
    Open();
    const struct {
        int index;
        const char* text;
        int position;
    } cases[] = {{29, "29/100 (28%)", 28},
                 {57, "57/100 (56%)", 56},
                 {58, "58/100 (57%)", 57},
                 {1, "1/100 (1%)", 1},
                 {100, "100/100 (100%)", 100}};
    for (const auto& c : cases) {
        Page().OnUploadBegin({1, 100});
        for (int i = 1; i <= c.index; ++i)
            Page().OnUploadEntry(100, i, Entry(i));
        // A transfer failure after this entry: the final state is exact.
        const TransferFailure failure{c.index, -1};
        Page().OnUploadEnd({LINK_TRANSFER_FAILED, "x", &failure}, 0);
        EXPECT_EQ(ProgressText(), c.text);
        EXPECT_EQ(ProgressPosition(), c.position);
        EXPECT_EQ(Page().m_list.GetItemCount(), c.index);
    }
}

TEST_F(PageTest, LocksThePanelAndButtonsAndRefusesATabChangeWhileUploading) {
    plcsim::SimulatorOptions options;
    options.latencyMs = 5; // about 10 ms an entry
    Open(options);
    Deposit(*sim, 3, 150);
    Click(1000);
    ASSERT_TRUE(SpinFor([&] { return Page().m_idle == 0 && !Page().m_entries.empty(); }));
    EXPECT_FALSE(ButtonsEnabled());
    EXPECT_FALSE(PanelEnabled());
    auto* tabs = qobject_cast<fw::TabControl*>(apptest::Control(Window(), 1020));
    tabs->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(tabs->currentIndex(), 0);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, LoadString(2015));

    ASSERT_TRUE(SpinFor([&] { return Page().m_idle == 1 && fw::PageWorker::Running() == 0; }));
    EXPECT_EQ(Page().m_entries.size(), 150u);
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_TRUE(PanelEnabled());
    tabs->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST_F(PageTest, AnEmptyQueueShowsItsResultAndKeepsThePreviousEntries) {
    Open();
    Deposit(*sim, 3, 3);
    UploadAndWait();
    dlg->statuses.clear();

    presenter.answers = {fw::IDNO}; // not exported: given up before the next upload
    UploadAndWait();                // the queue is empty now
    EXPECT_EQ(dlg->statuses, (std::vector<std::string>{LoadString(2023)}));
    EXPECT_EQ(Page().m_entries.size(), 3u);
    EXPECT_EQ(Page().m_list.GetItemCount(), 3);
    EXPECT_EQ(Cell(2, 0), "0000-00003");
    EXPECT_TRUE(ButtonsEnabled());
}

TEST_F(PageTest, AnUnsupportedQueueFailsItsCheckBeforeTheUpload) {
    plcsim::SimulatorOptions options;
    options.unsupported = {3};
    Open(options);
    UploadAndWait();
    EXPECT_EQ(dlg->statuses, (std::vector<std::string>{LoadString(2022)}));
    EXPECT_TRUE(dlg->linkControls.empty());
}

TEST_F(PageTest, ALinkThatCannotBeOpenedIsReportedForBothButtons) {
    Open();
    sim->stop(); // nothing listens on the port any more
    for (int button : {1000, 1002}) {
        dlg->statuses.clear();
        presenter.boxes.clear();
        Click(button);
        EXPECT_EQ(dlg->statuses, (std::vector<std::string>{fw::Format(LoadString(2041), LoadString(2021))}));
        ASSERT_EQ(presenter.boxes.size(), 1u) << button;
        EXPECT_EQ(presenter.boxes[0].text, LoadString(2040));
        EXPECT_EQ(presenter.boxes[0].caption, LoadString(2014));
        EXPECT_EQ(presenter.boxes[0].flags, fw::MB_OK);
        EXPECT_EQ(link->m_bConnected, 0);
        EXPECT_EQ(fw::PageWorker::Running(), 0);
    }
}

TEST_F(PageTest, CheckingAQueueReportsItsStatusAndTakesNothing) {
    Open();
    Deposit(*sim, 3, 7);
    Click(1002);
    ASSERT_FALSE(dlg->statuses.empty());
    EXPECT_EQ(dlg->statuses.back(), fw::Format(LoadString(2033), 7, 1));
    EXPECT_EQ(sim->plc().waiting(3), 7u);
    EXPECT_EQ(sim->plc().counters(3).acknowledged, 0u);
    EXPECT_EQ(link->m_bConnected, 0);
    EXPECT_TRUE(Page().m_entries.empty());
}

TEST_F(PageTest, ATransferFailureMidwayKeepsTheEntriesReadAndExportable) {
    struct Case {
        const char* name;
        bool oldPlc;
        int deposited;
        int garbleEvery; // the broken reply
        int received;
        const char* progress;
        int position;
    };
    // Requests: the status read, then a read and an acknowledgement per batch
    // (18 of these entries fill a reply) or, from an older PLC, per entry.
    const Case cases[] = {
        {"batches: the second batch read", false, 100, 4, 18, "18/100 (18%)", 18},
        // The driver's batch read first learns that the PLC has none.
        {"older PLC: the read of the 30th entry", true, 100, 61, 29, "29/100 (28%)", 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        Deposit(*sim, 3, c.deposited);
        plcsim::FaultPlan plan;
        plan.garbleEvery = c.garbleEvery;
        plan.noBatch = c.oldPlc;
        sim->setFaults(plan);
        UploadAndWait();

        ASSERT_EQ(Page().m_entries.size(), static_cast<std::size_t>(c.received));
        EXPECT_EQ(ProgressText(), c.progress);
        EXPECT_EQ(ProgressPosition(), c.position);
        ASSERT_EQ(dlg->statuses.size(), 2u);
        EXPECT_EQ(dlg->statuses[1], fw::Format(LoadString(2034), "", c.received, -1));
        EXPECT_EQ(sim->plc().waiting(3), static_cast<std::size_t>(c.deposited - c.received));

        sim->setFaults({});
        presenter.saveAnswer = (dir / "partial.csv").string();
        Click(1008);
        const std::string csv = testsupport::ReadFile(dir / "partial.csv");
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), c.received + 1);
        std::filesystem::remove(dir / "partial.csv");
    }
}

} // namespace
} // namespace uploadtest

namespace uploadtest {
namespace {

TEST_F(PageTest, TypingInTheListFindsARowByItsFirstField) {
    Open();
    FillAsUploaded({"alpha 1", "Beta 2", "gamma 3", "beta 4", "\xC3\x84rger 5"});
    auto* list = qobject_cast<fw::ListControl*>(apptest::Control(Page().GetWidget(), 1001));
    ASSERT_NE(list, nullptr);
    const struct {
        int start;
        const char* text;
        int row;
    } cases[] = {
        {0, "be", 1},
        {2, "BE", 3},
        {3, "alp", 0},
        {0, "delta", -1},
        {0, "alpha 1", -1},
        // Letters beyond ASCII fold too, as on the monitor page.
        {0, "\xC3\xA4r", 4},
        {4, "\xC3\x84R", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list->findRequest(c.start, QString::fromUtf8(c.text)), c.row)
            << c.text << " from " << c.start;
}

} // namespace
} // namespace uploadtest

namespace uploadtest {
namespace {

// A DONE left over from an earlier upload (posted, handled late) must not act
// on the upload running now: it would close the link under it.
TEST_F(PageTest, ALateDoneOfAnEarlierWorkerLeavesTheRunningUploadAlone) {
    plcsim::SimulatorOptions options;
    options.latencyMs = 2;
    Open(options);
    Deposit(*sim, 3, 300);
    Click(1000);
    ASSERT_TRUE(SpinFor([&] { return Page().m_entries.size() >= 5; }));
    fw::PostMessage(Page().GetSafeHwnd(), UM_UPLOAD_DONE, 0, 1);
    ASSERT_TRUE(SpinFor([&] { return Page().m_entries.size() >= 20; }));
    EXPECT_EQ(link->m_bConnected, 1) << "the stale DONE closed the link";
    // Its own DONE closes the link at the end.
    ASSERT_TRUE(
        SpinFor([&] { return Page().m_idle == 1 && fw::PageWorker::Running() == 0 && !link->m_bConnected; },
                std::chrono::seconds(30)));
    EXPECT_EQ(Page().m_entries.size(), 300u);
}

} // namespace
} // namespace uploadtest
