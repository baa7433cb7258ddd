#pragma once
// The simulated PLC as a TCP server, run in-process by tests and by the
// korvane-plcsim command. start() binds (port 0 picks a free one) and
// serves on a thread of its own until stop().
#include "plcsim/PlcState.h"
#include "plcsim/RequestHandler.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plcsim {

struct SimulatorOptions {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 0;
    int latencyMs = 0; // every reply waits this long (a PLC's scan time)
    // The PLC's instance: 0 for a fresh random one; a fixed one makes a new
    // simulator the same PLC as an earlier one (as after a power loss of the PC).
    std::uint64_t instance = 0;
    FaultPlan faults;
    std::map<int, std::size_t> preload;     // queue -> entries deposited at start
    std::map<int, double> rate;             // queue -> entries deposited per second
    std::map<int, std::uint64_t> rateCount; // queue -> the rate stops after this many entries
    std::vector<int> unsupported;           // queues whose queueInfo is 0
    std::map<int, std::string> lineSources; // queue -> file whose lines are deposited at start
    std::string pattern = "{time},Q{queue},{n}\t{rand} {rand},{rand}";
    std::size_t entryLength = 0; // pad generated texts to this many bytes (0: as generated)
};

// Builds the texts of the simulated PLC program: {time}, {n}, {queue}, {rand}.
class EntryPattern {
public:
    explicit EntryPattern(std::string pattern, std::size_t padTo = 0);
    std::string make(int queue, std::uint64_t counter);

private:
    std::string m_pattern;
    std::size_t m_padTo;
    std::uint64_t m_random = 88172645463325252ull;
};

// The counters as text, one line per queue that has seen any entry, after a
// line with the instance: what `korvane-plcsim --stats FILE` writes.
std::string statsText(const PlcState& plc);

// Deposits every line of `in` (without its line end) into `queue`; returns
// how many were taken.
std::size_t depositLines(PlcState& plc, int queue, std::istream& in);

class Simulator {
public:
    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds, deposits the preloads and starts serving; returns the bound port.
    // Throws std::runtime_error when the address cannot be bound.
    std::uint16_t start();
    void stop(); // idempotent; closes every connection

    std::uint16_t port() const;
    const std::string& address() const;
    PlcState& plc();

    void setFaults(const FaultPlan& plan);
    FaultPlan faults() const;
    void setLatencyMs(int ms);

    std::uint64_t connectionsAccepted() const;
    std::uint64_t requestsSeen() const; // reads and writes, not hellos
    // Closes every open connection now, as a cable pulled out would.
    void dropConnections();
    // The PLC restarts on the same port: every open connection closes without
    // another request taking effect, the queues are as at start (preloads and
    // line files deposited again) under a new instance. The port stays bound,
    // so a client that reconnects at once meets the restarted PLC.
    void restart();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plcsim
