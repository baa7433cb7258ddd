// The monitor page through the real libtarvo.so against the simulated PLC:
// a long run with the connection dropped now and then and the PLC away for a
// while, after which the log holds every entry once and in order.
#include "PageTestSupport.h"

#include "TcpGate.h"

#include "MonitorLog.h"
#include "PlcLink.h"
#include "TarvoDriver.h"
#include "TempDir.h"

#include "plcsim/Simulator.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

using monitor::MonitorLog;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned LOOPBACK = 0x7F000001;
constexpr int QUEUE = 3;
constexpr int ENTRIES = 100000;

const TarvoLibrary& RealDriver() {
    static const TarvoLibrary library(DefaultTarvoCandidates());
    return library;
}

void PutLe32(unsigned char* p, unsigned v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Short time-outs, as on a LAN: a PLC that is away costs a moment per call.
short GetConfigWithShortTimeouts(storeENetDefault* settings) {
    const short result = RealDriver().Functions().GetConfigCommEnet(settings);
    PutLe32(settings->driverArea0, 500);
    PutLe32(settings->driverArea0 + 4, 1000);
    return result;
}

std::string EntryText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "entry %06d, value %d", n, n * 7 % 1000);
    return text;
}

TEST(MonitorEndToEnd, EveryEntryIsLoggedOnceInOrderThroughDropsAndAPlcThatIsAway) {
    ASSERT_TRUE(RealDriver().Loaded()) << RealDriver().Error();
    TarvoFunctions functions = RealDriver().Functions();
    functions.GetConfigCommEnet = GetConfigWithShortTimeouts;
    const TarvoFunctions* previous = SetTarvoDriver(&functions);

    plcsim::SimulatorOptions options;
    options.faults.dropEvery = 997;
    options.faults.dropPoint = plcsim::FaultPlan::DropPoint::AfterEffect;
    plcsim::Simulator sim(options);
    TcpGate gate(sim.start());

    // The PLC program: deposits the entries as the queue has room.
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        for (int n = 1; n <= ENTRIES && producing;) {
            if (sim.plc().deposit(QUEUE, EntryText(n)))
                ++n;
            else
                std::this_thread::sleep_for(1ms);
        }
    });

    testsupport::TempDir dir;
    monitortest::ScriptedPresenter presenter;
    presenter.files.push_back((dir / "long run.csv").string());
    auto link = std::make_shared<PlcLink>();
    link->m_nCommType = 1;
    link->m_dwIPAddress = LOOPBACK;
    link->m_nPort = gate.Port();
    link->m_nQueue = QUEUE;
    {
        monitortest::HostedPage host(*link, {});
        CTab2Dlg& page = *host.page;
        page.m_cbBatch.SetCurSel(9);
        page.OnStartMonitor();
        ASSERT_EQ(page.m_bStopped, 0);

        // The PLC goes away three times for a second and a half; the
        // six-second retry is driven through OnTimer.
        const int awayAt[] = {20000, 50000, 80000};
        int away = 0;
        const auto deadline = Clock::now() + 240s;
        while (Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (away < 3 && page.m_core.m_nReceived >= awayAt[away]) {
                gate.SetShut(true);
                const auto back = Clock::now() + 1500ms;
                while (Clock::now() < back) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    if (page.HasTimer(CTab2Dlg::RETRY_TIMER_ID))
                        for (int tick = 0; tick < 6; ++tick)
                            page.OnTimer(CTab2Dlg::RETRY_TIMER_ID);
                }
                gate.SetShut(false);
                ++away;
            }
            if (page.HasTimer(CTab2Dlg::RETRY_TIMER_ID))
                for (int tick = 0; tick < 6; ++tick)
                    page.OnTimer(CTab2Dlg::RETRY_TIMER_ID);
            if (page.m_core.m_nReceived >= ENTRIES)
                break;
        }
        page.OnStopMonitor();
        EXPECT_EQ(page.m_core.m_nReceived, ENTRIES);
        EXPECT_GE(page.m_nReconnects, 3);
        EXPECT_EQ(page.m_list.GetItemCount(), 1000);
        EXPECT_EQ(page.m_list.GetItemText(999, 0), EntryText(ENTRIES));
        EXPECT_TRUE(presenter.boxes.empty());
        std::printf("reconnects %d, connections refused %llu, connections accepted %llu\n",
                    page.m_nReconnects, static_cast<unsigned long long>(gate.Refused()),
                    static_cast<unsigned long long>(sim.connectionsAccepted()));
    }
    producing = false;
    producer.join();
    EXPECT_GE(gate.Refused(), 3u);
    EXPECT_EQ(sim.plc().waiting(QUEUE), 0u);

    // Every entry once, in order, as the PLC deposited it.
    const std::string log = testsupport::ReadFile(dir / "long run.csv");
    ASSERT_EQ(log.substr(0, MonitorLog::Header().size()), MonitorLog::Header());
    std::istringstream lines(log.substr(MonitorLog::Header().size()));
    std::string line;
    int n = 0;
    int wrong = 0;
    while (std::getline(lines, line)) {
        ++n;
        if (line != EntryText(n) + "\r" && wrong++ < 5)
            ADD_FAILURE() << "line " << n << ": '" << line << "'";
    }
    EXPECT_EQ(n, ENTRIES);
    EXPECT_EQ(wrong, 0);
    SetTarvoDriver(previous);
}

} // namespace
