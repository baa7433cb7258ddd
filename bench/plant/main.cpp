// A plant on one machine: N simulated PLCs (korvane-plcsim, a process and a
// port each) deposit entries at a steady rate, one korvane-cli monitor
// service per PLC stores them into one PostgreSQL server started here. While
// the load runs, five services are killed (SIGKILL) at seeded moments and
// started again, as a service manager would, and the database is restarted
// once. When every PLC is drained, the table is checked against what each PLC
// saw acknowledged: every acknowledged entry once, in order, none missing.
// Prints the stored rate, each service's CPU and peak memory, and last the
// ratio of the rate from start to drained over the offered load.
#include "Median.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kQueue = 1;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Thrown, so that the processes started so far are stopped on the way out.
[[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error(why);
}

fs::path ExeDir() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        Fail("cannot find its own folder");
    self[n] = '\0';
    return fs::path(self).parent_path();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `args` with `env`, standard output and error into `out` and `err`
// (descriptors, -1 for /dev/null).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out, int err) {
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out >= 0 ? out : null, 1);
        ::dup2(err >= 0 ? err : null, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
    return pid;
}

int WaitStatus(pid_t pid, rusage* usage, bool block) {
    int status = 0;
    for (;;) {
        const pid_t got = ::wait4(pid, &status, block ? 0 : WNOHANG, usage);
        if (got == pid)
            return status;
        if (got == 0)
            return -1;
        if (errno != EINTR)
            Fail("wait4: " + std::string(std::strerror(errno)));
    }
}

std::string Describe(int status) {
    if (WIFSIGNALED(status))
        return std::string("killed by ") + ::sigabbrev_np(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// ---- PostgreSQL ------------------------------------------------------------

// A server of the benchmark's own from the system's packages: a data folder
// and a Unix socket below `folder`, no TCP, trust on the socket. As root it
// runs as nobody, since the server refuses to run as root.
class Postgres {
public:
    explicit Postgres(const fs::path& folder)
        : m_data(folder / "data"), m_socket(folder / "run"), m_log(folder / "server.log"),
          m_commands(folder / "commands.log") {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / "bin" / "initdb"))
                found.push_back(it->path() / "bin");
        std::sort(found.begin(), found.end());
        if (found.empty())
            Fail("no PostgreSQL server programs under /usr/lib/postgresql/*/bin: install the postgresql "
                 "package (scripts/install-deps does)");
        m_bin = found.back();
        m_version = m_bin.parent_path().filename().string();
        fs::create_directories(m_socket);
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                Fail("running as root, and there is no user nobody to run PostgreSQL as");
            m_asNobody = true;
            for (const fs::path& p : {folder, m_socket})
                if (::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                    Fail(p.string() + ": chown: " + std::strerror(errno));
        }
        Run({(m_bin / "initdb").string(), "-D", m_data.string(), "-U", "korvane", "--auth=trust", "-E",
             "UTF8", "--no-locale"},
            "initdb");
    }
    ~Postgres() {
        try {
            if (m_running)
                Stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_plant: %s\n", e.what());
        }
    }

    const std::string& Version() const { return m_version; }
    std::string Uri() const { return "postgresql://korvane@/postgres?host=" + m_socket.string(); }

    void Start() {
        Run({(m_bin / "pg_ctl").string(), "-D", m_data.string(), "-l", m_log.string(), "-w", "-o",
             "-k " + m_socket.string() + " -c listen_addresses=", "start"},
            "starting PostgreSQL");
        m_running = true;
    }
    void Stop() {
        m_cpuBefore += CpuNow();
        Run({(m_bin / "pg_ctl").string(), "-D", m_data.string(), "-m", "fast", "-w", "stop"},
            "stopping PostgreSQL");
        m_running = false;
    }
    // CPU seconds of every server process so far, across restarts.
    double CpuSeconds() const { return m_cpuBefore + (m_running ? CpuNow() : 0); }

    PGconn* Connect() const {
        const std::string conninfo = "host=" + m_socket.string() + " dbname=postgres user=korvane";
        PGconn* conn = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn) != CONNECTION_OK)
            Fail("connecting to PostgreSQL: " + std::string(PQerrorMessage(conn)));
        return conn;
    }

