#include "CliArguments.h"

#include "ConfigFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace cli {

namespace {

std::optional<long long> Integer(const std::string& text, long long low, long long high) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// The monitor's options that take a value, which are also the keys of its
// configuration file (without the dashes).
bool IsMonitorOption(const std::string& name) {
    return name == "--log" || name == "--count" || name == "--duration" || name == "--sink" ||
           name == "--sink-password-file" || name == "--rotate-mb" || name == "--rotate-daily";
}

std::optional<bool> YesNo(const std::string& text) {
    if (text == "yes")
        return true;
    if (text == "no")
        return false;
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> ParseIPv4(const std::string& text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        address = (address << 8) | value;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

namespace {

// Sets what `option` ("--port") gives; `shown` is how the message names it
// ("--port" on the command line, "port" in a file). A message when the value is bad.
std::optional<std::string> Apply(const std::string& option, const std::string& text, const std::string& shown,
                                 Arguments& args) {
    if (option == "--address") {
        if (!ParseIPv4(text))
            return shown + " needs an IPv4 address such as 192.168.0.10, not \"" + text + "\"";
        args.address = text;
    } else if (option == "--port") {
        const auto port = Integer(text, 1, 65535);
        if (!port)
            return shown + " needs a number from 1 to 65535, not \"" + text + "\"";
        args.port = static_cast<int>(*port);
    } else if (option == "--queue") {
        const auto queue = Integer(text, 0, 255);
        if (!queue)
            return shown + " needs a number from 0 to 255, not \"" + text + "\"";
        args.queue = static_cast<int>(*queue);
    } else if (option == "--out") {
        args.out = text;
    } else if (option == "--log") {
        if (text.empty())
            return shown + " needs a file or a folder";
        args.log = text;
    } else if (option == "--sink") {
        if (text.empty())
            return shown + " needs a URL";
        args.sink = text; // never shown: it may hold a password
    } else if (option == "--sink-password-file") {
        if (text.empty())
            return shown + " needs a file";
        args.sinkPasswordFile = text;
    } else if (option == "--count") {
        const auto count = Integer(text, 1, std::numeric_limits<long long>::max());
        if (!count)
            return shown + " needs a positive number, not \"" + text + "\"";
        args.count = *count;
    } else if (option == "--duration") {
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 1e9)
            return shown + " needs a positive number of seconds, not \"" + text + "\"";
        args.duration = seconds;
    } else if (option == "--rotate-mb") {
        char* end = nullptr;
        const double mb = std::strtod(text.c_str(), &end);
        // Down to a few KB (tests, small devices); up to 1 TB.
        if (text.empty() || *end != '\0' || !(mb >= 0.001) || mb > 1e6)
            return shown + " needs a number of MB from 0.001 to 1000000, not \"" + text + "\"";
        args.rotateMb = mb;
    } else if (option == "--rotate-daily") {
        const auto daily = YesNo(text);
        if (!daily)
            return shown + " needs yes or no, not \"" + text + "\"";
        args.rotateDaily = *daily;
    }
    return std::nullopt;
}

// The settings of a monitor's configuration file, for every option the
// command line did not give.
std::optional<std::string> ApplyConfigFile(const std::string& path, const std::set<std::string>& given,
                                           Arguments& args) {
    std::vector<ConfigSetting> settings;
    if (auto problem = ReadConfigFile(path, &settings))
        return problem;
    for (const ConfigSetting& setting : settings) {
        const std::string where = path + ":" + std::to_string(setting.line) + ": ";
        const std::string option = "--" + setting.key;
        const bool connection = option == "--address" || option == "--port" || option == "--queue";
        if (!connection && !IsMonitorOption(option))
            return where + "unknown key \"" + setting.key +
                   "\" (known: address, port, queue, log, sink, sink-password-file, rotate-mb, rotate-daily, "
                   "count, duration)";
        if (setting.value.empty())
            return where + setting.key + " has no value";
        if (given.count(option))
            continue; // the command line wins
        if (auto problem = Apply(option, setting.value, setting.key, args))
            return where + *problem;
    }
    return std::nullopt;
}

} // namespace

const char* CommandName(Command command) {
    switch (command) {
    case Command::Check:
        return "check";
    case Command::Upload:
        return "upload";
    case Command::Monitor:
        return "monitor";
    case Command::Recover:
        return "recover";
    case Command::None:
        break;
    }
    return "";
}

std::optional<ArgumentProblem> ParseArguments(int argc, const char* const* argv, Arguments& args) {
    const auto problem = [](std::string text) {
        return std::optional<ArgumentProblem>(ArgumentProblem{std::move(text)});
    };
    int i = 1;
    if (i < argc && argv[i][0] != '-') {
        const std::string name = argv[i++];
        if (name == "check")
            args.command = Command::Check;
        else if (name == "upload")
            args.command = Command::Upload;
        else if (name == "monitor")
            args.command = Command::Monitor;
        else if (name == "recover")
            args.command = Command::Recover;
        else
            return problem("unknown command \"" + name + "\"");
    }
    std::set<std::string> given;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> value;
        if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.erase(eq);
        }
        if (option == "--help" || option == "-h") {
            args.help = true;
            continue;
        }
        if (option == "--version") {
            args.version = true;
            continue;
        }
        auto next = [&]() -> std::optional<std::string> {
            if (value)
                return value;
            if (i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };
        const bool connection = option == "--address" || option == "--port" || option == "--queue";
        const bool known =
            (connection && args.command != Command::Recover) ||
            (option == "--out" && (args.command == Command::Upload || args.command == Command::Recover)) ||
            ((IsMonitorOption(option) || option == "--config") && args.command == Command::Monitor);
        if (!known)
            return problem(
                "unknown option \"" + option + "\"" +
                (args.command == Command::None ? "" : std::string(" for ") + CommandName(args.command)));
        given.insert(option);
        // A switch on the command line; yes or no after '=' (or in a file).
        if (option == "--rotate-daily" && !value)
            value = "yes";
        const auto text = next();
        if (!text)
            return problem(option + " needs a value");
        if (option == "--config") {
            args.config = *text;
            continue;
        }
        if (auto bad = Apply(option, *text, option, args))
            return problem(*bad);
    }
    if (args.help || args.version)
        return std::nullopt;
    if (!args.config.empty()) {
        if (auto bad = ApplyConfigFile(args.config, given, args))
            return ArgumentProblem{*bad, false};
    }
    if (args.command == Command::None)
        return problem("no command given");
    if (args.command == Command::Upload && args.out.empty())
        return problem("upload needs --out FILE");
    if (args.command == Command::Recover && args.out.empty())
        return problem("recover needs --out FILE");
    if (args.command == Command::Monitor && args.log.empty() && args.sink.empty())
        return problem("monitor needs --log FILE, --sink URL or both");
    if (args.sinkPasswordFile && args.sink.empty())
        return problem("--sink-password-file needs --sink URL");
    if ((args.rotateMb || args.rotateDaily) && args.log.empty())
        return problem(std::string(args.rotateMb ? "--rotate-mb" : "--rotate-daily") + " needs --log");
    return std::nullopt;
}

std::string HelpText(Command command) {
    const std::string connection =
        "  --address A    the PLC's IPv4 address (default: the one Korvane last connected to)\n"
        "  --port P       its port, 1..65535 (default: the one Korvane last connected to)\n"
        "  --queue Q      the data-log queue, 0..255 (default 0)\n"
        "  --help         this text\n";
    const std::string codes =
        "Exit codes: 0 done, 2 bad arguments, 3 the queue is empty, 4 the PLC does not\n"
        "support the queue, 5 the PLC refused the status read, 6 no connection or the\n"
        "connection broke before anything was received, 7 the transfer failed part way\n"
        "(what was received is written), 8 the file could not be written, 1 anything else\n"
        "(also: a damaged journal, kept aside).\n";
    switch (command) {
    case Command::Check:
        return "usage: korvane-cli check [--address A] [--port P] [--queue Q]\n"
               "Reads the queue's two status words and says what they mean; takes nothing out.\n" +
               connection + codes + "check exits 0 when entries wait.\n";
    case Command::Upload:
        return "usage: korvane-cli upload [--address A] [--port P] [--queue Q] --out FILE\n"
               "Takes every waiting entry out of the queue and writes them to FILE, as Korvane's export "
               "does:\n"
               "a .csv file, the sheet \"DataLogSheet\" of an .xls workbook through the installed \"Excel\"\n"
               "ODBC driver (added to), or a new .xlsx workbook with that sheet (replacing FILE). A progress "
               "bar\n"
               "goes to standard error when it is a terminal, else one summary line.\n"
               "Every entry is kept in a journal in the state folder ($XDG_STATE_HOME/Korvane) before the "
               "PLC\n"
               "removes it; the journal goes once FILE holds the entries. When the transfer fails part way,\n"
               "what was received is written and the exit code is 7; when FILE cannot be written (or the\n"
               "program is killed) the entries stay in the journal: `korvane-cli recover` writes them.\n"
               "Nothing is written when nothing was received.\n" +
               connection + "  --out FILE     where the entries go (.csv, .xls or .xlsx)\n" + codes;
    case Command::Recover:
        return "usage: korvane-cli recover --out FILE\n"
               "Writes every entry that an upload took out of a PLC and that was never exported (an upload\n"
               "that was killed, or whose file could not be written) to FILE, oldest first, as the export\n"
               "writes them (.csv, .xls or .xlsx), and then clears them from the state folder. Uploads "
               "still\n"
               "running in another Korvane are left alone.\n"
               "It exits 0 also when nothing waited; when FILE cannot be written, the entries stay where\n"
               "they were. A damaged journal has every whole entry written and is then kept aside as\n"
               "NAME.journal.TIME.damaged, not cleared: it says how many damaged stretches could not be\n"
               "read and exits 1. A journal without a whole head holds nothing and is moved aside.\n"
               "  --out FILE     where the entries go (.csv, .xls or .xlsx)\n"
               "  --help         this text\n" +
               codes;
    case Command::Monitor:
        return "usage: korvane-cli monitor [--config FILE] [--address A] [--port P] [--queue Q] [--log FILE] "
               "[--rotate-mb N] [--rotate-daily] [--sink URL [--sink-password-file FILE]] [--count N] "
               "[--duration S]\n"
               "Takes entries out of the queue as the PLC deposits them and appends each to the CSV log "
               "FILE\n"
               "(a header of Data1, .. Data20, first when the file is new), flushed after every batch. Each\n"
               "entry is kept in a journal in the state folder before the PLC removes it, so a run that is\n"
               "killed loses nothing: the next run of the same PLC and queue first adds what the log "
               "missed.\n"
               "When the link fails it reconnects at once and then every six seconds. A status line "
               "(entries\n"
               "logged, rate, reconnects) goes to standard error. SIGINT, SIGTERM or SIGHUP stops it "
               "cleanly:\n"
               "the last entries are logged and the log closed.\n"
               "With --sink, each entry is also stored before the PLC removes it: postgresql:// commits it "
               "to\n"
               "a table, korvane_entry (created when missing; an entry stored again after a crash is "
               "skipped\n"
               "by the table's key); mqtt:// or mqtts:// publishes it as JSON at QoS 1 on\n"
               "PREFIX/<address>:<port>/<queue> and waits for the broker's acknowledgement (subscribers "
               "keep\n"
               "an entry once by plc, plc_instance and seq). While the sink refuses entries, nothing is\n"
               "removed from the PLC: it is tried again after a pause growing from 1 s to 30 s. The URL "
               "holds\n"
               "no password: give it in a file (or, for PostgreSQL, in ~/.pgpass). With a sink, exit code 8\n"
               "also means the sink was refusing entries when the run ended, even when the queue was empty\n"
               "(what it did not take stays in the PLC).\n"
               "With --rotate-mb or --rotate-daily, the log is a series of files named after FILE with the\n"
               "local date and time each was started and its number within that second (run.csv:\n"
               "run-20240615-083000-000.csv, run-20240615-083000-001.csv, ...); each run "
               "starts\n"
               "one of its own, and a new one follows, between two entries, before a file would pass N MB\n"
               "or when the day changes.\n"
               "With --config FILE, the options come from FILE too: one \"key = value\" a line, the keys\n"
               "the long options without their dashes (rotate-daily = yes or no), # starting a comment\n"
               "line. Options on the command line win over the file's.\n"
               "An earlier run's journal without a whole head is moved aside and the run goes on; a damaged\n"
               "one has its whole entries added to the log, is kept aside as NAME.journal.TIME.damaged, and\n"
               "the run, when it ends, exits 1.\n" +
               connection +
               "  --config FILE  read options from FILE (as a service does)\n"
               "  --log FILE     the CSV log (created, or appended to); a folder: the log\n"
               "                 korvane-ADDRESS_PORT-qQUEUE.csv in it\n"
               "  --rotate-mb N  a new log file before one would pass N MB (1 MB = 1048576 bytes)\n"
               "  --rotate-daily  a new log file for each local day\n"
               "  --sink URL     postgresql://user@host:port/database (a libpq URI),\n"
               "                 mqtt://user@host:port/PREFIX or mqtts://... (TLS)\n"
               "  --sink-password-file FILE  the sink's password: the file's first line\n"
               "  --count N      stop after N entries\n"
               "  --duration S   stop after S seconds\n" +
               codes;
    case Command::None:
        break;
    }
    return "usage: korvane-cli COMMAND [options]\n"
           "Korvane's jobs without a window: for scripts and machines without a desktop.\n"
           "Commands:\n"
           "  check     read a queue's status\n"
           "  upload    take every waiting entry out of a queue into a .csv, .xls or .xlsx file\n"
           "  monitor   log a queue's entries as they arrive\n"
           "  recover   write the entries of interrupted uploads to a file\n"
           "Options:\n"
           "  --help     this text\n"
           "  --version  print the version and exit\n"
           "`korvane-cli COMMAND --help` tells more. Address and port default to the connection Korvane\n"
           "last used (its profile is read, never written).\n";
}

} // namespace cli
