// A worker posts a message every 25 us to a window whose handler takes 30 us
// (a monitor reader posts once per entry), for a few seconds. Meanwhile a
// 10 ms timer notes when it fires; the worst gap between two ticks says how
// long the window could not repaint or react. Ratio: the worst gap over the
// timer's interval (1 is a timer that never waited).
#include "Messages.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr fw::UINT UM_FLOOD = fw::WM_USER + 5;
constexpr auto kPostEvery = std::chrono::microseconds(25);
constexpr auto kHandlerTakes = std::chrono::microseconds(30);
constexpr int kTimerMs = 10;

class SlowTarget : public fw::IMessageTarget {
public:
    fw::LRESULT WindowProc(fw::UINT, fw::WPARAM, fw::LPARAM) override {
        const auto until = Clock::now() + kHandlerTakes;
        while (Clock::now() < until) {
        }
        ++handled;
        return 1;
    }
    long handled = 0;
};

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const auto floodFor = quick ? std::chrono::milliseconds(500) : std::chrono::milliseconds(3000);
    QCoreApplication app(argc, argv);
    fw::MessagePump pump;
    SlowTarget target;
    const fw::HWND window = fw::WindowHandle::Create(&target);

    double worstGapMs = 0;
    Clock::time_point lastTick = Clock::now();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worstGapMs = std::max(worstGapMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });

    std::atomic<long> posted{0};
    std::atomic<bool> floodDone{false};
    std::thread worker([&] {
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < floodFor) {
            next += kPostEvery;
            while (Clock::now() < next) {
            }
            if (fw::PostMessage(window, UM_FLOOD))
                ++posted;
        }
        floodDone = true;
    });

    timer.start(kTimerMs);
    lastTick = Clock::now();
    // Until the flood is over and its backlog handled, or a minute passed.
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!(floodDone && target.handled == posted) && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    worker.join();
    timer.stop();
    // A timer that never got its turn until the end waited all along.
    worstGapMs =
        std::max(worstGapMs, std::chrono::duration<double, std::milli>(Clock::now() - lastTick).count());
    window->Detach();
    if (!floodDone || target.handled != posted) {
        std::fprintf(stderr, "the backlog was not handled within a minute\n");
        return 1;
    }
    std::printf("messages posted: %ld\n", posted.load());
    std::printf("timer interval ms: %d\n", kTimerMs);
    std::printf("worst timer gap ms: %.1f\n", worstGapMs);
    std::printf("ratio: %.2f\n", worstGapMs / kTimerMs);
    return 0;
}