private:
    void Run(const std::vector<std::string>& command, const std::string& what) const {
        std::vector<std::string> full;
        if (m_asNobody)
            full = {"/usr/sbin/runuser", "-u", "nobody", "--"};
        full.insert(full.end(), command.begin(), command.end());
        const int out = ::open(m_commands.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const pid_t pid = Spawn(full, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, out, out);
        ::close(out);
        const int status = WaitStatus(pid, nullptr, true);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail(what + " failed (" + Describe(status) + "):\n" + ReadText(m_commands));
    }

    // The postmaster's own time, what it has reaped of its children, and the
    // children still running.
    double CpuNow() const {
        std::ifstream pidFile(m_data / "postmaster.pid");
        long postmaster = 0;
        if (!(pidFile >> postmaster))
            return 0;
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        double total = 0;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string text = ReadText(it->path() / "stat");
            const auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(text.substr(close + 2));
            std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
            if (f.size() < 15)
                continue;
            // From the field after the name: state, ppid, ..., utime (12th), stime, cutime, cstime.
            const long pid = std::atol(it->path().filename().c_str());
            const long parent = std::atol(f[1].c_str());
            if (pid == postmaster)
                total += std::atof(f[11].c_str()) + std::atof(f[12].c_str()) + std::atof(f[13].c_str()) +
                         std::atof(f[14].c_str());
            else if (parent == postmaster)
                total += std::atof(f[11].c_str()) + std::atof(f[12].c_str());
        }
        return total / tick;
    }

    fs::path m_bin, m_data, m_socket, m_log, m_commands;
    std::string m_version;
    bool m_asNobody = false;
    bool m_running = false;
    double m_cpuBefore = 0;
};

std::vector<std::vector<std::string>> Query(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const std::string why = PQerrorMessage(conn);
        PQclear(result);
        Fail(sql + ": " + why);
    }
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(result); ++c)
            row.emplace_back(PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c));
        rows.push_back(std::move(row));
    }
    PQclear(result);
    return rows;
}

// The view the plant documentation gives, as it stands there.
std::string DocumentedView() {
    const std::string doc = ReadText(fs::path(KORVANE_SOURCE_DIR) / "docs" / "plant.md");
    const auto from = doc.find("CREATE VIEW korvane_entry_fields");
    const auto to = doc.find(';', from);
    if (from == std::string::npos || to == std::string::npos)
        Fail("docs/plant.md has no CREATE VIEW korvane_entry_fields ...;");
    return doc.substr(from, to - from + 1);
}

// How many 8 KiB writes, each synced, the disk takes a second: what bounds a
// database's commits one at a time.
double SyncsPerSecond(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const std::vector<char> block(8192, 'k');
    const auto start = Clock::now();
    int done = 0;
    while (Seconds(Clock::now() - start) < 1.0 &&
           ::pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size()) &&
           ::fdatasync(fd) == 0)
        ++done;
    const double seconds = Seconds(Clock::now() - start);
    ::close(fd);
    ::unlink(path.c_str());
    return done / seconds;
}

// ---- the plant -------------------------------------------------------------

struct PlcStats {
    std::optional<std::uint64_t> instance;
    std::uint64_t produced = 0, acknowledged = 0, waiting = 0, overflowed = 0;
};

// What korvane-plcsim --stats wrote last (the file is replaced whole).
PlcStats ReadStats(const fs::path& path) {
    PlcStats s;
    std::istringstream in(ReadText(path));
    std::string word;
    while (in >> word) {
        if (word == "instance") {
            std::uint64_t i = 0;
            if (in >> i)
                s.instance = i;
        } else if (word == "queue") {
            int queue = -1;
            std::string w;
            std::uint64_t produced = 0, served = 0, acknowledged = 0, waiting = 0, overflowed = 0;
            in >> queue >> w >> produced >> w >> served >> w >> acknowledged >> w >> waiting >> w >>
                overflowed;
            if (queue == kQueue)
                s = {s.instance, produced, acknowledged, waiting, overflowed};
        }
    }
    return s;
}

