// What the rate plot costs the UI thread each second: the tick (the history
// takes the count) and the repaint it asks for, carried out by the event loop, with ten minutes of points,
// link losses and reconnections in view, at the size of a page in a 1024x768
// window and of a maximised one on a full-HD screen. The budget is 2 ms a
// second. Both the thread's CPU time (the work itself, which a busy machine
// does not inflate) and the wall-clock time are given; `ratio:` is the larger
// size's median CPU time over the budget.
//   bench_rate_plot [--quick] [--images DIR]   (DIR: light and dark pictures)
#include "MainApp.h"
#include "Profile.h"
#include "RatePlot.h"
#include "Resources.h"

#include "Median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QPixmap>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr double kBudgetMs = 2.0;

// A run with a varying rate and two outages, as a long monitoring run looks.
struct Run {
    RateHistory::Clock::time_point now = RateHistory::Clock::now();
    long long received = 0;
    int second = 0;

    void Step(RatePlot& plot) {
        ++second;
        now += std::chrono::seconds(1);
        const bool down = (second % 400) >= 300 && (second % 400) < 330;
        if (!down)
            received += 40 + static_cast<int>(25 * std::sin(second / 37.0)) + (second * 7919) % 13;
        if ((second % 400) == 300)
            plot.LinkLost();
        if ((second % 400) == 330)
            plot.Reconnected();
        plot.Tick();
    }
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Cost {
    double cpuMs;
    double wallMs;
};

// Median milliseconds of one second's tick and repaint.
Cost Measure(int width, int height, int frames, const char* image, const QPalette* palette) {
    Run run;
    RatePlot plot(nullptr, [&run] { return run.received; });
    plot.m_now = [&run] { return run.now; };
    if (palette)
        plot.setPalette(*palette);
    plot.resize(width, height);
    plot.show();
    QApplication::processEvents();
    plot.Begin();
    for (int i = 0; i < RateHistory::kSeconds + 50; ++i)
        run.Step(plot);
    std::vector<double> cpu, wall;
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        const double cpuStart = ThreadCpuMs();
        timer.start();
        run.Step(plot);
        // The repaint the tick asked for, as the event loop carries it out.
        QApplication::processEvents();
        wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(ThreadCpuMs() - cpuStart);
    }
    if (image && !plot.grab().save(image))
        std::fprintf(stderr, "cannot save %s\n", image);
    return {bench::Median(cpu), bench::Median(wall)};
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    const char* images = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            images = argv[++i];
    }
    char pattern[] = "/tmp/bench_rate_plot.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    fw::SetProfileLocation("Korvane", pattern);
    fw::HMODULE module = fw::LoadLanguageModule("korvane_en", KorvaneFormatRoles());
    if (!module) {
        std::fprintf(stderr, "no language module beside the benchmark\n");
        return 1;
    }
    fw::AfxSetResourceHandle(module, KorvaneFormatRoles());

    const int frames = quick ? 60 : 600;
    const Cost small = Measure(1000, 270, frames, nullptr, nullptr);
    const Cost large = Measure(1900, 420, frames, nullptr, nullptr);
    std::printf("points: %d\n", RateHistory::kSeconds);
    std::printf("cpu_ms_per_second_1000x270: %.3f\n", small.cpuMs);
    std::printf("wall_ms_per_second_1000x270: %.3f\n", small.wallMs);
    std::printf("cpu_ms_per_second_1900x420: %.3f\n", large.cpuMs);
    std::printf("wall_ms_per_second_1900x420: %.3f\n", large.wallMs);
    if (images) {
        const std::string folder = images;
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 58));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        Measure(1000, 270, 1, (folder + "/rate-plot-light.png").c_str(), nullptr);
        Measure(1000, 270, 1, (folder + "/rate-plot-dark.png").c_str(), &dark);
    }
    std::filesystem::remove_all(pattern);
    std::printf("ratio: %.3f\n", large.cpuMs / kBudgetMs);
    return 0;
}
