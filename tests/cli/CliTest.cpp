// korvane-cli end to end: the built program, run as a script would run it,
// against the simulated PLC in this process.
#include "OdbcSession.h"
#include "SheetFile.h"
#include "Subprocess.h"
#include "TcpGate.h"
#include "TempDir.h"
#include "UploadExport.h"

#include "plcsim/Simulator.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

using Result = testsupport::RunResult;

class Cli : public ::testing::Test {
protected:
    void StartSimulator(plcsim::SimulatorOptions options = {}) {
        options.listen = "127.0.0.1";
        options.port = 0;
        sim = std::make_unique<plcsim::Simulator>(std::move(options));
        port = sim->start();
    }
    void TearDown() override {
        if (sim)
            sim->stop();
    }

    // `environment`: assignments put before the command, as a shell reads them.
    Result Run(const std::string& arguments, const std::string& environment = "") {
        return testsupport::RunShell(environment + (environment.empty() ? "" : " ") + "'" +
                                         (testsupport::BinaryDir() / "bin" / "korvane-cli").string() + "' " +
                                         arguments,
                                     dir.path());
    }
    // Starts korvane-cli in the background, its output going to files.
    pid_t Spawn(const std::vector<std::string>& arguments) {
        return testsupport::Spawn(testsupport::BinaryDir() / "bin" / "korvane-cli", arguments,
                                  {dir / "stdout", dir / "stderr", {}, {}});
    }
    static int Wait(pid_t pid) { return testsupport::WaitExit(pid); }
    // Waits (up to a minute) until the file holds at least `lines` lines.
    static size_t WaitForLines(const fs::path& file, size_t lines) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t have = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(file)) {
                const std::string text = ReadFile(file);
                have = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
                if (have >= lines)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return have;
    }
    // Waits (up to a minute) until the file holds `text`.
    static bool WaitForText(const fs::path& file, const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(file) && ReadFile(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<std::string> AtArgs(int queue) const {
        return {"--address", "127.0.0.1", "--port", std::to_string(port), "--queue", std::to_string(queue)};
    }
    std::string At(int queue) const {
        return "--address 127.0.0.1 --port " + std::to_string(port) + " --queue " + std::to_string(queue);
    }

    testsupport::TempDir dir;
    std::unique_ptr<plcsim::Simulator> sim;
    int port = 0;
};

// What the upload export writes for these entries.
std::string CsvOf(const std::vector<std::string>& entries) {
    const auto path =
        fs::temp_directory_path() / ("korvane-cli-expected-" + std::to_string(::getpid()) + ".csv");
    std::string error;
    EXPECT_TRUE(upload::ExportCsvFile(entries, path, &error)) << error;
    const std::string text = ReadFile(path);
    fs::remove(path);
    return text;
}

} // namespace

TEST_F(Cli, CheckTellsTheQueuesStateByItsExitCode) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 7;
    options.unsupported = {3};
    StartSimulator(options);
    struct Case {
        std::string arguments;
        int code;
        std::string said;
    } cases[] = {
        {"check " + At(1), 0, "queue 1: status words 1 and 7: 7 entries waiting\n"},
        {"check " + At(2), 3, "queue 2: status words 1 and 0: the queue is empty\n"},
        {"check " + At(3), 4, "queue 3: status words 0 and 0: the PLC does not support this queue\n"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.err;
        EXPECT_EQ(r.out, c.said) << c.arguments;
    }
    EXPECT_EQ(sim->plc().waiting(1), 7u); // a check takes nothing out
}

