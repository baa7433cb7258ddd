#include "Subprocess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "TempDir.h"

namespace testsupport {

pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const SpawnOptions& options) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child: only calls that are safe after a fork until exec.
    ::dup2(::open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(options.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0)
        ::_exit(126);
    for (const auto& [name, value] : options.env) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options) {
    RunResult r;
    r.code = WaitExit(Spawn(program, arguments, options));
    r.out = ReadFile(options.out);
    r.err = ReadFile(options.err);
    return r;
}

RunResult RunShell(const std::string& commandLine, const std::filesystem::path& dir) {
    const auto out = dir / "stdout";
    const auto err = dir / "stderr";
    const std::string line =
        "(" + commandLine + ") >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(line.c_str());
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

} // namespace testsupport
