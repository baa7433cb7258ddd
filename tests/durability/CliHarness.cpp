#include "CliHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace durability {

using testsupport::ReadFile;

Child::~Child() {
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
}

bool Child::Ended() {
    if (m_status)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

int Child::Wait() {
    if (!m_status) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) != m_pid)
            if (errno != EINTR)
                return -1000;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return *m_status;
}

void Child::Signal(int signal) const {
    ::kill(m_pid, signal);
}

std::string Child::Err() const {
    // None when the child died before it opened the file.
    return m_err.empty() || !fs::exists(m_err) ? std::string() : ReadFile(m_err);
}

std::string Describe(int status) {
    if (status >= 0)
        return "exit " + std::to_string(status);
    return std::string("killed by ") + (sigabbrev_np(-status) ? "SIG" + std::string(sigabbrev_np(-status))
                                                              : "signal " + std::to_string(-status));
}

void CliHarness::StartSimulator(std::size_t preload, plcsim::SimulatorOptions options) {
    if (home.empty())
        home = dir / "home";
    options.listen = "127.0.0.1";
    options.port = 0;
    options.pattern = "entry-{n}"; // one field in the export
    options.preload[kQueue] = preload;
    sim = std::make_unique<plcsim::Simulator>(std::move(options));
    port = sim->start();
}

void CliHarness::TearDown() {
    if (sim)
        sim->stop();
}

std::unique_ptr<Child> CliHarness::Start(const std::vector<std::string>& arguments, const Launch& how) {
    if (home.empty())
        home = dir / "home";
    fs::create_directories(home);
    const fs::path program = testsupport::BinaryDir() / "bin" / "korvane-cli";
    const int n = ++spawned;
    const fs::path out = dir / ("stdout-" + std::to_string(n));
    const fs::path err = how.stderrClosedPipe ? fs::path() : dir / ("stderr-" + std::to_string(n));
    // The environment is made here: after a fork in a process with threads,
    // the child may not allocate.
    const std::map<std::string, std::string> own{{"HOME", home.string()},
                                                 {"XDG_STATE_HOME", (home / "state").string()},
                                                 {"XDG_CONFIG_HOME", (home / "config").string()}};
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!own.count(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto& [name, value] : own)
        environment.push_back(name + "=" + value);
    environment.insert(environment.end(), how.environment.begin(), how.environment.end());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (how.stderrClosedPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: only calls that are safe after a fork until exec.
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        if (how.stderrClosedPipe) {
            ::close(pipeEnds[0]);
            ::dup2(pipeEnds[1], 2);
        } else {
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        }
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        if (how.fileSizeLimit != RLIM_INFINITY) {
            // A write past the limit fails with EFBIG, as one on a full disk
            // fails: root cannot write past it.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{how.fileSizeLimit, how.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (how.stderrClosedPipe) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    }
    return std::make_unique<Child>(pid, err);
}

int CliHarness::Run(const std::vector<std::string>& arguments, std::string* err) {
    auto child = Start(arguments);
    const int code = child->Wait();
    if (err)
        *err = child->Err();
    return code;
}

std::vector<std::string> CliHarness::SinkMonitor(const std::string& url,
                                                 const std::vector<std::string>& more) const {
    std::vector<std::string> args{"monitor", "--address", "127.0.0.1", "--port", std::to_string(port),
                                  "--queue", "1",         "--sink",    url};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> CliHarness::Monitor(const fs::path& log,
                                             const std::vector<std::string>& more) const {
    std::vector<std::string> args{"monitor",
                                  "--address",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(port),
                                  "--queue",
                                  std::to_string(kQueue),
                                  "--log",
                                  log.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> CliHarness::Upload(const fs::path& out) const {
    return {
        "upload", "--address", "127.0.0.1", "--port", std::to_string(port), "--queue", std::to_string(kQueue),
        "--out",  out.string()};
}

std::vector<std::string> CliHarness::Recover(const fs::path& out) const {
    return {"recover", "--out", out.string()};
}

bool CliHarness::WaitUntil(Child& child, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        if (child.Ended())
            return done();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::vector<fs::path> CliHarness::Journals(const std::string& prefix) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(StateFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".journal")
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> Numbered(std::size_t count) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t n = 1; n <= count; ++n)
        texts.push_back("entry-" + std::to_string(n));
    return texts;
}

LogFile ReadLog(const fs::path& path) {
    LogFile log;
    const std::string text = ReadFile(path);
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            break;
        std::string line = text.substr(start, end - start);
        if (first)
            log.header = std::move(line);
        else
            log.lines.push_back(std::move(line));
        first = false;
        start = end + 2;
    }
    log.tail = text.substr(start);
    return log;
}

std::vector<std::string> CsvEntries(const fs::path& path) {
    LogFile rows = ReadLog(path); // the same CR LF lines
    std::vector<std::string> entries;
    for (const auto& row : rows.lines)
        entries.push_back(row.substr(0, row.find(',')));
    EXPECT_EQ(rows.tail, "") << path;
    return entries;
}

::testing::AssertionResult IsPrefix(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected, std::size_t from) {
    if (lines.size() > expected.size() - std::min(from, expected.size()))
        return ::testing::AssertionFailure()
               << lines.size() << " lines, more than the " << expected.size() - from << " entries there are";
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] != expected[from + i])
            return ::testing::AssertionFailure() << "line " << i + 1 << " is \"" << lines[i]
                                                 << "\", expected \"" << expected[from + i] << "\"";
    return ::testing::AssertionSuccess();
}

std::uint64_t PlanSeed() {
    std::uint64_t seed = 0;
    if (const char* given = std::getenv("KORVANE_KILL_SEED"); given && *given)
        seed = std::strtoull(given, nullptr, 10);
    else
        seed = std::random_device{}();
    std::printf("plan seed %llu (KORVANE_KILL_SEED=%llu replays it)\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed));
    return seed;
}

} // namespace durability