TEST_F(Cli, BadArgumentsAndADeadPlcHaveTheirOwnCodes) {
    StartSimulator();
    const int deadPort = port;
    sim->stop();
    struct Case {
        std::string arguments;
        int code;
        std::string said;
    } cases[] = {
        {"", 2, "no command given"},
        {"drain", 2, "unknown command \"drain\""},
        {"check --queue 256", 2, "--queue needs a number from 0 to 255"},
        {"check --port 0", 2, "--port needs a number from 1 to 65535"},
        {"check --address plc.local", 2, "--address needs an IPv4 address"},
        {"check --out x.csv", 2, "unknown option \"--out\" for check"},
        {"upload --queue 1", 2, "upload needs --out FILE"},
        {"upload --address 127.0.0.1 --port 1 --out x.xlsm", 2,
         "--out must name a .csv file or an .xls or .xlsx workbook"},
        {"check --queue 1", 2, "no --address given and Korvane has not saved a valid one"},
        {"check --address 127.0.0.1 --port " + std::to_string(deadPort), 6, "cannot connect to the PLC"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.arguments << "\n" << r.err;
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << c.arguments << "\n" << r.err;
    }
    // An argument error is its line and where the help is, nothing more.
    struct Pointer {
        std::string arguments;
        std::string said;
    } pointers[] = {
        {"", "korvane-cli: no command given\ntry 'korvane-cli --help'\n"},
        {"drain", "korvane-cli: unknown command \"drain\"\ntry 'korvane-cli --help'\n"},
        {"check --out x.csv",
         "korvane-cli: unknown option \"--out\" for check\ntry 'korvane-cli check --help'\n"},
        {"monitor --count 0 --log x.csv",
         "korvane-cli: --count needs a positive number, not \"0\"\ntry 'korvane-cli monitor --help'\n"},
    };
    for (const auto& p : pointers) {
        const Result r = Run(p.arguments);
        EXPECT_EQ(r.code, 2) << p.arguments;
        EXPECT_EQ(r.err, p.said) << p.arguments;
        EXPECT_EQ(r.out, "") << p.arguments;
    }
    for (const char* command : {"--version", "check --version"}) {
        const Result r = Run(command);
        EXPECT_EQ(r.code, 0) << command << "\n" << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(korvane-cli \d+\.\d+\.\d+(\.\d+)?\n)"))) << r.out;
        EXPECT_EQ(r.err, "") << command;
    }
    for (const char* command : {"--help", "check --help", "upload --help", "monitor --help"}) {
        const Result r = Run(command);
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_EQ(r.out.rfind("usage: korvane-cli", 0), 0u) << command;
        if (std::string(command) != "--help") {
            EXPECT_NE(r.out.find("Exit codes"), std::string::npos) << command;
        }
        EXPECT_EQ(r.err, "") << command;
    }
    // What exit 8 means with a sink is said where the exit codes are (the man page is made from it).
    EXPECT_NE(Run("monitor --help").out.find("the sink was refusing entries when the run ended"),
              std::string::npos);
}

TEST_F(Cli, AddressAndPortComeFromKorvanesProfileWhichStaysUntouched) {
    plcsim::SimulatorOptions options;
    options.preload[4] = 2;
    StartSimulator(options);
    const fs::path profile = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Korvane" / "Korvane.conf";
    fs::create_directories(profile.parent_path());
    const std::string saved = "[Config]\nIP=127.0.0.1\nPort=" + std::to_string(port) + "\n";
    std::ofstream(profile) << saved;

    const Result r = Run("check --queue 4");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(profile), saved);
    EXPECT_EQ(std::distance(fs::directory_iterator(profile.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Cli, UploadWritesEveryEntryAsTheExportDoes) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 120;
    options.preload[2] = 30;
    options.preload[3] = 7;
    StartSimulator(options);
    const auto entries = sim->plc().entries(1);

    Result r = Run("upload " + At(1) + " --out '" + (dir / "q1.csv").string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "q1.csv"), CsvOf(entries));
    EXPECT_NE(r.err.find("120 entries from queue 1 written to"), std::string::npos) << r.err;
    EXPECT_EQ(sim->plc().waiting(1), 0u);

    // Into a workbook through the ODBC driver, registered for this test.
    xlsodbctest::DriverRegistration registration;
    const auto queue2 = sim->plc().entries(2);
    // A name holding ';' and '"' goes to the driver whole.
    const std::string book = (dir / "q2;\"b\".XLS").string();
    r = Run("upload " + At(2) + " --out '" + book + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    sheetdb::SheetFile sheet(book, "DataLogSheet", false);
    EXPECT_EQ(sheet.RowCount(), 31);

    // An .xlsx workbook is written directly (its cells are checked in the export's tests).
    r = Run("upload " + At(3) + " --out '" + (dir / "q3.xlsx").string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "q3.xlsx").substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(sim->plc().waiting(3), 0u);

    r = Run("upload " + At(1) + " --out '" + (dir / "empty.csv").string() + "'");
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(fs::exists(dir / "empty.csv"));
}

TEST_F(Cli, AnUnwritableTargetIsFoundBeforeAnythingLeavesThePlc) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 5;
    StartSimulator(options);
    testsupport::WriteFile(dir / "file", "x");
    fs::create_directory(dir / "taken.xls");
    xlsodbctest::DriverRegistration registration;
    struct Case {
        fs::path out;
        std::string said;
    } cases[] = {
        {dir / "file" / "out.csv", "Cannot write"},
        {dir / "missing" / "out.xls", "there is no folder \"" + (dir / "missing").string() + "\""},
        {dir / "file" / "out.xls", "there is no folder \"" + (dir / "file").string() + "\""},
        {dir / "taken.xls", "not a regular file"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A folder no file can be made in, even by root (tests run as root in CI).
    all.push_back({dir / "file" / "out.xlsx", "there is no folder"});
    all.push_back({"/proc/out.xlsx", "no file can be made in \"/proc\""});
    all.push_back({"/proc/out.xls", "no file can be made in \"/proc\""});
    if (::geteuid() != 0) {
        fs::create_directory(dir / "read-only");
        fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        all.push_back({dir / "read-only" / "out.xlsx", "no file can be made in"});
        all.push_back({dir / "read-only" / "out.xls", "no file can be made in"});
    }
    const auto check = [&](const Case& c) {
        const Result r = Run("upload " + At(1) + " --out '" + c.out.string() + "'");
        EXPECT_EQ(r.code, 8) << c.out << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("rescue"), std::string::npos) << r.err;
        EXPECT_EQ(sim->plc().waiting(1), 5u) << c.out;
        EXPECT_EQ(sim->plc().counters(1).served, 0u) << c.out; // not one entry left the simulator
    };
    for (const auto& c : all)
        check(c);
    EXPECT_TRUE(!fs::exists(dir / "read-only") || fs::is_empty(dir / "read-only"));

    // An .xls workbook on a machine without the driver: an .xlsx one needs none.
    registration.InstallOnly("");
    check({dir / "out.xls", "no ODBC driver for .xls workbooks is installed"});
    EXPECT_FALSE(fs::exists(dir / "out.xls"));
    if (fs::exists(dir / "read-only"))
        fs::permissions(dir / "read-only", fs::perms::owner_all);
}

TEST_F(Cli, ATransferCutOffPartWayKeepsWhatWasReceived) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 3000;
    options.latencyMs = 1;
    StartSimulator(options);
    const auto entries = sim->plc().entries(1);
    std::thread cut([this] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim->plc().counters(1).acknowledged < 100 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sim->stop();
    });
    const Result r = Run("upload " + At(1) + " --out '" + (dir / "part.csv").string() + "'");
    cut.join();
    EXPECT_EQ(r.code, 7) << r.err; // part way: what was received is written
    EXPECT_NE(r.err.find("the transfer failed after"), std::string::npos) << r.err;
    const std::string written = ReadFile(dir / "part.csv");
    const auto lines = static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
    ASSERT_GE(lines, 101u);
    const size_t received = lines - 1;
    EXPECT_EQ(written, CsvOf(std::vector<std::string>(entries.begin(),
                                                      entries.begin() + static_cast<long>(received))));
    // Nothing was acknowledged that is not in the file.
    EXPECT_LE(sim->plc().counters(1).acknowledged, received);
}

