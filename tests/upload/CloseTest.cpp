// Closing the main window in the middle of an upload: the worker stops after
// its entry or, when the PLC hangs, goes on alone and never reaches the page.
#include "PageFixture.h"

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
    EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
    ASSERT_TRUE(SpinFor([] { return RunningUploadWorkers() == 0; }));
    // Entries the page did not get are still in the PLC; at most the one in
    // hand when the page went is lost with it.
    EXPECT_GT(sim->plc().waiting(3), 1000u);
}

TEST_F(PageTest, AWorkerHangingInTheDriverOutlivesThePageSafely) {
    Open();
    for (int i = 0; i < 500; ++i)
        sim->plc().deposit(3, "entry " + std::to_string(i));
    Click(1000);
    ASSERT_TRUE(SpinFor([&] { return Page().m_entries.size() >= 10; }));
    plcsim::FaultPlan silent;
    silent.silent = true; // the next request is never answered
    sim->setFaults(silent);
    const auto before = std::chrono::steady_clock::now();
    dlg->DestroyWindow();
    dlg.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << "the close waits 500 ms, no more";
    EXPECT_EQ(RunningUploadWorkers(), 1);
    // The driver's reply time-out ends the call; the worker then finds no page.
    EXPECT_TRUE(SpinFor([] { return RunningUploadWorkers() == 0; }, 15s));
}

} // namespace
} // namespace uploadtest
