// korvane-cli monitor takes N entries out of a simulated PLC (korvane-plcsim
// in a process of its own, its queue filled before the run) into the CSV log,
// into a PostgreSQL table and into an MQTT broker (each a server of the
// benchmark's own), the three sides in alternating rounds. Then the
// PostgreSQL sink on its own against a plain client that sends the same rows
// as one multi-row INSERT per batch (what the server takes from one client),
// also in alternating rounds. Prints each side's median entries/s and last
// the ratio PostgreSQL over CSV.
#include "EntryFields.h"
#include "Median.h"
#include "MqttBroker.h"
#include "PgServer.h"
#include "PgSink.h"

#include <libpq-fe.h>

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

// Batches of entries as the monitor hands them to the sink (up to 128 a
// batch), texts like the simulator's.
std::vector<std::vector<intake::TakenEntry>> Batches(int entries) {
    std::vector<std::vector<intake::TakenEntry>> batches;
    for (int n = 1; n <= entries; ++n) {
        if (batches.empty() || batches.back().size() == 128)
            batches.emplace_back();
        char text[96];
        std::snprintf(text, sizeof text, "2026/12/17 15:%02d:%02d,Q1,%d\t%d %d,%d", n / 60 % 60, n % 60, n,
                      n * 7 % 10000, n * 13 % 10000, n * 17 % 10000);
        batches.back().push_back(
            {{9290257492929302695u, static_cast<std::uint32_t>(n)}, 1'765'983'600'000 + n, text});
    }
    return batches;
}

// Entries/s of the sink storing `batches`; nothing on failure.
std::optional<double> SinkStores(const sinktest::PgServer& pg,
                                 const std::vector<std::vector<intake::TakenEntry>>& batches, int entries) {
    std::string error;
    auto sink = sinks::PgSink::Create(pg.Uri(), std::nullopt, &error);
    if (!sink || !sink->Connect(&error)) {
        std::fprintf(stderr, "the sink: %s\n", error.c_str());
        return std::nullopt;
    }
    sink->SetOrigin({"127.0.0.1:50000", 1});
    const auto start = Clock::now();
    for (const auto& batch : batches)
        if (!sink->Store(batch, &error)) {
            std::fprintf(stderr, "the sink: %s\n", error.c_str());
            return std::nullopt;
        }
    return entries / std::chrono::duration<double>(Clock::now() - start).count();
}

// Entries/s of a plain client: the same rows into a table of the same shape,
// one multi-row INSERT (parameters, autocommit) per batch; nothing on failure.
std::optional<double> PlainInserts(const sinktest::PgServer& pg,
                                   const std::vector<std::vector<intake::TakenEntry>>& batches, int entries) {
    const std::string conninfo = pg.Uri();
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "the plain client: %s", PQerrorMessage(conn));
        PQfinish(conn);
        return std::nullopt;
    }
    constexpr int kColumns = 6 + kEntryFieldCount;
    std::vector<std::string> statements(129);
    const auto statement = [&](std::size_t rows) -> const std::string& {
        std::string& sql = statements[rows];
        if (sql.empty()) {
            sql = "INSERT INTO plain_entry (plc, queue, plc_instance, seq, taken_at, entry, fields) VALUES ";
            for (std::size_t r = 0; r < rows; ++r) {
                const auto p = [&](int column) { return "$" + std::to_string(r * kColumns + column + 1); };
                sql += (r ? ", (" : "(") + p(0) + ", " + p(1) + "::smallint, " + p(2) + "::numeric, " + p(3) +
                       "::bigint, 'epoch'::timestamptz + " + p(4) + "::bigint * interval '1 millisecond', " +
                       p(5) + "::bytea, ARRAY[";
                for (int f = 0; f < kEntryFieldCount; ++f)
                    sql += (f ? ", " : "") + p(6 + f);
                sql += "]::text[])";
            }
        }
        return sql;
    };
    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::vector<std::string> fields;
    const auto start = Clock::now();
    for (const auto& batch : batches) {
        texts.clear();
        values.clear();
        lengths.clear();
        formats.clear();
        // Reserved whole, so the pointers into it stay put.
        texts.reserve(batch.size() * (4 + kEntryFieldCount));
        for (const intake::TakenEntry& entry : batch) {
            values.push_back("127.0.0.1:50000");
            for (std::string number : {std::string("1"), std::to_string(entry.mark.instance),
                                       std::to_string(entry.mark.sequence), std::to_string(entry.takenAtMs)})
                values.push_back(texts.emplace_back(std::move(number)).c_str());
            values.push_back(entry.text.data());
            lengths.insert(lengths.end(), {0, 0, 0, 0, 0, static_cast<int>(entry.text.size())});
            formats.insert(formats.end(), {0, 0, 0, 0, 0, 1});
            fields.clear();
            SplitEntryFields(entry.text, kEntryFieldCount, &fields);
            for (int f = 0; f < kEntryFieldCount; ++f) {
                values.push_back(texts.emplace_back(fields.at(f)).c_str());
                lengths.push_back(0);
                formats.push_back(0);
            }
        }
        PGresult* result =
            PQexecParams(conn, statement(batch.size()).c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), lengths.data(), formats.data(), 0);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok) {
            std::fprintf(stderr, "the plain client: %s", PQerrorMessage(conn));
            PQfinish(conn);
            return std::nullopt;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PQfinish(conn);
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
        }
        // The sink on its own against the plain client, same rows, same batches.
        const int rows = quick ? 5000 : 20000;
        const auto batches = Batches(rows);
        std::vector<double> sinkRates, plainRates;
        if (status == 0 && !pg.Exec("CREATE TABLE plain_entry (LIKE korvane_entry INCLUDING ALL)"))
            status = 1;
        for (int round = 0; round < rounds && status == 0; ++round) {
            for (int i = 0; i < 2 && status == 0; ++i) {
                const bool sinkSide = (round + i) % 2 == 0;
                const auto rate = sinkSide ? SinkStores(pg, batches, rows) : PlainInserts(pg, batches, rows);
                if (!rate || !pg.Exec(sinkSide ? "TRUNCATE korvane_entry" : "TRUNCATE plain_entry")) {
                    status = 1;
                    break;
                }
                (sinkSide ? sinkRates : plainRates).push_back(*rate);
            }
            if (status == 0)
                std::fprintf(stderr, "round %d: sink %.0f, plain multi-row INSERT %.0f rows/s\n", round + 1,
                             sinkRates.back(), plainRates.back());
        }
        if (status != 0) {
            std::fprintf(stderr, "could not measure\n");
        } else {
            const double sinkRate = bench::Median(sinkRates);
            const double plainRate = bench::Median(plainRates);
            std::printf("PostgreSQL sink alone rows/s: %.0f (%d rows, batches of 128)\n", sinkRate, rows);
            std::printf("plain multi-row INSERT client rows/s: %.0f\n", plainRate);
            std::printf("sink over plain multi-row INSERT: %.3f\n", sinkRate / plainRate);
            std::printf("ratio: %.3f\n", bench::Median(sides[1].rates) / bench::Median(sides[0].rates));
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
