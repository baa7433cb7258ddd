// korvane-plcsim's options, and the command itself run as users run it.
#include "plcsim/CommandLine.h"
#include "../tarvo/CaseName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace plcsim;

TEST(CommandLine, DefaultsAreLoopbackAndPort50000) {
    CommandLine cl = parseCommandLine({});
    EXPECT_TRUE(cl.error.empty());
    EXPECT_EQ(cl.options.listen, "127.0.0.1");
    EXPECT_EQ(cl.options.port, 50000);
    EXPECT_FALSE(cl.help);
}

TEST(CommandLine, EveryOptionIsTaken) {
    CommandLine cl = parseCommandLine({"--listen",
                                       "0.0.0.0",
                                       "--port=0",
                                       "--preload",
                                       "3=100",
                                       "--preload",
                                       "4=7",
                                       "--rate",
                                       "5=2.5",
                                       "--rate-count",
                                       "5=40",
                                       "--stats",
                                       "/tmp/stats",
                                       "--unsupported",
                                       "9",
                                       "--unsupported",
                                       "10",
                                       "--latency-ms",
                                       "20",
                                       "--drop-every",
                                       "4",
                                       "--drop-probability",
                                       "0.25",
                                       "--drop-point",
                                       "before",
                                       "--garble-every",
                                       "6",
                                       "--delay-every",
                                       "7",
                                       "--delay-ms",
                                       "300",
                                       "--silent",
                                       "--fault-kind",
                                       "ack",
                                       "--no-nul",
                                       "--no-batch",
                                       "--status-00",
                                       "--entry-length",
                                       "300",
                                       "--pattern",
                                       "{n}",
                                       "--lines",
                                       "1=/tmp/x",
                                       "--lines",
                                       "2=-",
                                       "--instance",
                                       "18446744073709551615"});
    ASSERT_EQ(cl.error, "");
    const SimulatorOptions& o = cl.options;
    EXPECT_EQ(o.listen, "0.0.0.0");
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.preload, (std::map<int, std::size_t>{{3, 100}, {4, 7}}));
    EXPECT_EQ(o.instance, 18446744073709551615u);
    EXPECT_EQ(o.rate.at(5), 2.5);
    EXPECT_EQ(o.rateCount.at(5), 40u);
    EXPECT_EQ(cl.statsFile, "/tmp/stats");
    EXPECT_EQ(o.unsupported, (std::vector<int>{9, 10}));
    EXPECT_EQ(o.latencyMs, 20);
    EXPECT_EQ(o.faults.dropEvery, 4);
    EXPECT_EQ(o.faults.dropProbability, 0.25);
    EXPECT_EQ(o.faults.dropPoint, FaultPlan::DropPoint::BeforeEffect);
    EXPECT_EQ(o.faults.garbleEvery, 6);
    EXPECT_EQ(o.faults.delayEvery, 7);
    EXPECT_EQ(o.faults.delayMs, 300);
    EXPECT_EQ(o.faults.kind, FaultPlan::Kind::Ack);
    EXPECT_TRUE(o.faults.silent && o.faults.entriesWithoutNul && o.faults.status00 && o.faults.noBatch);
    EXPECT_EQ(o.entryLength, 300u);
    EXPECT_EQ(o.pattern, "{n}");
    EXPECT_EQ(o.lineSources.at(1), "/tmp/x");
    EXPECT_EQ(cl.stdinQueue, 2);
}

struct BadArgsCase {
    const char* name;
    std::vector<std::string> args;
};

class CommandLineRefuses : public testing::TestWithParam<BadArgsCase> {};

