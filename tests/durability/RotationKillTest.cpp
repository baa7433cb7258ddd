// korvane-cli monitoring into small rotated files, killed as a new file
// appears (and a moment later), restarted each time, then a last clean run:
// across the files, in the order they were started, every entry the PLC
// removed is there once, and every file starts with the header.
#include "CliHarness.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>

namespace durability {

namespace {

constexpr const char* kHeader = "Data1,Data2,Data3,Data4,Data5,Data6,Data7,Data8,Data9,Data10,Data11,Data12,"
                                "Data13,Data14,Data15,Data16,Data17,Data18,Data19,Data20,";

class RotationKill : public CliHarness {
protected:
    // The rotated files of `base`, oldest first (by the time in the name,
    // then the number of a second file in the same second).
    std::vector<fs::path> Files(const fs::path& base) const {
        const std::regex name(base.stem().string() + R"(-(\d{8}-\d{6})(?:-(\d+))?)" +
                              base.extension().string());
        std::vector<std::pair<std::pair<std::string, int>, fs::path>> found;
        for (const auto& item : fs::directory_iterator(base.parent_path())) {
            std::smatch match;
            const std::string file = item.path().filename().string();
            if (std::regex_match(file, match, name))
                found.push_back({{match[1], match[2].matched ? std::stoi(match[2]) : 0}, item.path()});
        }
        std::sort(found.begin(), found.end());
        std::vector<fs::path> files;
        for (auto& [key, path] : found)
            files.push_back(std::move(path));
        return files;
    }
};

} // namespace

TEST_F(RotationKill, KilledAsItStartsNewFilesEveryEntryStaysOnceAcrossThem) {
    constexpr std::size_t kTotal = 6000;
    // Replies after 3 ms: a run takes its batches at a pace its files can be
    // seen starting at, and the PLC never runs dry before the last run.
    plcsim::SimulatorOptions paced;
    paced.latencyMs = 3;
    StartSimulator(kTotal, paced);
    const auto expected = Numbered(kTotal);
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    const fs::path base = logs / "line.csv";
    // About 2 KB a file: some 160 entries, twenty files and more.
    const std::vector<std::string> rotate{"--rotate-mb", "0.002"};

    std::mt19937_64 random(PlanSeed());
    for (int run = 1; run <= 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::size_t filesBefore = Files(base).size();
        // Killed once the run has started its first file (as it begins), its
        // second or its third, after a pause of 0 to 3 ms: the moments around
        // a rotation.
        const std::size_t newFiles = std::uniform_int_distribution<std::size_t>(1, 3)(random);
        const int pauseUs = std::uniform_int_distribution<int>(0, 3000)(random);
        std::printf("run %d: killed at its file %zu + %d us\n", run, newFiles, pauseUs);
        auto child = Start(Monitor(base, rotate));
        ASSERT_TRUE(WaitUntil(*child, [&] { return Files(base).size() >= filesBefore + newFiles; }))
            << Files(base).size() << " files, " << Acknowledged() << " entries acknowledged\n"
            << child->Err();
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        child->Signal(SIGKILL);
        EXPECT_EQ(child->Wait(), -SIGKILL) << "ended by itself first\n" << child->Err();
    }

    const std::uint64_t connected = sim->connectionsAccepted();
    auto last = Start(Monitor(base, rotate));
    ASSERT_TRUE(WaitUntil(*last, [&] { return Waiting() == 0 && sim->connectionsAccepted() > connected; }))
        << last->Err();
    last->Signal(SIGTERM);
    EXPECT_EQ(last->Wait(), 0) << last->Err();
    EXPECT_EQ(Acknowledged(), kTotal);
    EXPECT_EQ(Journals("monitor-").size(), 0u);
    EXPECT_FALSE(fs::exists(base));

    std::vector<std::string> kept;
    std::string where;
    for (const fs::path& file : Files(base)) {
        const LogFile log = ReadLog(file);
        EXPECT_EQ(log.header, kHeader) << file;
        EXPECT_EQ(log.tail, "") << file;
        where += file.filename().string() + ": " + std::to_string(log.lines.size()) + "  ";
        kept.insert(kept.end(), log.lines.begin(), log.lines.end());
    }
    ASSERT_TRUE(IsPrefix(kept, expected)) << where;
    EXPECT_EQ(kept.size(), kTotal) << "entries the PLC removed are missing\n" << where;
}

} // namespace durability