namespace {

// The log's lines after the header, without their CR LF.
std::vector<std::string> LogLines(const fs::path& log) {
    std::vector<std::string> lines;
    const std::string text = ReadFile(log);
    size_t start = text.find("\r\n");
    std::string header;
    for (int i = 1; i <= 20; ++i)
        header += "Data" + std::to_string(i) + ",";
    EXPECT_EQ(text.substr(0, start + 2), header + "\r\n");
    for (start += 2; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace

TEST_F(Cli, MonitorStoppedBySigintLogsEveryAcknowledgedEntryOnce) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 5000;
    options.latencyMs = 1;
    StartSimulator(options);
    const auto entries = sim->plc().entries(1);
    auto args = AtArgs(1);
    args.insert(args.begin(), "monitor");
    args.push_back("--log");
    args.push_back((dir / "m.csv").string());
    const pid_t pid = Spawn(args);
    ASSERT_GE(WaitForLines(dir / "m.csv", 200), 200u);
    ::kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 0) << ReadFile(dir / "stderr");
    const auto logged = LogLines(dir / "m.csv");
    const auto acknowledged = sim->plc().counters(1).acknowledged;
    ASSERT_EQ(logged.size(), acknowledged);
    EXPECT_EQ(logged,
              std::vector<std::string>(entries.begin(), entries.begin() + static_cast<long>(acknowledged)));
    EXPECT_NE(ReadFile(dir / "stderr").find(std::to_string(acknowledged) + " entries from queue 1 logged"),
              std::string::npos);
}

TEST_F(Cli, MonitorReconnectsToARestartedPlcAndStopsAtItsCount) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 3000;
    options.latencyMs = 5; // the PLC still holds entries when it goes away
    StartSimulator(options);
    const auto first = sim->plc().entries(1);
    // The monitor reaches the PLC through a relay that keeps its port while
    // the PLC behind it goes away and another one comes.
    TcpGate gate(static_cast<std::uint16_t>(port));
    std::vector<std::string> args{"monitor",
                                  "--address",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(gate.Port()),
                                  "--queue",
                                  "1",
                                  "--log",
                                  (dir / "m.csv").string(),
                                  "--duration",
                                  "60"};
    const pid_t pid = Spawn(args);
    ASSERT_GE(WaitForLines(dir / "m.csv", 100), 100u);
    gate.SetShut(true);
    sim->stop();
    const auto taken = sim->plc().counters(1).acknowledged;
    // Away until the reader has given up and a reopen has failed: the status
    // line (at least every ten seconds) then says the monitor waits.
    ASSERT_TRUE(WaitForText(dir / "stderr", "waiting for the PLC")) << ReadFile(dir / "stderr");
    EXPECT_GT(gate.Refused(), 0u);

