// korvane-cli monitor takes N entries out of a simulated PLC (korvane-plcsim
// in a process of its own, its queue filled before the run) into the CSV log,
// into a PostgreSQL table and into an MQTT broker (each a server of the
// benchmark's own), the three sides in alternating rounds. Prints each
// side's median entries/s and last the ratio PostgreSQL over CSV.
#include "Median.h"
#include "MqttBroker.h"
#include "PgServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Starts `argv`, standard output into `out` (a pipe's end or a file), standard error into `err`.
pid_t Launch(const std::vector<std::string>& command, int out, const fs::path& err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(errFd, 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = command;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The simulated PLC with `entries` waiting in queue 1; its port from the line it prints.
class Simulator {
public:
    Simulator(const fs::path& dir, int entries) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = Launch({(BinDir() / "korvane-plcsim").string(), "--port", "0", "--preload",
                        "1=" + std::to_string(entries)},
                       fds[1], dir / "plcsim.err");
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        if (const std::size_t colon = line.rfind(':'); colon != std::string::npos)
            m_port = std::atoi(line.c_str() + colon + 1);
    }
    ~Simulator() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait(m_pid);
        }
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Entries/s of one drain of `entries` into what `target` names; nothing on failure.
std::optional<double> Drain(const fs::path& dir, int entries, const std::vector<std::string>& target) {
    Simulator plc(dir, entries);
    if (!plc.Port()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", ReadText(dir / "plcsim.err").c_str());
        return std::nullopt;
    }
    std::vector<std::string> command{
        (BinDir() / "korvane-cli").string(), "monitor", "--address", "127.0.0.1", "--port",
        std::to_string(plc.Port()),          "--queue", "1",         "--count",   std::to_string(entries)};
    command.insert(command.end(), target.begin(), target.end());
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    const pid_t pid = Launch(command, null, dir / "monitor.err");
    const int code = Wait(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(null);
    if (code != 0) {
        std::fprintf(stderr, "korvane-cli monitor %s ended with %d:\n%s\n", target.back().c_str(), code,
                     ReadText(dir / "monitor.err").c_str());
        return std::nullopt;
    }
    return entries / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 3 : 5;
    const int entries = quick ? 1000 : 3000;

    // Nothing of the user's: home, journals, log and servers in a folder of the benchmark's own.
    char pattern[] = "/tmp/bench_sink_rate.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    int status = 0;
    {
        sinktest::PgServer pg(dir / "pg");
        sinktest::MqttBroker broker(dir / "broker");
        if (!pg.Error().empty() || !broker.Error().empty()) {
            std::fprintf(stderr, "could not measure: %s%s\n", pg.Error().c_str(), broker.Error().c_str());
            std::filesystem::remove_all(dir);
            return 1;
        }
        const fs::path log = dir / "monitor.csv";
        struct Side {
            const char* name;
            std::vector<std::string> target;
            std::vector<double> rates;
        };
        std::vector<Side> sides{{"CSV log", {"--log", log.string()}, {}},
                                {"PostgreSQL", {"--sink", pg.Uri()}, {}},
                                {"MQTT", {"--sink", broker.Url("bench")}, {}}};
        for (int round = 0; round < rounds && status == 0; ++round) {
            // Each round begins with another side, so none always runs on a warm machine.
            for (std::size_t i = 0; i < sides.size() && status == 0; ++i) {
                Side& side = sides[(round + i) % sides.size()];
                const auto rate = Drain(dir, entries, side.target);
                if (!rate) {
                    status = 1;
                    break;
                }
                side.rates.push_back(*rate);
                // Every round starts from an empty log and an empty table.
                fs::remove(log);
                if (&side == &sides[1])
                    pg.Exec("TRUNCATE korvane_entry");
            }
            if (status == 0)
                std::fprintf(stderr, "round %d: CSV %.0f, PostgreSQL %.0f, MQTT %.0f entries/s\n", round + 1,
                             sides[0].rates.back(), sides[1].rates.back(), sides[2].rates.back());
        }
        if (status != 0) {
            std::fprintf(stderr, "could not measure\n");
        } else {
            const double csv = bench::Median(sides[0].rates);
            const double postgres = bench::Median(sides[1].rates);
            const double mqtt = bench::Median(sides[2].rates);
            std::printf("entries per run: %d (%d rounds, median; process start included)\n", entries, rounds);
            std::printf("CSV log entries/s: %.0f\n", csv);
            std::printf("PostgreSQL entries/s: %.0f\n", postgres);
            std::printf("MQTT entries/s: %.0f\n", mqtt);
            std::printf("MQTT over CSV: %.3f\n", mqtt / csv);
            std::printf("ratio: %.3f\n", postgres / csv);
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
