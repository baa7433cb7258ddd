#pragma once
// korvane-cli run against the simulated PLC in this process, as a user runs
// it, with a home and state folder of the test's own; and what it left behind
// read back: the monitor log, the upload's CSV files, the state folder.
#include "TempDir.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace durability {

namespace fs = std::filesystem;

// How a korvane-cli process is started beyond its arguments.
struct Launch {
    bool stderrClosedPipe = false;          // standard error a pipe whose reader is gone
    rlim_t fileSizeLimit = RLIM_INFINITY;   // RLIMIT_FSIZE of the program, SIGXFSZ ignored
    std::vector<std::string> environment{}; // more variables, NAME=value
};

// A started korvane-cli.
class Child {
public:
    Child(pid_t pid, fs::path err) : m_pid(pid), m_err(std::move(err)) {}
    ~Child(); // kills a child still running, so a failed test leaves none behind
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Ended(); // without waiting
    int Wait();   // exit code, or minus the signal that ended it
    void Signal(int signal) const;
    std::string Err() const; // what it said on standard error (empty for a pipe)

private:
    pid_t m_pid;
    fs::path m_err;
    std::optional<int> m_status;
};

std::string Describe(int status); // "exit 3" or "killed by SIGPIPE"

class CliHarness : public ::testing::Test {
protected:
    static constexpr int kQueue = 1;

    // The simulated PLC with `preload` numbered entries ("entry-1", ...) in queue 1.
    void StartSimulator(std::size_t preload, plcsim::SimulatorOptions options = {});
    void TearDown() override;

    // korvane-cli with HOME and the XDG folders below Home().
    std::unique_ptr<Child> Start(const std::vector<std::string>& arguments, const Launch& how = {});
    // Runs to its end; the exit code (or minus the signal).
    int Run(const std::vector<std::string>& arguments, std::string* err = nullptr);
    std::vector<std::string> Monitor(const fs::path& log, const std::vector<std::string>& more = {}) const;
    // korvane-cli monitor into a sink only.
    std::vector<std::string> SinkMonitor(const std::string& url,
                                         const std::vector<std::string>& more = {}) const;
    std::vector<std::string> Upload(const fs::path& out) const;
    std::vector<std::string> Recover(const fs::path& out) const;

    // Polls until `done` holds (true), the child ends or a minute passes (false).
    static bool WaitUntil(Child& child, const std::function<bool()>& done);

    std::uint64_t Acknowledged() const { return sim->plc().counters(kQueue).acknowledged; }
    std::size_t Waiting() const { return sim->plc().waiting(kQueue); }

    // The folder HOME points at; XDG_STATE_HOME is below it. Set it before
    // starting anything to give a part of a test a state of its own.
    fs::path home;
    fs::path StateFolder() const { return home / "state" / "Korvane"; }
    // The journals korvane-cli left in the state folder ("upload-" or "monitor-").
    std::vector<fs::path> Journals(const std::string& prefix) const;

    testsupport::TempDir dir;
    std::unique_ptr<plcsim::Simulator> sim;
    int port = 0;
    int spawned = 0;
};

// The numbered texts the simulator deposits: "entry-1" to "entry-<count>".
std::vector<std::string> Numbered(std::size_t count);

// A monitor log as it lies on disk: the header, the whole lines after it
// (without CR LF) and whatever follows the last line end.
struct LogFile {
    std::string header;
    std::vector<std::string> lines;
    std::string tail;
};
LogFile ReadLog(const fs::path& path);

// The entries of an upload CSV (the first field of each row after the header).
std::vector<std::string> CsvEntries(const fs::path& path);

// True when `lines` are the first lines.size() of `expected`; else says where not.
::testing::AssertionResult IsPrefix(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected, std::size_t from = 0);

// The seed of a randomised plan: KORVANE_KILL_SEED when set (to replay a
// plan), else a fresh one. Printed either way.
std::uint64_t PlanSeed();

} // namespace durability
