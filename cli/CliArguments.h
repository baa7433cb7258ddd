#pragma once
// The command line of korvane-cli: a command and its options.
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

enum class Command { None, Check, Upload, Monitor, Recover };

struct Arguments {
    Command command = Command::None;
    bool help = false;
    bool version = false;
    std::optional<std::string> address; // dotted IPv4
    std::optional<int> port;
    int queue = 0;
    std::string out;  // upload, recover
    std::string log;  // monitor (or a sink, or both)
    std::string sink; // monitor: postgresql://...
    std::optional<std::string> sinkPasswordFile;
    std::optional<long long> count; // monitor: stop after this many entries
    std::optional<double> duration; // monitor: stop after this many seconds
    std::optional<double> rotateMb; // monitor: a new log file before this many MB
    bool rotateDaily = false;       // monitor: a new log file each local day
    std::string config;             // monitor: the file the other options came from
};

// What is wrong with the arguments (a usage error), and whether a pointer to
// the command's help should follow the message (not for a mistake in a
// configuration file).
struct ArgumentProblem {
    std::string text;
    bool showHelp = true;
};

// Fills `args` or says what is wrong. A monitor's --config FILE is read here:
// the options given on the command line win over the file's.
// Dotted-decimal IPv4 text ("192.168.0.10": four numbers 0..255 without
// leading zeros) as a number, most significant byte first.
std::optional<std::uint32_t> ParseIPv4(const std::string& text);

std::optional<ArgumentProblem> ParseArguments(int argc, const char* const* argv, Arguments& args);

// Bytes in one MB of --rotate-mb.
constexpr double kBytesPerMb = 1024.0 * 1024.0;

// "upload" for Command::Upload; empty for Command::None.
const char* CommandName(Command command);

// The help text of a command (Command::None: the program's).
std::string HelpText(Command command);

// Exit codes, documented in the help texts.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_FAILED = 1, // anything else that went wrong
    EXIT_USAGE = 2,
    EXIT_EMPTY = 3,         // the queue holds no entry
    EXIT_UNSUPPORTED = 4,   // the PLC does not support the queue
    EXIT_STATUS_FAILED = 5, // the PLC refused the status read
    EXIT_LINK_FAILED = 6,   // no connection, or it broke
    EXIT_TRANSFER_FAILED = 7,
    EXIT_WRITE_FAILED = 8,
};

} // namespace cli
