// Start-up time: Korvane's start to the first paint of its main window
// against a minimal Qt dialog's, each a fresh process, run alternately.
// Both programs print a line at their first paint; the time is taken when
// that line arrives. Prints both medians and, last, their ratio.
#include "Median.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string label;
    std::string path;
};

std::vector<std::string> ChildEnvironment(const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("KORVANE_REPORT_FIRST_PAINT=1");
    // The profile is only read at start, but keep the user's own out of reach.
    env.push_back("XDG_CONFIG_HOME=" + home);
    return env;
}

// Milliseconds from the spawn to the first line on the child's output, or
// nothing when it printed nothing within the time allowed.
std::optional<double> TimeToFirstPaint(const Program& program, const std::vector<std::string>& env,
                                       const std::string& workDir) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    std::vector<char*> argv{const_cast<char*>(program.path.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }

    std::optional<double> result;
    std::string seen;
    const auto deadline = start + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        pollfd pfd{pipeFds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&pfd, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find('\n') != std::string::npos) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    ::close(pipeFds[0]);
    if (!result)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 10 : 20;

    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const Program korvane{"korvane", (bin / "korvane").string()};
    const Program reference{"minimal Qt dialog", (bin / "bench_startup_reference").string()};
    for (const auto* p : {&korvane, &reference}) {
        if (::access(p->path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "cannot run %s\n", p->path.c_str());
            return 1;
        }
    }

    // An empty working directory: no Korvane.ini, so the English module.
    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string workDir = pattern;
    const auto env = ChildEnvironment(workDir);

    // One unmeasured run each to warm the file cache.
    TimeToFirstPaint(korvane, env, workDir);
    TimeToFirstPaint(reference, env, workDir);

    std::vector<double> korvaneTimes, referenceTimes;
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i) {
        for (const auto* p : {&korvane, &reference}) {
            const auto ms = TimeToFirstPaint(*p, env, workDir);
            if (!ms) {
                std::fprintf(stderr, "%s did not report its first paint\n", p->label.c_str());
                failed = true;
                break;
            }
            (p == &korvane ? korvaneTimes : referenceTimes).push_back(*ms);
        }
    }
    std::filesystem::remove_all(workDir);
    if (failed)
        return 1;

    const double k = bench::Median(korvaneTimes);
    const double r = bench::Median(referenceTimes);
    std::printf("runs: %d of each\n", runs);
    std::printf("korvane start to first paint (median): %.1f ms\n", k);
    std::printf("minimal Qt dialog start to first paint (median): %.1f ms\n", r);
    std::printf("ratio: %.2f\n", k / r);
    return 0;
}
