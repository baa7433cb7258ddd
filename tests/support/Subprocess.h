#pragma once
// Built programs run as a user runs them: in the background with their output
// in files, or to the end.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct SpawnOptions {
    std::filesystem::path out;        // standard output goes here (created or emptied)
    std::filesystem::path err;        // standard error goes here
    std::filesystem::path workingDir; // empty: the test's own
    // Changes to the environment: a value sets the variable, nothing unsets it.
    std::map<std::string, std::optional<std::string>> env;
};

// Starts `program` with `arguments`, standard input from /dev/null.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const SpawnOptions& options);

// Waits for `pid`; its exit status, or -1 when a signal ended it.
int WaitExit(pid_t pid);

// What a program run to its end left: exit status (-1 for a signal) and output.
struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Spawn, wait, and read back what went to `options.out` and `options.err`.
RunResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options);

// Runs a shell command line (for quoting, redirection and variables set in
// front) to its end, standard input from /dev/null, its output collected in
// files in `dir`.
RunResult RunShell(const std::string& commandLine, const std::filesystem::path& dir);

} // namespace testsupport
