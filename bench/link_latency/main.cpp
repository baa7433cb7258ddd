// A full queue through `korvane-cli upload` to CSV from the simulator, each in
// a process of its own, as a user runs them. With the simulator answering
// after 1 ms (a PLC's scan): batched against one entry at a time (an older
// PLC, --no-batch). Without latency: batched with the journal synced per
// batch against one at a time with the journal's syncs skipped (the rate
// before entries were kept durably), in alternating rounds. Last line: the
// batched time over the one-at-a-time time at 1 ms.
#include "Median.h"
#include "SpawnedSimulator.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

constexpr int QUEUE = 3;
constexpr int FULL_QUEUE = 65535;

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The simulator in its own process with `count` entries waiting.
std::vector<std::string> SimulatorArguments(int latencyMs, int count, bool batches) {
    std::vector<std::string> args{"--port",       "0",
                                  "--latency-ms", std::to_string(latencyMs),
                                  "--preload",    std::to_string(QUEUE) + "=" + std::to_string(count)};
    if (!batches)
        args.push_back("--no-batch");
    return args;
}

std::size_t Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Seconds one upload of `count` entries takes, or nothing when it failed.
std::optional<double> Upload(const fs::path& scratch, int latencyMs, int count, bool batches, bool syncs) {
    static int round = 0;
    const fs::path dir = scratch / ("round" + std::to_string(++round));
    fs::create_directories(dir);
    bench::SpawnedSimulator sim(dir, SimulatorArguments(latencyMs, count, batches));
    if (sim.Port() == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return std::nullopt;
    }
    SpawnOptions options{dir / "cli.out", dir / "cli.err", {}, {}};
    options.env["XDG_STATE_HOME"] = (dir / "state").string();
    options.env["HOME"] = dir.string();
    if (!syncs)
        options.env["LD_PRELOAD"] = NOSYNC_LIBRARY;
    const fs::path csv = dir / "queue.csv";
    const auto start = Clock::now();
    const auto result =
        testsupport::RunToEnd(BinDir() / "korvane-cli",
                              {"upload", "--address", "127.0.0.1", "--port", std::to_string(sim.Port()),
                               "--queue", std::to_string(QUEUE), "--out", csv.string()},
                              options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.code != 0 || Lines(csv) != static_cast<std::size_t>(count) + 1) {
        std::fprintf(stderr, "the upload failed (exit %d, %zu lines): %s\n", result.code, Lines(csv),
                     result.err.c_str());
        return std::nullopt;
    }
    fs::remove_all(dir);
    return seconds;
}

void Report(const char* what, int count, double seconds) {
    std::printf("%s: %d entries in %.2f s (%.0f entries/s)\n", what, count, seconds, count / seconds);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    testsupport::TempDir scratch;
    const int count = quick ? 4000 : FULL_QUEUE;
    const int rounds = quick ? 1 : 3;

    // Without latency first: what durability costs a batched upload against
    // one entry at a time that never synced.
    std::vector<double> durable, unsynced;
    for (int r = 0; r < rounds; ++r) {
        const auto batched = Upload(scratch.path(), 0, count, true, true);
        const auto single = Upload(scratch.path(), 0, count, false, false);
        if (!batched || !single)
            return 1;
        durable.push_back(*batched);
        unsynced.push_back(*single);
    }
    const double durableSeconds = bench::Median(durable);
    const double unsyncedSeconds = bench::Median(unsynced);
    Report("latency 0 ms, batched, journal synced", count, durableSeconds);
    Report("latency 0 ms, one at a time, journal not synced", count, unsyncedSeconds);
    std::printf("durable ratio: %.2f (batched and synced entries/s over one at a time unsynced)\n",
                unsyncedSeconds / durableSeconds);

    // A PLC that answers after 1 ms: the full queue both ways, once each
    // (one at a time takes minutes).
    const auto batched = Upload(scratch.path(), 1, count, true, true);
    if (!batched)
        return 1;
    Report("latency 1 ms, batched", count, *batched);
    const auto single = Upload(scratch.path(), 1, count, false, true);
    if (!single)
        return 1;
    Report("latency 1 ms, one at a time", count, *single);
    std::printf("ratio: %.4f (batched time over one-at-a-time time at 1 ms)\n", *batched / *single);
    return 0;
}