struct Service {
    int index = 0;
    int port = 0;
    pid_t plc = -1;
    int plcOut = -1; // the simulator's standard output
    fs::path stats;
    pid_t monitor = -1;
    int starts = 0;
    std::vector<std::string> unexpected; // ends nobody asked for
    double cpu = 0;                      // user + system seconds of all its processes
    long peakKiB = 0;                    // the largest resident size of any of them
    Clock::time_point firstStart;
    double lifetime = 0;
};

struct Options {
    int plcs = 20;
    int rate = 1000;
    int seconds = 30;
    int kills = 5;
    int drainLimit = 600; // seconds after the load before giving up on the drain
    bool dbRestart = true;
    std::optional<std::uint64_t> seed;
    bool keep = false;
};

class Plant {
public:
    Plant(const Options& options, const fs::path& scratch)
        : m_options(options), m_scratch(scratch), m_bin(ExeDir()), m_pg(scratch / "pg") {
        const fs::path home = scratch / "home";
        fs::create_directories(home);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name.rfind("PG", 0) != 0)
                m_env.push_back(entry);
        }
        m_env.push_back("HOME=" + home.string());
        m_env.push_back("XDG_STATE_HOME=" + (home / "state").string());
        m_env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        m_env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
        m_env.push_back("XDG_DATA_HOME=" + (home / "data").string());
        m_pg.Start();
    }
    ~Plant() {
        for (Service& s : m_services) {
            if (s.monitor > 0) {
                ::kill(s.monitor, SIGKILL);
                WaitStatus(s.monitor, nullptr, true);
            }
            if (s.plc > 0) {
                ::kill(s.plc, SIGKILL);
                WaitStatus(s.plc, nullptr, true);
            }
        }
    }

    int Run();

private:
    std::uint64_t PerPlc() const {
        return static_cast<std::uint64_t>(m_options.rate) * static_cast<std::uint64_t>(m_options.seconds);
    }
    void StartPlc(Service& s);
    void StartMonitor(Service& s);
    // Reaps a monitor that ended; `block` waits for it.
    bool Reap(Service& s, bool block, bool expected);
    bool Drained() const;

    Options m_options;
    fs::path m_scratch, m_bin;
    Postgres m_pg;
    std::vector<std::string> m_env;
    std::vector<Service> m_services;
};

void Plant::StartPlc(Service& s) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        Fail("pipe: " + std::string(std::strerror(errno)));
    s.stats = m_scratch / ("plc" + std::to_string(s.index) + ".stats");
    const std::string q = std::to_string(kQueue);
    // The first field is the counter, so the check can match bytes and number.
    s.plc =
        Spawn({(m_bin / "korvane-plcsim").string(), "--port", "0", "--rate",
               q + "=" + std::to_string(m_options.rate), "--rate-count", q + "=" + std::to_string(PerPlc()),
               "--pattern", "{n},{time},Q{queue},{rand},{rand},{rand}", "--stats", s.stats.string()},
              m_env, pipeFds[1], -1);
    ::close(pipeFds[1]);
    s.plcOut = pipeFds[0];
    std::string first;
    char c = 0;
    while (first.size() < 200 && ::read(s.plcOut, &c, 1) == 1 && c != '\n')
        first += c;
    const auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos)
        Fail("korvane-plcsim did not start: " + first);
    s.port = std::atoi(first.c_str() + colon + 1);
}

void Plant::StartMonitor(Service& s) {
    const fs::path err = m_scratch / ("monitor" + std::to_string(s.index) + ".err");
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    s.monitor = Spawn({(m_bin / "korvane-cli").string(), "monitor", "--address", "127.0.0.1", "--port",
                       std::to_string(s.port), "--queue", std::to_string(kQueue), "--sink", m_pg.Uri()},
                      m_env, -1, fd);
    ::close(fd);
    if (s.starts++ == 0)
        s.firstStart = Clock::now();
}

