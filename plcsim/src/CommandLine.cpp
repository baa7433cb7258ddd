#include "plcsim/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace plcsim {

namespace {

bool parseInt(const std::string& text, long long min, long long max, long long& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty() && out >= min && out <= max;
}

bool parseDouble(const std::string& text, double min, double max, double& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out) && out >= min && out <= max;
}

// "Q=VALUE" with Q a queue number.
bool splitQueue(const std::string& text, int& queue, std::string& value) {
    auto eq = text.find('=');
    long long q = 0;
    if (eq == std::string::npos || !parseInt(text.substr(0, eq), 0, kQueueCount - 1, q))
        return false;
    queue = static_cast<int>(q);
    value = text.substr(eq + 1);
    return true;
}

} // namespace

std::string usageText() {
    return R"(Usage: korvane-plcsim [OPTION]...
A simulated PLC speaking "Olvar over IP": data-log queues 0 to 255, each a FIFO
of up to 65535 text entries, filled by a simulated PLC program.
The first line on standard output is "listening on ADDR:PORT". SIGINT or
SIGTERM stops it; it then prints what it produced, served and saw acknowledged.

Network
  --listen ADDR          address to listen on (default 127.0.0.1)
  --port N               TCP port (default 50000; 0 picks a free one)
  --latency-ms MS        wait MS before every reply, like a PLC's scan time;
                         the reply to the hello waits too, so MS above a
                         client's connect time-out makes every connect fail

Queues and the simulated PLC program (Q is a queue number, 0 to 255)
  --preload Q=COUNT      deposit COUNT entries into Q at start (repeatable)
  --rate Q=PER_SECOND    deposit entries into Q at this steady rate (repeatable)
  --rate-count Q=COUNT   stop the steady deposits into Q after COUNT entries
                         (repeatable)
  --unsupported Q        Q is not supported: its queueInfo is 0 (repeatable)
  --lines Q=FILE         deposit every line of FILE into Q at start; FILE "-"
                         reads standard input and deposits lines as they come
                         (repeatable)
  --pattern TEXT         text of generated entries; {time} is the time stamp,
                         {n} a counter per queue, {queue} the queue number and
                         {rand} a value from 0 to 9999 (default
                         "{time},Q{queue},{n}\t{rand} {rand},{rand}")
  --entry-length N       pad generated entries with dots to N bytes (over 254
                         makes oversize entries; at most 4091)
  --instance N           the PLC's instance number at start, 1 to
                         18446744073709551615 (default: a random one; a
                         restart picks a new random one)
  --status-00            send status words whose value is 0 as the text "00"
  --stats FILE           replace FILE ten times a second, and once more at the
                         stop, with the counters: "instance I", then a line
                         "queue Q produced P served S acknowledged A waiting W
                         overflowed O" for each queue that has had entries
  --no-batch             act as an older PLC: answer batch reads (type 166) and
                         acknowledgements through a number (mask 1024) with
                         status 17, so clients read one entry at a time

Faults (requests are counted from 1, over the kind --fault-kind selects; the
hello at connect is never faulted nor counted)
  --fault-kind KIND      which requests the faults below apply to: "all"
                         (default: every read and write), "read" (head entry
                         reads, single and batch), "ack" (acknowledgements,
                         single and through) or "status" (status reads)
  --drop-every N         close the connection instead of replying to every Nth
                         request
  --drop-probability P   close it with probability P (0 to 1) per request
  --drop-point WHEN      "after" (default): the request takes effect first, then
                         the connection closes; "before": it closes unserved
  --garble-every N       send every Nth reply with a broken header
  --delay-every N        hold every Nth reply back by --delay-ms more
  --delay-ms MS          the extra delay of --delay-every (default 5000)
  --silent               read requests but never answer them
  --no-nul               send entries without their terminating NUL
  --help                 show this text and exit
)";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    cl.options.port = kDefaultPort;
    cl.options.faults.delayMs = 5000;
    SimulatorOptions& o = cl.options;
    FaultPlan& f = o.faults;
    auto fail = [&](const std::string& why) {
        cl.error = why;
        return cl;
    };
    auto number = [](long long min, long long max, auto setter) {
        return [=](const std::string& v) {
            long long n = 0;
            if (!parseInt(v, min, max, n))
                return false;
            setter(n);
            return true;
        };
    };
    using Handler = std::function<bool(const std::string&)>;
    const std::map<std::string, Handler> withValue = {
        {"--listen", [&](const std::string& v) { return !(o.listen = v).empty(); }},
        {"--port", number(0, 65535, [&](long long n) { o.port = static_cast<std::uint16_t>(n); })},
        {"--latency-ms", number(0, 600000, [&](long long n) { o.latencyMs = static_cast<int>(n); })},
        {"--drop-every", number(1, 1000000000, [&](long long n) { f.dropEvery = static_cast<int>(n); })},
        {"--garble-every", number(1, 1000000000, [&](long long n) { f.garbleEvery = static_cast<int>(n); })},
        {"--delay-every", number(1, 1000000000, [&](long long n) { f.delayEvery = static_cast<int>(n); })},
        {"--delay-ms", number(0, 600000, [&](long long n) { f.delayMs = static_cast<int>(n); })},
        {"--entry-length", number(0, static_cast<long long>(kMaxEntryBytes),
                                  [&](long long n) { o.entryLength = static_cast<std::size_t>(n); })},
        {"--instance",
         [&](const std::string& v) {
             std::uint64_t n = 0;
             const char* end = v.data() + v.size();
             const auto [ptr, ec] = std::from_chars(v.data(), end, n);
             if (ec != std::errc() || ptr != end || v.empty() || n == 0)
                 return false;
             o.instance = n;
             return true;
         }},
        {"--pattern", [&](const std::string& v) { return (o.pattern = v), true; }},
        {"--drop-probability",
         [&](const std::string& v) { return parseDouble(v, 0.0, 1.0, f.dropProbability); }},
        {"--fault-kind",
         [&](const std::string& v) {
             static const std::map<std::string, FaultPlan::Kind> kinds = {
                 {"all", FaultPlan::Kind::All},
                 {"read", FaultPlan::Kind::Read},
                 {"ack", FaultPlan::Kind::Ack},
                 {"status", FaultPlan::Kind::Status}};
             auto kind = kinds.find(v);
             if (kind == kinds.end())
                 return false;
             f.kind = kind->second;
             return true;
         }},
        {"--drop-point",
         [&](const std::string& v) {
             if (v != "before" && v != "after")
                 return false;
             f.dropPoint =
                 v == "before" ? FaultPlan::DropPoint::BeforeEffect : FaultPlan::DropPoint::AfterEffect;
             return true;
         }},
        {"--unsupported",
         [&](const std::string& v) {
             long long q = 0;
             if (!parseInt(v, 0, kQueueCount - 1, q))
                 return false;
             o.unsupported.push_back(static_cast<int>(q));
             return true;
         }},
        {"--preload",
         [&](const std::string& v) {
             int q = 0;
             std::string count;
             long long n = 0;
             if (!splitQueue(v, q, count) || !parseInt(count, 0, static_cast<long long>(kQueueCapacity), n))
                 return false;
             o.preload[q] = static_cast<std::size_t>(n);
             return true;
         }},
        {"--rate",
         [&](const std::string& v) {
             int q = 0;
             std::string rate;
             double r = 0;
             if (!splitQueue(v, q, rate) || !parseDouble(rate, 0.0, 1e6, r))
                 return false;
             o.rate[q] = r;
             return true;
         }},
        {"--rate-count",
         [&](const std::string& v) {
             int q = 0;
             std::string count;
             long long n = 0;
             if (!splitQueue(v, q, count) || !parseInt(count, 0, 1'000'000'000'000LL, n))
                 return false;
             o.rateCount[q] = static_cast<std::uint64_t>(n);
             return true;
         }},
        {"--stats", [&](const std::string& v) { return !(cl.statsFile = v).empty(); }},
        {"--lines",
         [&](const std::string& v) {
             int q = 0;
             std::string file;
             if (!splitQueue(v, q, file) || file.empty())
                 return false;
             if (file == "-")
                 cl.stdinQueue = q;
             else
                 o.lineSources[q] = file;
             return true;
         }},
    };
    const std::map<std::string, std::function<void()>> flags = {
        {"--status-00", [&] { f.status00 = true; }},
        {"--silent", [&] { f.silent = true; }},
        {"--no-nul", [&] { f.entriesWithoutNul = true; }},
        {"--no-batch", [&] { f.noBatch = true; }},
        {"--help", [&] { cl.help = true; }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (auto flag = flags.find(name); flag != flags.end() && !inlineValue) {
            flag->second();
            continue;
        }
        auto option = withValue.find(name);
        if (option == withValue.end())
            return fail("unknown option: " + args[i]);
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return fail("missing value for " + name);
            value = args[++i];
        }
        if (!option->second(value))
            return fail("bad value for " + name + ": " + value);
    }
    return cl;
}

} // namespace plcsim
