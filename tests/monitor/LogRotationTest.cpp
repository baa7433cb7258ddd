// A long run's log split over files by size and by day: every entry once, in
// order, whole, each file starting with the header and none past the size.
#include "LogRotation.h"
#include "MonitorCore.h"
#include "MonitorLog.h"
#include "PlcLink.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <regex>

using monitor::LocalDay;
using monitor::LogRotation;
using monitor::MonitorCore;
using monitor::MonitorLog;
using monitor::RotatedLogName;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A local time (this machine's time zone), as the names and the days use it.
Clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&local));
}

struct LogFile {
    fs::path path;
    std::string stamp; // YYYYMMDD-HHMMSS
    int n = 0;         // the number of a second file of the same second
    std::string bytes;
};

// The files named after `base` in its folder, in the order they were started.
std::vector<LogFile> FilesOf(const fs::path& base) {
    const std::regex name(base.stem().string() + R"(-(\d{8}-\d{6})(?:-(\d+))?)" + base.extension().string());
    std::vector<LogFile> files;
    for (const auto& item : fs::directory_iterator(base.parent_path())) {
        std::smatch match;
        const std::string file = item.path().filename().string();
        if (std::regex_match(file, match, name))
            files.push_back({item.path(), match[1], match[2].matched ? std::stoi(match[2]) : 0,
                             testsupport::ReadFile(item.path())});
    }
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
        return std::tie(a.stamp, a.n) < std::tie(b.stamp, b.n);
    });
    return files;
}

class Rotation : public testing::Test {
protected:
    Rotation() : core(link) {}
    void Arrive(const std::vector<std::string>& texts) {
        for (const auto& text : texts)
            core.Store().PushEntry(text);
    }

    testsupport::TempDir dir;
    fs::path base = dir / "run.csv";
    PlcLink link;
    MonitorCore core;
    Clock::time_point now = LocalTime(2024, 6, 15, 12, 0, 0);
    // A rotation on the test's clock.
    LogRotation Clocked(unsigned long long maxBytes, bool daily) {
        LogRotation rotation;
        rotation.maxBytes = maxBytes;
        rotation.daily = daily;
        rotation.now = [this] { return now; };
        return rotation;
    }
};

TEST(RotatedLogNameTest, PutsTheLocalDateAndTimeAndANumberBeforeTheExtension) {
    const auto at = LocalTime(2024, 6, 5, 8, 3, 9);
    EXPECT_EQ(RotatedLogName("/var/log/korvane/plc.csv", at), "/var/log/korvane/plc-20240605-080309-000.csv");
    EXPECT_EQ(RotatedLogName("/var/log/korvane/plc.csv", at, 2),
              "/var/log/korvane/plc-20240605-080309-002.csv");
    EXPECT_EQ(RotatedLogName("log", at), "log-20240605-080309-000");
    EXPECT_EQ(RotatedLogName("a.b/run.tar.csv", at), "a.b/run.tar-20240605-080309-000.csv");
    EXPECT_EQ(LocalDay(at), 20240605);
}

