// Closing the main window in the middle of an upload: the worker stops after
// its entry or, when the PLC hangs, goes on alone and never reaches the page.
#include "PageFixture.h"

#include "Format.h"
#include "Strings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace uploadtest {
namespace {

using namespace std::chrono_literals;

TEST_F(PageTest, ClosingMidUploadStopsTheWorkerAfterItsEntry) {
    plcsim::SimulatorOptions options;
    options.latencyMs = 2;
    Open(options);
    for (int i = 0; i < 2000; ++i)
        sim->plc().deposit(3, "entry " + std::to_string(i));
    Click(1000);
    ASSERT_TRUE(SpinFor([&] { return Page().m_entries.size() >= 20; }));
    const auto before = std::chrono::steady_clock::now();
    dlg->DestroyWindow();
    dlg.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    ASSERT_TRUE(SpinFor([] { return fw::PageWorker::Running() == 0; }));
    // Entries the page did not get are still in the PLC; at most the one in
    // hand when the page went is lost with it.
    EXPECT_GT(sim->plc().waiting(3), 1000u);
}

TEST_F(PageTest, AWorkerHangingInTheDriverOutlivesThePageSafely) {
    plcsim::SimulatorOptions options;
    options.latencyMs = 2; // the upload is still running when the PLC goes silent
    Open(options);
    for (int i = 0; i < 2000; ++i)
        sim->plc().deposit(3, "entry " + std::to_string(i));
    Click(1000);
    ASSERT_TRUE(SpinFor([&] { return Page().m_entries.size() >= 10; }));
    plcsim::FaultPlan silent;
    silent.silent = true; // the next request is never answered
    sim->setFaults(silent);
    // Hung: no request for 200 ms where one came every few ms.
    auto seen = sim->requestsSeen();
    auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(SpinFor([&] {
        const auto now = std::chrono::steady_clock::now();
        if (sim->requestsSeen() != seen) {
            seen = sim->requestsSeen();
            changed = now;
        }
        return now - changed > 200ms;
    }));
    ASSERT_EQ(Page().m_idle, 0);
    const auto before = std::chrono::steady_clock::now();
    dlg->DestroyWindow();
    dlg.reset();
    // The close waits for the driver's own time-out to end the call (never
    // longer than the longest call the driver can make), so the entry in hand
    // is either stored or left in the PLC; the worker then finds no page.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);
    EXPECT_TRUE(SpinFor([] { return fw::PageWorker::Running() == 0; }, 15s));
}

} // namespace
} // namespace uploadtest

namespace uploadtest {
namespace {

using namespace std::chrono_literals;

TEST_F(PageTest, AStartWhileTheWorkerHangsGivesUpOnItAfterASecond) {
    Open();
    sim->plc().deposit(3, "never read");
    plcsim::FaultPlan silent;
    silent.silent = true;
    sim->setFaults(silent);
    Click(1000); // the worker hangs in its status read
    ASSERT_EQ(fw::PageWorker::Running(), 1);
    const auto before = std::chrono::steady_clock::now();
    Click(1000);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 2500ms);
    // The link was still open: the second start fails, and its forced close
    // cuts the hung call short. The worker given up on reports nothing.
    ASSERT_TRUE(SpinFor([] { return fw::PageWorker::Running() == 0; }, 5s));
    SpinFor([] { return false; }, 200ms);
    ASSERT_FALSE(presenter.boxes.empty());
    EXPECT_EQ(presenter.boxes.back().text, fw::LoadString(2040));
    EXPECT_EQ(dlg->statuses,
              (std::vector<std::string>{fw::Format(fw::LoadString(2041), fw::LoadString(2021))}));
    EXPECT_EQ(Page().m_idle, 1);
    EXPECT_EQ(sim->plc().waiting(3), 1u);
}

} // namespace
} // namespace uploadtest