    // Another PLC with entries of its own comes: the next attempt finds it.
    plcsim::SimulatorOptions again;
    again.preload[1] = 50;
    sim = std::make_unique<plcsim::Simulator>(again);
    port = sim->start();
    gate.SetTarget(static_cast<std::uint16_t>(port));
    gate.SetShut(false);
    const auto second = sim->plc().entries(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sim->plc().counters(1).acknowledged < second.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0) << ReadFile(dir / "stderr");

    // Every entry of the second PLC follows the first PLC's, once and in order.
    // Each batch is stored before its acknowledgement is sent, so none the
    // first PLC removed is missing; a batch stored whose acknowledgement the
    // stopping PLC never carried out is logged as well (it is gone with that PLC).
    const auto logged = LogLines(dir / "m.csv");
    ASSERT_GE(logged.size(), second.size());
    const size_t fromFirst = logged.size() - second.size();
    EXPECT_TRUE(fromFirst >= taken && fromFirst <= taken + 128) << fromFirst << " of " << taken;
    std::vector<std::string> expected(first.begin(), first.begin() + static_cast<long>(fromFirst));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(logged, expected);
    const std::string said = ReadFile(dir / "stderr");
    EXPECT_NE(said.find("reconnects"), std::string::npos) << said;
    EXPECT_EQ(said.find(" 0 reconnects"), std::string::npos) << said;

    // --count ends a run by itself.
    for (int i = 0; i < 40; ++i)
        sim->plc().deposit(2, "entry " + std::to_string(i));
    const Result r = Run("monitor " + At(2) + " --count 25 --log '" + (dir / "c.csv").string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(LogLines(dir / "c.csv").size(), 25u);
}

TEST_F(Cli, MonitorRefusesALogItCannotCreateBeforeTakingAnything) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 5;
    StartSimulator(options);
    testsupport::WriteFile(dir / "file", "x");
    const Result r = Run("monitor " + At(1) + " --log '" + (dir / "file" / "m.csv").string() + "'");
    EXPECT_EQ(r.code, 8) << r.err;
    EXPECT_NE(r.err.find("cannot be created"), std::string::npos) << r.err;
    EXPECT_EQ(sim->plc().waiting(1), 5u);
}

