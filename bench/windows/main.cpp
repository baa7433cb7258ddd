// A full queue (65,535 entries) through `korvane-cli.exe upload` under Wine
// against the same upload by the Linux korvane-cli, both from the Linux
// simulator into CSV, in alternating rounds. Wine's file syncs and sockets
// stand in for Windows' here. Needs the Windows build (scripts/build-windows;
// KORVANE_WINDOWS_BUILD_DIR names another folder than build-windows/). Last
// line: the Windows upload's rate over the Linux one's.
#include "Median.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::SpawnOptions;

constexpr int QUEUE = 2;
constexpr int FULL_QUEUE = 65535;

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path WindowsBuild() {
    const char* dir = std::getenv("KORVANE_WINDOWS_BUILD_DIR");
    return dir && *dir ? fs::path(dir) : testsupport::SourceDir() / "build-windows";
}

// The Linux simulator with `count` entries waiting; its port once it listens.
std::optional<int> StartSimulator(const fs::path& dir, int count, pid_t* pid) {
    *pid =
        testsupport::Spawn(BinDir() / "korvane-plcsim",
                           {"--port", "0", "--preload", std::to_string(QUEUE) + "=" + std::to_string(count)},
                           SpawnOptions{dir / "sim.out", dir / "sim.err", {}, {}});
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream out(dir / "sim.out");
        std::string line;
        if (std::getline(out, line) && line.starts_with("listening on ") && out.good())
            return std::stoi(line.substr(line.rfind(':') + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::size_t Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Seconds one upload of `count` entries takes, or nothing when it failed.
std::optional<double> Upload(const fs::path& scratch, const fs::path& windows, int count, bool onWine) {
    static int round = 0;
    const fs::path dir = scratch / ("round" + std::to_string(++round));
    fs::create_directories(dir);
    pid_t sim = -1;
    const auto port = StartSimulator(dir, count, &sim);
    std::optional<double> seconds;
    if (!port) {
        std::fprintf(stderr, "the simulator did not start\n");
    } else {
        SpawnOptions options{dir / "cli.out", dir / "cli.err", {}, {}};
        options.env["XDG_STATE_HOME"] = (dir / "state").string();
        options.env["HOME"] = dir.string();
        options.env["WINEPREFIX"] = (windows / "wine").string();
        options.env["WINEDEBUG"] = "-all";
        const fs::path csv = dir / "queue.csv";
        const std::vector<std::string> args{
            "upload",  "--address",           "127.0.0.1", "--port",    std::to_string(*port),
            "--queue", std::to_string(QUEUE), "--out",     csv.string()};
        std::vector<std::string> wineArgs{(windows / "bin" / "korvane-cli.exe").string()};
        wineArgs.insert(wineArgs.end(), args.begin(), args.end());
        const auto start = Clock::now();
        const auto result = onWine ? testsupport::RunToEnd("/usr/bin/wine", wineArgs, options)
                                   : testsupport::RunToEnd(BinDir() / "korvane-cli", args, options);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.code != 0 || Lines(csv) != static_cast<std::size_t>(count) + 1)
            std::fprintf(stderr, "the %s upload failed (exit %d, %zu lines): %s\n", onWine ? "Wine" : "Linux",
                         result.code, Lines(csv), result.err.c_str());
        else
            seconds = took;
    }
    ::kill(sim, SIGTERM);
    testsupport::WaitExit(sim);
    fs::remove_all(dir);
    return seconds;
}

void Report(const char* what, int count, double seconds) {
    std::printf("%s: %d entries in %.2f s (%.0f entries/s)\n", what, count, seconds, count / seconds);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const fs::path windows = WindowsBuild();
    if (!fs::exists(windows / "bin" / "korvane-cli.exe")) {
        std::fprintf(stderr, "no %s: run scripts/build-windows first\n",
                     (windows / "bin" / "korvane-cli.exe").c_str());
        return 1;
    }
    testsupport::TempDir scratch;
    // One Wine server for every round, its services started with nothing to hold.
    const std::string prefix = "WINEPREFIX='" + (windows / "wine").string() + "' WINEDEBUG=-all ";
    testsupport::RunShell(prefix + "wineboot -i; wineserver -p; wine cmd /c exit", scratch.path());
    const int count = quick ? 5000 : FULL_QUEUE;
    const int rounds = quick ? 3 : 5;
    std::vector<double> linuxRounds, wineRounds;
    for (int r = 0; r < rounds; ++r) {
        const auto onLinux = Upload(scratch.path(), windows, count, false);
        const auto onWine = Upload(scratch.path(), windows, count, true);
        if (!onLinux || !onWine)
            return 1;
        linuxRounds.push_back(*onLinux);
        wineRounds.push_back(*onWine);
    }
    const double linuxSeconds = bench::Median(linuxRounds);
    const double wineSeconds = bench::Median(wineRounds);
    Report("Linux korvane-cli upload, median", count, linuxSeconds);
    Report("korvane-cli.exe under Wine upload, median", count, wineSeconds);
    testsupport::RunShell(prefix + "wineserver -k", scratch.path());
    std::printf("ratio: %.2f (korvane-cli.exe's entries/s under Wine over the Linux korvane-cli's)\n",
                linuxSeconds / wineSeconds);
    return 0;
}