// Thousands of entries of every length, in drains of every size, into files
// of at most 8 KB: each file starts with the header and stays within the
// limit, and the files hold every entry once, in order, no line split.
TEST_F(Rotation, BySizeEveryEntryOnceInOrderAndNoFileBeyondTheLimit) {
    constexpr unsigned long long kLimit = 8 * 1024;
    core.SetLogRotation(Clocked(kLimit, false));
    ASSERT_TRUE(core.OpenLog(base.string(), MonitorLog::Mode::Append)) << core.FailedReason();

    std::mt19937 random(20);
    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 4000; ++i) {
        std::string text = "entry-" + std::to_string(i) + std::string(random() % 60, 'x');
        if (i % 97 == 0)
            text += ",\"quoted\"\r\nacross lines";
        expected += MonitorLog::Line(text);
        texts.push_back(std::move(text));
    }
    for (std::size_t at = 0; at < texts.size();) {
        const std::size_t drain = std::min<std::size_t>(1 + random() % 150, texts.size() - at);
        Arrive({texts.begin() + at, texts.begin() + at + drain});
        at += drain;
        core.FlushEntries(0);
        if (random() % 7 == 0)
            now += std::chrono::seconds(1); // several files a second, and a second now and then
    }
    EXPECT_EQ(core.LoggedOnDisk(), 4000);
    ASSERT_TRUE(core.CloseLog());

    const auto files = FilesOf(base);
    ASSERT_GT(files.size(), 20u);
    EXPECT_FALSE(fs::exists(base)) << "the name given only names the files";
    std::string all;
    std::size_t next = 0; // the entry each file's lines go on from
    for (const LogFile& file : files) {
        ASSERT_EQ(file.bytes.rfind(MonitorLog::Header(), 0), 0u) << file.path;
        EXPECT_LE(file.bytes.size(), kLimit) << file.path;
        all += file.bytes.substr(MonitorLog::Header().size());
        for (std::size_t at = MonitorLog::Header().size(); at < file.bytes.size() && next < texts.size();
             ++next) {
            const std::string line = MonitorLog::Line(texts[next]);
            ASSERT_EQ(file.bytes.compare(at, line.size(), line), 0) << file.path << " at entry " << next;
            at += line.size();
        }
        // Full: the next file's first line would not have fitted.
        if (next < texts.size()) {
            EXPECT_GT(file.bytes.size() + MonitorLog::Line(texts[next]).size(), kLimit) << file.path;
        }
    }
    EXPECT_EQ(next, texts.size());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(files.back().path.string(), core.Log().Path());
}

// A line longer than the limit goes into a file of its own, and the one after
// it into the next.
TEST_F(Rotation, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
    core.SetLogRotation(Clocked(1024, false));
    ASSERT_TRUE(core.OpenLog(base.string()));
    const std::string huge(3000, 'h');
    Arrive({"before", huge, "after"});
    core.FlushEntries(1);
    ASSERT_TRUE(core.CloseLog());
    const auto files = FilesOf(base);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].bytes, MonitorLog::Header() + MonitorLog::Line("before"));
    EXPECT_EQ(files[1].bytes, MonitorLog::Header() + MonitorLog::Line(huge));
    EXPECT_EQ(files[2].bytes, MonitorLog::Header() + MonitorLog::Line("after"));
}

// The same for the run's very first entry: the file it finds holds only the
// header, so the entry goes into it and no file is left with the header alone.
TEST_F(Rotation, AFirstLineLongerThanTheLimitStaysInTheFirstFile) {
    core.SetLogRotation(Clocked(1024, false));
    ASSERT_TRUE(core.OpenLog(base.string()));
    const std::string huge(3000, 'h');
    Arrive({huge, "after"});
    core.FlushEntries(1);
    ASSERT_TRUE(core.CloseLog());
    const auto files = FilesOf(base);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].bytes, MonitorLog::Header() + MonitorLog::Line(huge));
    EXPECT_EQ(files[1].bytes, MonitorLog::Header() + MonitorLog::Line("after"));
}