TEST_P(CommandLineRefuses, WithAMessage) {
    EXPECT_FALSE(parseCommandLine(GetParam().args).error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefuses,
    testing::Values(BadArgsCase{"UnknownOption", {"--fast"}}, BadArgsCase{"MissingValue", {"--port"}},
                    BadArgsCase{"PortTooLarge", {"--port", "65536"}},
                    BadArgsCase{"PortNotANumber", {"--port", "5x"}},
                    BadArgsCase{"QueueOutOfRange", {"--preload", "256=1"}},
                    BadArgsCase{"PreloadOverCapacity", {"--preload", "1=65536"}},
                    BadArgsCase{"PreloadWithoutQueue", {"--preload", "100"}},
                    BadArgsCase{"InstanceZero", {"--instance", "0"}},
                    BadArgsCase{"InstanceOver64Bits", {"--instance", "18446744073709551616"}},
                    BadArgsCase{"NegativeRate", {"--rate", "1=-1"}},
                    BadArgsCase{"NegativeRateCount", {"--rate-count", "1=-1"}},
                    BadArgsCase{"StatsWithoutFile", {"--stats="}},
                    BadArgsCase{"ProbabilityAboveOne", {"--drop-probability", "1.5"}},
                    BadArgsCase{"DropEveryZero", {"--drop-every", "0"}},
                    BadArgsCase{"UnknownDropPoint", {"--drop-point", "during"}},
                    BadArgsCase{"EntryLengthOverFrame", {"--entry-length", "4092"}},
                    BadArgsCase{"UnknownFaultKind", {"--fault-kind", "hello"}},
                    BadArgsCase{"FlagWithValue", {"--silent=1"}}),
    CaseName());

TEST(CommandLine, HelpDocumentsEveryOption) {
    EXPECT_TRUE(parseCommandLine({"--help"}).help);
    const std::string help = usageText();
    for (const char* option :
         {"--listen",      "--port",         "--preload",          "--rate",       "--unsupported",
          "--latency-ms",  "--drop-every",   "--status-00",        "--help",       "--lines",
          "--pattern",     "--entry-length", "--drop-probability", "--drop-point", "--garble-every",
          "--delay-every", "--delay-ms",     "--silent",           "--no-nul",     "--fault-kind",
          "--no-batch",    "--rate-count",   "--instance",         "--stats"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(EntryPattern, FillsTimeCounterQueueAndValues) {
    EntryPattern pattern("{time}|{queue}|{n}|{rand}|{other}", 0);
    std::string text = pattern.make(7, 42);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\|7\|42\|\d{1,4}\|\{other\})")))
        << text;
    EXPECT_EQ(EntryPattern("{n}", 300).make(0, 1).size(), 300u);
}

// ---- the command ----------------------------------------------------------

namespace {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;
};

Child spawn(const std::vector<std::string>& args) {
    int outPipe[2], inPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(inPipe), 0);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(outPipe[1], 1);
        dup2(inPipe[0], 0);
        close(outPipe[0]);
        close(inPipe[1]);
        std::string program = (testsupport::BinaryDir() / "bin" / "korvane-plcsim").string();
        std::vector<char*> argv{program.data()};
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(inPipe[0]);
    c.out = fdopen(outPipe[0], "r");
    c.in = inPipe[1];
    return c;
}

std::string line(FILE* f) {
    char buffer[512];
    return fgets(buffer, sizeof buffer, f) ? std::string(buffer) : std::string();
}

std::string rest(FILE* f) {
    std::string all;
    for (std::string l = line(f); !l.empty(); l = line(f))
        all += l;
    return all;
}

} // namespace

TEST(Command, PrintsTheBoundPortFirstAndASummaryOnSigterm) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "lines.txt", "alpha\r\nbeta\n");
    Child c = spawn({"--port", "0", "--preload", "3=4", "--unsupported", "4", "--lines",
                     "6=" + (dir / "lines.txt").string(), "--lines", "7=-"});
    std::string first = line(c.out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+)\n)"))) << first;
    EXPECT_NE(std::stoi(m[1]), 0);

    ASSERT_EQ(write(c.in, "from stdin\n", 11), 11);
    close(c.in);
    kill(c.pid, SIGTERM);
    std::string summary = rest(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    fclose(c.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(summary.find("stopped on SIGTERM: produced "), std::string::npos) << summary;
    EXPECT_NE(summary.find("queue 3: produced 4, served 0, acknowledged 0, waiting 4"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("queue 6: produced 2,"), std::string::npos) << summary;
}

// A steady rate that stops after a count, and the counters in a file that is
// replaced while it runs and written once more at the stop.
TEST(Command, RateCountStopsTheDepositsAndStatsFileHasTheCounters) {
    testsupport::TempDir dir;
    const auto stats = dir / "stats";
    Child c = spawn({"--port", "0", "--rate", "3=5000", "--rate-count", "3=50", "--preload", "4=2", "--stats",
                     stats.string()});
    ASSERT_NE(line(c.out).find("listening on"), std::string::npos);
    close(c.in);
    const std::regex running(R"(instance \d+\n(queue 3 produced (\d+) .*\n)?queue 4 produced 2 served 0 )"
                             R"(acknowledged 0 waiting 2 overflowed 0\n)");
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("queue 3 produced 50 ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        seen = testsupport::ReadFile(stats);
        ASSERT_TRUE(std::regex_match(seen, running)) << seen; // never half written
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Time for another few hundred entries, had the count not stopped them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(c.pid, SIGTERM);
    const std::string summary = rest(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    fclose(c.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(summary.find("queue 3: produced 50, served 0, acknowledged 0, waiting 50\n"), std::string::npos)
        << summary;
    EXPECT_TRUE(std::regex_match(testsupport::ReadFile(stats),
                                 std::regex(R"(instance \d+\nqueue 3 produced 50 served 0 acknowledged 0 )"
                                            R"(waiting 50 overflowed 0\nqueue 4 produced 2 .*\n)")))
        << testsupport::ReadFile(stats);
}

TEST(Command, RefusesBadArgumentsAndHelpEndsCleanly) {
    Child bad = spawn({"--port", "x"});
    close(bad.in);
    EXPECT_EQ(rest(bad.out), "");
    int status = 0;
    waitpid(bad.pid, &status, 0);
    fclose(bad.out);
    EXPECT_EQ(WEXITSTATUS(status), 2);

    Child help = spawn({"--help"});
    close(help.in);
    EXPECT_NE(rest(help.out).find("--drop-every"), std::string::npos);
    waitpid(help.pid, &status, 0);
    fclose(help.out);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
