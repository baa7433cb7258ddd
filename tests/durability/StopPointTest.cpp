// A stop asked for at each point of taking an entry, with the PLC's reply held
// there: what the PLC removed is exactly what korvane-cli kept, for the
// monitor and the upload alike.
#include "CliHarness.h"

#include <signal.h>

#include <optional>
#include <span>

namespace durability {

namespace {

using Kind = plcsim::FaultPlan::Kind;

enum class Counter { None, Served, Acknowledged };

struct StopCase {
    const char* name;
    Kind kind;        // which replies the simulator faults
    int holdEvery;    // every Nth of them held back
    int holdMs;       //   by this long
    int garbleEvery;  // every Nth of them broken
    int dropEvery;    // every Nth takes effect, then the link drops
    int latencyMs;    // every reply's own delay
    Counter counter;  // the signal goes when this count of the PLC
    std::uint64_t at; //   reaches this
    int signal;
    std::vector<std::string> monitorStop; // or the monitor stops by itself (and the upload does not run)
    std::optional<std::uint64_t> removed; // how many the PLC must have removed, when that is certain
    std::optional<int> uploadExit;        // 7: the upload lost its link part way and says so; none: the
                                          // failure and the stop race, either may end it
};

constexpr auto None = Counter::None;
constexpr auto Served = Counter::Served;
constexpr auto Acked = Counter::Acknowledged;
const std::optional<std::uint64_t> Any;

// An older PLC: one entry per read and per acknowledgement. The driver's
// first read of a connection is a batch read the PLC refuses: reads count
// from it.
// clang-format off
const StopCase kSingleCases[] = {
    // A read in flight when the stop comes: its entry stays in the PLC.
    {"in the read, reply held 1.1 s",                   Kind::Read, 5, 1100, 0, 0, 0, Served, 4,  SIGINT,  {}, 3,   0},
    {"in the read, reply held 2 s",                     Kind::Read, 5, 2000, 0, 0, 0, Served, 4,  SIGTERM, {}, 3,   0},
    // The read's reply on its way: the stop lands before, in or after the store.
    {"between read and acknowledgement",                Kind::All,  0, 0,    0, 0, 2, Served, 20, SIGINT,  {}, Any, 0},
    // The PLC removed the entry and holds its reply: the stop waits for it.
    {"in the acknowledgement, reply held 1.1 s",        Kind::Ack,  4, 1100, 0, 0, 0, Acked,  4,  SIGINT,  {}, 4,   0},
    {"in the acknowledgement, reply held 2 s",          Kind::Ack,  4, 2000, 0, 0, 0, Acked,  4,  SIGHUP,  {}, 4,   0},
    // Past the driver's 3 s reply time-out, a broken reply, the link gone
    // after the PLC removed the entry: the outcome is unknown, the entry stored.
    {"in the acknowledgement, reply held 4 s",          Kind::Ack,  4, 4000, 0, 0, 0, Acked,  4,  SIGINT,  {}, 4,   7},
    {"in the acknowledgement, reply garbled",           Kind::Ack,  0, 0,    4, 0, 0, Acked,  4,  SIGINT,  {}, Any, {}},
    {"in the acknowledgement, link dropped after it",   Kind::Ack,  0, 0,    0, 4, 0, Acked,  4,  SIGINT,  {}, Any, {}},
    {"between acknowledgement and hand-over",           Kind::All,  0, 0,    0, 0, 0, Acked,  20, SIGINT,  {}, Any, 0},
    // The monitor's own ends while an acknowledgement's reply is held.
    {"--count 2, third acknowledgement held 1.1 s",     Kind::Ack,  3, 1100, 0, 0, 0, None,   0,  0, {"--count", "2"},    2,   0},
    {"--duration 1, every second acknowledgement held", Kind::Ack,  2, 1100, 0, 0, 0, None,   0,  0, {"--duration", "1"}, Any, 0},
};

// Batches: the 200 entries come in two, 128 and 72, each read and then
// acknowledged through its last entry with one request.
const StopCase kBatchCases[] = {
    {"in the second batch read, reply held 1.1 s",      Kind::Read, 2, 1100, 0, 0, 0, Served, 200, SIGINT,  {}, 128, 0},
    {"in the second batch read, reply held 2 s",        Kind::Read, 2, 2000, 0, 0, 0, Served, 200, SIGTERM, {}, 128, 0},
    {"between batch read and acknowledgement",          Kind::All,  0, 0,    0, 0, 2, Served, 200, SIGINT,  {}, Any, 0},
    {"in the second acknowledgement, reply held 1.1 s", Kind::Ack,  2, 1100, 0, 0, 0, Acked,  200, SIGINT,  {}, 200, 0},
    {"in the second acknowledgement, reply held 2 s",   Kind::Ack,  2, 2000, 0, 0, 0, Acked,  200, SIGHUP,  {}, 200, 0},
    {"in the second acknowledgement, reply held 4 s",   Kind::Ack,  2, 4000, 0, 0, 0, Acked,  200, SIGINT,  {}, 200, 7},
    {"in the second acknowledgement, reply garbled",    Kind::Ack,  0, 0,    2, 0, 0, Acked,  200, SIGINT,  {}, Any, {}},
    {"in the second acknowledgement, link dropped",     Kind::Ack,  0, 0,    0, 2, 0, Acked,  200, SIGINT,  {}, Any, {}},
    {"between acknowledgement and hand-over",           Kind::All,  0, 0,    0, 0, 0, Acked,  128, SIGINT,  {}, Any, 0},
    {"--count 2, its acknowledgement held 1.1 s",       Kind::Ack,  1, 1100, 0, 0, 0, None,   0,   0, {"--count", "2"},   2,   0},
    {"--count 150 across two batches",                  Kind::Ack,  2, 1100, 0, 0, 0, None,   0,   0, {"--count", "150"}, 150, 0},
    {"--duration 1, every second acknowledgement held", Kind::Ack,  2, 1100, 0, 0, 0, None,   0,   0, {"--duration", "1"}, Any, 0},
};
// clang-format on

struct CaseTable {
    const char* plc;
    bool oldPlc;
    std::span<const StopCase> cases;
};
const CaseTable kTables[] = {{"older PLC", true, kSingleCases}, {"batches", false, kBatchCases}};

class StopPoints : public CliHarness {
protected:
    static constexpr std::size_t kPreload = 200;