// The day changes with the clock the test turns, not at midnight: the first
// entry of a new day starts a file named by its time; a day without entries
// leaves no file behind, and a file the new day finds without entries is
// followed by one of the new day all the same.
TEST_F(Rotation, DailyANewFileForTheFirstEntryOfEachDay) {
    now = LocalTime(2024, 6, 15, 23, 59, 50);
    core.SetLogRotation(Clocked(0, true));
    ASSERT_TRUE(core.OpenLog(base.string()));
    Arrive({"15th a", "15th b"});
    core.FlushEntries(0);
    now = LocalTime(2024, 6, 15, 23, 59, 59);
    Arrive({"15th c"});
    core.FlushEntries(0);

    now = LocalTime(2024, 6, 16, 0, 0, 2);
    Arrive({"16th a"});
    core.FlushEntries(0);
    now = LocalTime(2024, 6, 16, 18, 0, 0);
    Arrive({"16th b"});
    core.FlushEntries(0);

    // The 17th passes without an entry; nothing happens until the 18th brings one.
    now = LocalTime(2024, 6, 17, 12, 0, 0);
    core.FlushEntries(0);
    now = LocalTime(2024, 6, 18, 7, 30, 0);
    core.FlushEntries(0);
    Arrive({"18th a"});
    core.FlushEntries(1);
    EXPECT_EQ(core.LoggedOnDisk(), 6);
    ASSERT_TRUE(core.CloseLog());

    const auto files = FilesOf(base);
    ASSERT_EQ(files.size(), 3u);
    const std::string& header = MonitorLog::Header();
    EXPECT_EQ(files[0].stamp, "20240615-235950");
    EXPECT_EQ(files[0].bytes,
              header + MonitorLog::Line("15th a") + MonitorLog::Line("15th b") + MonitorLog::Line("15th c"));
    EXPECT_EQ(files[1].stamp, "20240616-000002");
    EXPECT_EQ(files[1].bytes, header + MonitorLog::Line("16th a") + MonitorLog::Line("16th b"));
    EXPECT_EQ(files[2].stamp, "20240618-073000");
    EXPECT_EQ(files[2].bytes, header + MonitorLog::Line("18th a"));

    // A run started just before midnight that gets its first entry after it.
    MonitorCore late(link);
    now = LocalTime(2024, 6, 18, 23, 59, 59);
    late.SetLogRotation(Clocked(0, true));
    ASSERT_TRUE(late.OpenLog(base.string()));
    now = LocalTime(2024, 6, 19, 0, 0, 1);
    late.Store().PushEntry("19th a");
    late.FlushEntries(1);
    ASSERT_TRUE(late.CloseLog());
    const auto after = FilesOf(base);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[3].bytes, header);
    EXPECT_EQ(after[4].stamp, "20240619-000001");
    EXPECT_EQ(after[4].bytes, header + MonitorLog::Line("19th a"));
}

// Each run starts a file of its own, even within the second of the last one,
// and never writes into a file that is there already.
TEST_F(Rotation, EachRunStartsAFileOfItsOwnBesideTheOthers) {
    core.SetLogRotation(Clocked(1 << 20, false));
    testsupport::WriteFile(RotatedLogName(base.string(), now), "someone else's\r\n");
    for (const char* text : {"first run", "second run"}) {
        ASSERT_TRUE(core.OpenLog(base.string()));
        Arrive({text});
        core.FlushEntries(1);
        ASSERT_TRUE(core.CloseLog());
    }
    const auto files = FilesOf(base);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].bytes, "someone else's\r\n");
    EXPECT_EQ(files[1].bytes, MonitorLog::Header() + MonitorLog::Line("first run"));
    EXPECT_EQ(files[2].bytes, MonitorLog::Header() + MonitorLog::Line("second run"));
    EXPECT_EQ(files[2].n, 2);
}

} // namespace

namespace {

// Sorting the names, as ls or a script does, gives the order the files were started.
TEST_F(Rotation, SortedByNameTheFilesAreInTheOrderTheyWereStarted) {
    core.SetLogRotation(Clocked(1 << 20, false));
    std::vector<std::string> runs;
    for (int second : {0, 0, 0, 1, 1, 10}) {
        now = LocalTime(2024, 6, 15, 12, 0, second);
        runs.push_back("run " + std::to_string(runs.size()) + " at second " + std::to_string(second));
        ASSERT_TRUE(core.OpenLog(base.string()));
        Arrive({runs.back()});
        core.FlushEntries(1);
        ASSERT_TRUE(core.CloseLog());
    }
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path()))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), runs.size());
    EXPECT_EQ(names[0], "run-20240615-120000-000.csv");
    EXPECT_EQ(names[1], "run-20240615-120000-001.csv");
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(testsupport::ReadFile(dir / names[i]), MonitorLog::Header() + MonitorLog::Line(runs[i]))
            << names[i];
}

} // namespace