// As the service runs it: everything from a configuration file, the log a
// folder (a file of its own for this PLC and queue, started anew by size), a
// command-line option winning over the file's; a bad file is refused with its
// line before anything is taken.
TEST_F(Cli, MonitorRunsFromAServicesConfigurationFile) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 400;
    StartSimulator(options);
    const auto entries = sim->plc().entries(1);
    fs::create_directories(dir / "logs");
    testsupport::WriteFile(dir / "line3.conf", "# the press on line 3\n"
                                               "address = 127.0.0.1\n"
                                               "port = " +
                                                   std::to_string(port) +
                                                   "\n"
                                                   "queue = 2\n"
                                                   "log = " +
                                                   (dir / "logs").string() +
                                                   "\n"
                                                   "rotate-mb = 0.004\n"
                                                   "rotate-daily = yes\n"
                                                   "count = 300\n");
    Result r = Run("monitor --config '" + (dir / "line3.conf").string() + "' --queue 1");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the log goes on in "), std::string::npos) << r.err;

    // Named after the PLC and queue, then by the time each was started.
    const std::regex name("korvane-127\\.0\\.0\\.1_" + std::to_string(port) +
                          R"(-q1-(\d{8}-\d{6})(?:-(\d+))?\.csv)");
    std::vector<std::pair<std::pair<std::string, int>, fs::path>> named;
    for (const auto& item : fs::directory_iterator(dir / "logs")) {
        std::smatch match;
        const std::string file = item.path().filename().string();
        ASSERT_TRUE(std::regex_match(file, match, name)) << file;
        named.push_back({{match[1], match[2].matched ? std::stoi(match[2]) : 0}, item.path()});
    }
    ASSERT_GE(named.size(), 2u);
    std::sort(named.begin(), named.end());
    std::vector<fs::path> files;
    for (const auto& [key, path] : named)
        files.push_back(path);
    std::vector<std::string> logged;
    for (const auto& file : files) {
        EXPECT_LE(fs::file_size(file), static_cast<std::uintmax_t>(0.004 * 1024 * 1024)) << file;
        const auto lines = LogLines(file);
        logged.insert(logged.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(logged, std::vector<std::string>(entries.begin(), entries.begin() + 300));

    testsupport::WriteFile(dir / "bad.conf", "address = 127.0.0.1\nport = " + std::to_string(port) +
                                                 "\nlog = " + (dir / "logs").string() + "\nrotate = daily\n");
    r = Run("monitor --config '" + (dir / "bad.conf").string() + "' --queue 1");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "korvane-cli: " + (dir / "bad.conf").string() +
                  ":4: unknown key \"rotate\" (known: address, port, queue, log, sink, sink-password-file, "
                  "rotate-mb, rotate-daily, count, duration)\n");
    EXPECT_EQ(sim->plc().waiting(1), 100u);
}

// A time-out the driver cannot use is said once, and the run goes on with the default.
TEST_F(Cli, AnIgnoredDriverTimeOutIsSaidOnce) {
    plcsim::SimulatorOptions options;
    options.preload[1] = 3;
    StartSimulator(options);
    struct Case {
        std::string value;
        std::string why;
    } cases[] = {
        {"abc", "not a whole number of milliseconds"},
        {"0", "outside 1 to 600000 ms"},
        {"700000", "outside 1 to 600000 ms"},
        {"15x", "not a whole number of milliseconds"},
    };
    for (const auto& c : cases) {
        const Result r =
            Run("check " + At(1) + " 2>&1 >/dev/null", "TARVO_REPLY_TIMEOUT_MS='" + c.value + "'");
        EXPECT_EQ(r.code, 0) << c.value << "\n" << r.err;
        const std::string line = "korvane-cli: TARVO_REPLY_TIMEOUT_MS=" + c.value + " ignored (" + c.why +
                                 "): the default 3000 ms is used\n";
        EXPECT_EQ(r.out, line) << c.value;
    }
    Result r =
        Run("check " + At(1) + " 2>&1 >/dev/null", "TARVO_CONNECT_TIMEOUT_MS=-5 TARVO_REPLY_TIMEOUT_MS=2500");
    EXPECT_EQ(
        r.out,
        "korvane-cli: TARVO_CONNECT_TIMEOUT_MS=-5 ignored (outside 1 to 600000 ms): the default 1000 ms is "
        "used\n");
    r = Run("check " + At(1), "TARVO_REPLY_TIMEOUT_MS=2500");
    EXPECT_EQ(r.err, "");
}

// An empty or blank entry at the head of the queue is taken like any other:
// it would otherwise stop the queue for good. As a PLC that reads batches and
// as an older one that is read one entry at a time.
TEST_F(Cli, EmptyAndBlankEntriesAreLoggedAndTheQueueGoesOn) {
    for (const bool batches : {true, false}) {
        plcsim::SimulatorOptions options;
        options.faults.noBatch = !batches;
        StartSimulator(options);
        const std::vector<std::string> texts{"", "  ", "after the empty ones", "\t", ""};
        for (const auto& text : texts)
            ASSERT_TRUE(sim->plc().deposit(2, text));
        const fs::path log = dir / (batches ? "batches.csv" : "single.csv");
        const Result r = Run("monitor " + At(2) + " --count 5 --log '" + log.string() + "'");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(LogLines(log), texts) << (batches ? "batches" : "one at a time");
        EXPECT_EQ(sim->plc().waiting(2), 0u);
        EXPECT_EQ(sim->plc().counters(2).acknowledged, texts.size());
        sim->stop();
    }
}