    // Starts a fresh PLC and state for one case and stops `arguments` as it says.
    // The exit status, or nullopt when the run did not get to the stop.
    std::optional<int> RunCase(const StopCase& c, bool oldPlc, const std::string& folder,
                               const std::function<std::vector<std::string>(const fs::path&)>& arguments,
                               const fs::path& file, std::string* err) {
        if (sim)
            sim->stop();
        home = dir / folder / "home";
        plcsim::SimulatorOptions options;
        options.latencyMs = c.latencyMs;
        options.faults.kind = c.kind;
        options.faults.delayEvery = c.holdEvery;
        options.faults.delayMs = c.holdMs;
        options.faults.garbleEvery = c.garbleEvery;
        options.faults.dropEvery = c.dropEvery;
        options.faults.noBatch = oldPlc;
        StartSimulator(kPreload, options);
        auto child = Start(arguments(file));
        if (c.counter != Counter::None) {
            const bool reached = WaitUntil(*child, [&] {
                const auto counters = sim->plc().counters(kQueue);
                return (c.counter == Counter::Served ? counters.served : counters.acknowledged) >= c.at;
            });
            if (!reached) {
                *err = child->Err();
                return std::nullopt;
            }
            child->Signal(c.signal);
        }
        const int status = child->Wait();
        *err = child->Err();
        return status;
    }

    void CheckKept(const StopCase& c, const std::vector<std::string>& kept, const std::string& err) {
        const std::uint64_t removed = Acknowledged();
        EXPECT_EQ(kept.size(), removed) << "the PLC removed " << removed << ", " << kept.size() << " kept\n"
                                        << err;
        EXPECT_TRUE(IsPrefix(kept, Numbered(kPreload)));
        EXPECT_EQ(Waiting(), kPreload - removed);
        if (c.removed) {
            EXPECT_EQ(removed, *c.removed);
        }
        EXPECT_EQ(Journals("").size(), 0u) << "a clean stop leaves no journal";
    }
};

} // namespace

TEST_F(StopPoints, MonitorKeepsExactlyWhatThePlcRemoved) {
    int i = 0;
    for (const CaseTable& table : kTables) {
        for (const StopCase& c : table.cases) {
            SCOPED_TRACE(std::string(table.plc) + ", " + c.name);
            const std::string folder = "monitor-" + std::to_string(++i);
            fs::create_directories(dir / folder);
            std::string err;
            const auto status = RunCase(
                c, table.oldPlc, folder, [&](const fs::path& log) { return Monitor(log, c.monitorStop); },
                dir / folder / "m.csv", &err);
            ASSERT_TRUE(status) << "the run ended before the stop point\n" << err;
            EXPECT_EQ(*status, 0) << Describe(*status) << "\n" << err;
            const LogFile log = ReadLog(dir / folder / "m.csv");
            EXPECT_EQ(log.tail, "");
            CheckKept(c, log.lines, err);
            EXPECT_NE(err.find(std::to_string(log.lines.size()) + " entries from queue 1 logged"),
                      std::string::npos)
                << err;
        }
    }
}

TEST_F(StopPoints, UploadKeepsExactlyWhatThePlcRemoved) {
    int i = 0;
    for (const CaseTable& table : kTables) {
        for (const StopCase& c : table.cases) {
            if (c.counter == Counter::None)
                continue; // the monitor's own stops
            SCOPED_TRACE(std::string(table.plc) + ", " + c.name);
            const std::string folder = "upload-" + std::to_string(++i);
            fs::create_directories(dir / folder);
            std::string err;
            const fs::path out = dir / folder / "u.csv";
            const auto status = RunCase(
                c, table.oldPlc, folder, [&](const fs::path& file) { return Upload(file); }, out, &err);
            ASSERT_TRUE(status) << "the run ended before the stop point\n" << err;
            if (c.uploadExit) {
                EXPECT_EQ(*status, *c.uploadExit) << Describe(*status) << "\n" << err;
            }
            ASSERT_TRUE(fs::exists(out)) << Describe(*status) << "\n" << err;
            CheckKept(c, CsvEntries(out), err);
        }
    }
}

} // namespace durability
