// The built program as a user runs it, killed (SIGKILL) in the middle of an
// upload from a simulated PLC of numbered entries; started again, it offers
// what the upload took, and that is exported, then the rest of the queue is
// uploaded and exported. Every entry leaves the PLC exactly once, in order.
#include "EntryJournal.h"
#include "StateFolder.h"
#include "Subprocess.h"
#include "TempDir.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEntries = 600;
constexpr int kQueue = 0; // the queue the window selects at start

// Waits for `pid` up to `limit`; kills it and fails when it takes longer.
int WaitExitWithin(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "korvane did not end within " << limit.count() << " s";
            return -2;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The entry numbers of a CSV export, in its order.
std::vector<int> ExportedNumbers(const fs::path& path) {
    std::vector<int> numbers;
    std::istringstream in(testsupport::ReadFile(path));
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line))
        numbers.push_back(std::stoi(line.substr(0, line.find(','))));
    return numbers;
}

class KillRecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        plcsim::SimulatorOptions options;
        options.latencyMs = 1; // a PLC's scan time: the upload takes a few seconds
        sim = std::make_unique<plcsim::Simulator>(options);
        port = sim->start();
        for (int n = 1; n <= kEntries; ++n)
            sim->plc().deposit(kQueue, std::to_string(n));
        // A profile of its own pointed at the simulator; the test main's
        // HOME and XDG folders are the program's too.
        const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Korvane";
        fs::create_directories(config);
        testsupport::WriteFile(config / "KillTest.conf",
                               "[Config]\nIP=127.0.0.1\nPort=" + std::to_string(port) + "\n");
    }
    void TearDown() override { sim->stop(); }

    pid_t StartKorvane(const std::string& run, const std::string& steps, const std::string& choice) {
        testsupport::SpawnOptions options{dir / (run + ".out"),
                                          dir / (run + ".err"),
                                          dir.path(),
                                          {{"QT_QPA_PLATFORM", "offscreen"},
                                           {"KORVANE_TEST_STEPS", steps},
                                           {"KORVANE_TEST_CHOICE", choice}}};
        return testsupport::Spawn(testsupport::BinaryDir() / "automation" / "korvane",
                                  {"--profile", "KillTest"}, options);
    }
    std::string Output(const std::string& run) const { return testsupport::ReadFile(dir / (run + ".out")); }
    std::uint64_t Acknowledged() { return sim->plc().counters(kQueue).acknowledged; }

    testsupport::TempDir dir;
    std::unique_ptr<plcsim::Simulator> sim;
    std::uint16_t port = 0;
};

TEST_F(KillRecoveryTest, KilledMidUploadTheNextStartRecoversEveryEntryOnce) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Somewhere in the first two thirds, so that some entries are left for the final upload.
    const std::uint64_t killAt = std::uniform_int_distribution<std::uint64_t>(10, kEntries * 2 / 3)(random);
    std::printf("seed %u: kill after %llu entries acknowledged\n", seed,
                static_cast<unsigned long long>(killAt));
    SCOPED_TRACE("seed " + std::to_string(seed));

    const pid_t first = StartKorvane("first", "upload", "cancel");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Acknowledged() < killAt && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200us);
    ::kill(first, SIGKILL);
    EXPECT_EQ(testsupport::WaitExit(first), -1);
    ASSERT_GE(Acknowledged(), killAt) << Output("first") << testsupport::ReadFile(dir / "first.err");
    const std::uint64_t taken = Acknowledged();
    ASSERT_LT(taken, static_cast<std::uint64_t>(kEntries)) << "the upload ended before the kill";

    const fs::path recovered = dir / "recovered.csv";
    const fs::path rest = dir / "rest.csv";
    const pid_t second = StartKorvane(
        "second", "export=" + recovered.string() + ";upload;export=" + rest.string() + ";close", "yes");
    EXPECT_EQ(WaitExitWithin(second, 120s), 0) << testsupport::ReadFile(dir / "second.err");

    // The offer named the PLC and the queue.
    const std::string out = Output("second");
    EXPECT_NE(out.find("box: An upload ended before its entries were exported"), std::string::npos) << out;
    EXPECT_NE(out.find("from the PLC 127.0.0.1:" + std::to_string(port) + ", queue 0"), std::string::npos)
        << out;

    // What the killed upload took: every entry the PLC gave up, and at most
    // the one stored whose removal was never sent.
    const std::vector<int> first_part = ExportedNumbers(recovered);
    ASSERT_GE(first_part.size(), taken);
    ASSERT_LE(first_part.size(), taken + 1);
    std::vector<int> all = first_part;
    const std::vector<int> second_part = ExportedNumbers(rest);
    all.insert(all.end(), second_part.begin(), second_part.end());
    std::vector<int> expected(kEntries);
    for (int n = 1; n <= kEntries; ++n)
        expected[static_cast<std::size_t>(n - 1)] = n;
    EXPECT_EQ(all, expected) << "recovered " << first_part.size() << ", then uploaded " << second_part.size();

    EXPECT_EQ(sim->plc().waiting(kQueue), 0u);
    EXPECT_TRUE(intake::JournalFiles(intake::StateFolder(), intake::JournalKind::Upload).empty());
}

} // namespace