bool Plant::Reap(Service& s, bool block, bool expected) {
    rusage usage{};
    const int status = WaitStatus(s.monitor, &usage, block);
    if (status == -1)
        return false;
    s.cpu += Seconds(
        std::chrono::seconds(usage.ru_utime.tv_sec) + std::chrono::microseconds(usage.ru_utime.tv_usec) +
        std::chrono::seconds(usage.ru_stime.tv_sec) + std::chrono::microseconds(usage.ru_stime.tv_usec));
    s.peakKiB = std::max(s.peakKiB, usage.ru_maxrss);
    s.lifetime = Seconds(Clock::now() - s.firstStart);
    if (!expected)
        s.unexpected.push_back(Describe(status));
    s.monitor = -1;
    return true;
}

bool Plant::Drained() const {
    for (const Service& s : m_services) {
        const PlcStats st = ReadStats(s.stats);
        if (st.produced + st.overflowed < PerPlc() || st.waiting != 0 || st.acknowledged != st.produced)
            return false;
    }
    return true;
}

int Plant::Run() {
    const Options& o = m_options;
    const std::uint64_t seed = o.seed ? *o.seed : std::random_device()() * 0x9E3779B97F4A7C15ull;
    std::mt19937_64 random(seed);
    const std::string view = DocumentedView(); // before the run, so a missing one costs nothing

    // The plan: which services die when, and when the database restarts.
    struct Event {
        double at;
        int service; // -1: the database
    };
    std::vector<Event> plan;
    {
        std::vector<int> order(static_cast<std::size_t>(o.plcs));
        for (int i = 0; i < o.plcs; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::uniform_real_distribution<double> killAt(0.1 * o.seconds, 0.9 * o.seconds);
        for (int k = 0; k < std::min(o.kills, o.plcs); ++k)
            plan.push_back({killAt(random), order[static_cast<std::size_t>(k)]});
        if (o.dbRestart)
            plan.push_back(
                {std::uniform_real_distribution<double>(0.35 * o.seconds, 0.65 * o.seconds)(random), -1});
        std::sort(plan.begin(), plan.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    }

    m_services.resize(static_cast<std::size_t>(o.plcs));
    // Busy and all ticks of the whole machine, which others may share.
    auto machineTicks = [] {
        std::istringstream in(ReadText("/proc/stat"));
        std::string cpu;
        unsigned long long v[8] = {};
        in >> cpu;
        for (auto& x : v)
            in >> x;
        if (!in)
            return std::pair<double, double>{0, 1};
        const double idle = static_cast<double>(v[3] + v[4]);
        double all = 0;
        for (auto x : v)
            all += static_cast<double>(x);
        return std::pair<double, double>{all - idle, all};
    };
    const double syncs = SyncsPerSecond(m_scratch / "sync.test");
    double load1 = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load1) != 1)
            load1 = 0;
        std::fclose(f);
    }
    const auto machineBefore = machineTicks();

    const auto start = Clock::now();
    for (int i = 0; i < o.plcs; ++i) {
        m_services[static_cast<std::size_t>(i)].index = i + 1;
        StartPlc(m_services[static_cast<std::size_t>(i)]);
    }
    for (Service& s : m_services)
        StartMonitor(s);

    std::vector<std::string> happened;
    std::size_t next = 0;
    double dbDown = 0;
    std::uint64_t lastAcknowledged = 0, atLoadEnd = 0;
    double loadSampled = 1; // seconds from the start to the sample that ended the load
    double bestSecond = 0;
    std::uint64_t largestBacklog = 0;
    auto nextSample = start + std::chrono::seconds(1);
    const auto loadEnd = start + std::chrono::seconds(o.seconds);
    const auto giveUp = loadEnd + std::chrono::seconds(o.drainLimit);
    bool loadOver = false;
    std::optional<Clock::time_point> drainedAt;
    while (!drainedAt && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = Clock::now();
        for (Service& s : m_services)
            if (Reap(s, false, false)) // a service manager starts it again
                StartMonitor(s);
        while (next < plan.size() && Seconds(now - start) >= plan[next].at) {
            const Event e = plan[next++];
            char line[160];
            if (e.service < 0) {
                const auto down = Clock::now();
                m_pg.Stop();
                m_pg.Start();
                dbDown = Seconds(Clock::now() - down);
                std::snprintf(line, sizeof line, "database restarted at %.1f s (down %.2f s)", e.at, dbDown);
            } else {
                Service& s = m_services[static_cast<std::size_t>(e.service)];
                ::kill(s.monitor, SIGKILL);
                Reap(s, true, true);
                StartMonitor(s);
                std::snprintf(line, sizeof line, "service %d killed (SIGKILL) and started again at %.1f s",
                              s.index, e.at);
            }
            happened.push_back(line);
        }
        if (now >= nextSample) {
            std::uint64_t acknowledged = 0;
            for (const Service& s : m_services) {
                const PlcStats st = ReadStats(s.stats);
                acknowledged += st.acknowledged;
                largestBacklog = std::max(largestBacklog, st.waiting);
            }
            bestSecond = std::max(bestSecond, static_cast<double>(acknowledged - lastAcknowledged) /
                                                  Seconds(now - nextSample + std::chrono::seconds(1)));
            lastAcknowledged = acknowledged;
            nextSample = now + std::chrono::seconds(1);
            if (!loadOver && now >= loadEnd) {
                loadOver = true;
                atLoadEnd = acknowledged;
                loadSampled = Seconds(now - start);
            }
        }
        if (loadOver && Drained())
            drainedAt = Clock::now();
    }
    const double runSeconds = Seconds(drainedAt.value_or(Clock::now()) - start);

    for (Service& s : m_services) {
        ::kill(s.monitor, SIGTERM);
        Reap(s, true, true);
    }
    for (Service& s : m_services) {
        ::kill(s.plc, SIGTERM);
        std::string rest;
        char buffer[4096];
        for (ssize_t n; (n = ::read(s.plcOut, buffer, sizeof buffer)) > 0;)
            rest.append(buffer, static_cast<std::size_t>(n));
        ::close(s.plcOut);
        const int status = WaitStatus(s.plc, nullptr, true);
        s.plc = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail("korvane-plcsim " + std::to_string(s.index) + " ended with " + Describe(status) + ": " +
                 rest);
    }
    const auto machineAfter = machineTicks();
    const double pgCpu = m_pg.CpuSeconds();

    // Every acknowledged entry once, in order, none missing: per PLC, the
    // rows against the counters its simulator wrote at its stop.
    PGconn* conn = m_pg.Connect();
    Query(conn, view);
    std::map<std::string, std::vector<std::string>> rows;
    for (auto& row :
         Query(conn, "SELECT plc, count(*), count(DISTINCT plc_instance), min(plc_instance), "
                     "min(seq), max(seq), count(*) FILTER (WHERE data1 IS DISTINCT FROM seq::text) "
                     "FROM korvane_entry_fields WHERE queue = 1 GROUP BY plc"))
        rows[row[0]] = row;
    std::map<std::string, std::string> backwards;
    for (auto& row :
         Query(conn, "SELECT plc, count(*) FROM (SELECT plc, taken_at < lag(taken_at) OVER "
                     "(PARTITION BY plc ORDER BY plc_instance, seq) AS back FROM korvane_entry) t "
                     "WHERE back GROUP BY plc"))
        backwards[row[0]] = row[1];
    const std::uint64_t total = std::stoull(Query(conn, "SELECT count(*) FROM korvane_entry").at(0).at(0));
    PQfinish(conn);

    std::vector<std::string> faults;
    std::uint64_t acknowledgedAll = 0;
    for (const Service& s : m_services) {
        const PlcStats st = ReadStats(s.stats);
        acknowledgedAll += st.acknowledged;
        const std::string plc = "127.0.0.1:" + std::to_string(s.port);
        const std::string name = "PLC " + std::to_string(s.index) + " (" + plc + "): ";
        const std::string a = std::to_string(st.acknowledged);
        // The table keeps the instance unsigned, as the PLC numbers it.
        const std::string instance = st.instance ? std::to_string(*st.instance) : "?";
        const auto r = rows.find(plc);
        if (st.overflowed)
            faults.push_back(name + std::to_string(st.overflowed) + " entries refused by a full queue");
        if (st.waiting || st.acknowledged != PerPlc())
            faults.push_back(name + "acknowledged " + a + " of " + std::to_string(PerPlc()) + ", " +
                             std::to_string(st.waiting) + " still waiting");
        if (r == rows.end()) {
            faults.push_back(name + "no rows");
            continue;
        }
        const auto& v = r->second;
        // Rows 1..acknowledged of the one instance: the key makes each (instance, seq) one row.
        if (v[1] != a || v[2] != "1" || v[3] != instance || v[4] != "1" || v[5] != a)
            faults.push_back(name + "rows " + v[1] + " of instances " + v[2] + " (first " + v[3] + "), seq " +
                             v[4] + ".." + v[5] + "; the PLC acknowledged " + a + " under instance " +
                             instance);
        if (v[6] != "0")
            faults.push_back(name + v[6] + " rows whose first field is not their number");
        if (backwards.count(plc))
            faults.push_back(name + backwards[plc] + " rows taken before the one numbered below them");
    }
    if (total != acknowledgedAll)
        faults.push_back("the table holds " + std::to_string(total) + " rows; the PLCs acknowledged " +
                         std::to_string(acknowledgedAll));

    // ---- the figures ----
    utsname host{};
    ::uname(&host);
    long memKiB = 0;
    {
        std::istringstream meminfo(ReadText("/proc/meminfo"));
        std::string key;
        meminfo >> key >> memKiB;
    }
    const std::string commit = [] {
        std::string out;
        if (std::FILE* p =
                ::popen("git -C '" KORVANE_SOURCE_DIR "' describe --always --dirty 2>/dev/null", "r")) {
            char buffer[128];
            while (std::fgets(buffer, sizeof buffer, p))
                out += buffer;
            ::pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out.empty() ? std::string("unknown") : out;
    }();
    std::vector<double> cpu, rss;
    int unexpected = 0;
    for (const Service& s : m_services) {
        cpu.push_back(100.0 * s.cpu / s.lifetime);
        rss.push_back(static_cast<double>(s.peakKiB) / 1024.0);
        unexpected += static_cast<int>(s.unexpected.size());
        for (const std::string& u : s.unexpected)
            std::fprintf(stderr, "service %d ended by itself: %s (see %s/monitor%d.err)\n", s.index,
                         u.c_str(), m_scratch.c_str(), s.index);
    }
    const auto spread = [](std::vector<double> v) {
        char text[96];
        std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", *std::min_element(v.begin(), v.end()),
                      bench::Median(v), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    const double busy =
        (machineAfter.first - machineBefore.first) / (machineAfter.second - machineBefore.second);
    const double offered = static_cast<double>(o.plcs) * o.rate;
    const double aggregate = static_cast<double>(acknowledgedAll) / runSeconds;

    std::printf("machine: %ld cores, %.1f GiB memory, %s %s, load average %.1f at the start\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), static_cast<double>(memKiB) / 1048576.0, host.sysname,
                host.release, load1);
    std::printf("disk: %.0f fdatasync/s of an 8 KiB write, where the database keeps its files\n", syncs);
    std::printf("korvane: %s (%s); PostgreSQL %s (default settings, fsync on)\n", KORVANE_VERSION,
                commit.c_str(), m_pg.Version().c_str());
    std::printf("seed: %" PRIu64 " (--seed replays the plan)\n", seed);
    std::printf("load: %d PLCs x %d entries/s for %d s = %.0f entries/s, %" PRIu64 " entries\n", o.plcs,
                o.rate, o.seconds, offered, PerPlc() * static_cast<std::uint64_t>(o.plcs));
    for (const std::string& h : happened)
        std::printf("event: %s\n", h.c_str());
    std::printf("stored during the load: %.0f entries/s\n", static_cast<double>(atLoadEnd) / loadSampled);
    std::printf("drained: %s %.1f s after the load\n", drainedAt ? "yes," : "NO, gave up",
                runSeconds - o.seconds);
    std::printf("best second: %.0f entries/s\n", bestSecond);
    std::printf("largest backlog in one PLC: %" PRIu64 " entries\n", largestBacklog);
    std::printf("service CPU %% of one core, min / median / max: %s\n", spread(cpu).c_str());
    std::printf("service peak RSS MiB, min / median / max: %s\n", spread(rss).c_str());
    std::printf("services ended by themselves (started again): %d\n", unexpected);
    std::printf("PostgreSQL CPU: %.0f %% of one core\n", 100.0 * pgCpu / runSeconds);
    std::printf("machine CPU busy: %.0f %% of %ld cores\n", 100.0 * busy, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("rows: %" PRIu64 ", acknowledged: %" PRIu64 "\n", total, acknowledgedAll);
    if (faults.empty()) {
        std::printf("exactly once: yes, every PLC: each acknowledged entry once, in order, none missing\n");
    } else {
        for (const std::string& f : faults)
            std::printf("exactly once: NO: %s\n", f.c_str());
    }
    std::printf("stored entries/s, start to drained: %.0f\n", aggregate);
    std::printf("ratio: %.3f\n", aggregate / offered);
    std::fflush(stdout);
    return faults.empty() && drainedAt ? 0 : 1;
}

int Usage(const char* why) {
    std::fprintf(
        stderr,
        "bench_plant: %s\nusage: bench_plant [--quick] [--seconds S] [--plcs N] [--rate R] [--kills K] "
        "[--drain-limit S] [--no-db-restart] [--seed N] [--keep]\n",
        why);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> long long {
            if (i + 1 >= argc)
                std::exit(Usage(("missing value for " + a).c_str()));
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            if (*end || v < 0)
                std::exit(Usage(("bad value for " + a).c_str()));
            return v;
        };
        if (a == "--quick")
            o.seconds = 10;
        else if (a == "--seconds")
            o.seconds = static_cast<int>(std::max(5LL, value()));
        else if (a == "--plcs")
            o.plcs = static_cast<int>(std::clamp(value(), 1LL, 200LL));
        else if (a == "--rate")
            o.rate = static_cast<int>(std::clamp(value(), 1LL, 100000LL));
        else if (a == "--kills")
            o.kills = static_cast<int>(value());
        else if (a == "--drain-limit")
            o.drainLimit = static_cast<int>(value());
        else if (a == "--no-db-restart")
            o.dbRestart = false;
        else if (a == "--seed")
            o.seed = static_cast<std::uint64_t>(value());
        else if (a == "--keep")
            o.keep = true;
        else
            return Usage(("unknown option " + a).c_str());
    }
    if (static_cast<std::uint64_t>(o.rate) * static_cast<std::uint64_t>(o.seconds) > 4'000'000'000ull)
        return Usage("--rate times --seconds must stay below 2^32 entries per PLC");
    // Many processes with a file or socket each, and this one reads them all.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    char pattern[] = "/tmp/korvane-bench-plant-XXXXXX";
    if (!::mkdtemp(pattern))
        Fail(std::string("mkdtemp: ") + std::strerror(errno));
    const fs::path scratch = pattern;
    // The server's user passes through to its own folder.
    ::chmod(scratch.c_str(), 0711);
    int code = 1;
    try {
        Plant plant(o, scratch);
        code = plant.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_plant: %s\n", e.what());
    }
    if (o.keep || code != 0) {
        std::fprintf(stderr, "bench_plant: the run's folder is kept: %s\n", scratch.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
    return code;
}
