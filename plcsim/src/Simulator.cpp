#include "plcsim/Simulator.h"

#include "SystemCalls.h"

#include <utility> // Boost 1.74 asio needs it before its own headers

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

namespace plcsim {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- entry texts ---------------------------------------------------------

EntryPattern::EntryPattern(std::string pattern, std::size_t padTo)
    : m_pattern(std::move(pattern)), m_padTo(padTo) {}

std::string EntryPattern::make(int queue, std::uint64_t counter) {
    std::string out;
    std::size_t i = 0;
    while (i < m_pattern.size()) {
        auto field = [&](const char* name) {
            std::size_t n = std::char_traits<char>::length(name);
            if (m_pattern.compare(i, n, name) != 0)
                return false;
            i += n;
            return true;
        };
        if (field("{time}")) {
            auto now = std::chrono::system_clock::now();
            std::time_t t = std::chrono::system_clock::to_time_t(now);
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
            const std::tm tm = sys::localTime(t);
            char text[96];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
            out += text;
        } else if (field("{n}")) {
            out += std::to_string(counter);
        } else if (field("{queue}")) {
            out += std::to_string(queue);
        } else if (field("{rand}")) {
            m_random ^= m_random << 13; // xorshift: cheap and reproducible
            m_random ^= m_random >> 7;
            m_random ^= m_random << 17;
            out += std::to_string(m_random % 10000);
        } else {
            out += m_pattern[i++];
        }
    }
    if (m_padTo > out.size())
        out.append(m_padTo - out.size(), '.');
    return out;
}

// ---- server ---------------------------------------------------------------
//
// One thread accepts, one thread per connection serves it with blocking
// calls (a PLC has few clients, and a blocking receive and send per request
// is what keeps the simulator close to a raw TCP round trip), and one thread
// runs the rate producers. stop() wakes them all by shutting the sockets
// down; descriptors are closed only once their thread has ended.

struct Simulator::Impl {
    explicit Impl(SimulatorOptions o)
        : options(std::move(o)), plc(options.instance), pattern(options.pattern, options.entryLength) {}

    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)), fd(socket.native_handle()) {}
        tcp::socket socket;
        const sys::Handle fd;
        std::thread thread;
        std::atomic<bool> done{false};
        std::atomic<bool> restarted{false}; // belongs to the PLC before a restart()
    };

    SimulatorOptions options;
    PlcState plc;
    EntryPattern pattern; // producer thread and start() only
    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    sys::Handle listenFd = 0;
    std::thread acceptThread;
    std::thread producerThread;
    std::atomic<bool> running{false};
    std::uint16_t boundPort = 0;

    std::mutex stopMutex; // with stopWake: ends waits early on stop
    std::condition_variable stopWake;
    bool stopping = false;

    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;

    // Requests take effect under a shared lock and restart() holds it alone,
    // so no request reaches the restarted PLC over an old connection.
    std::shared_mutex lifeMutex;
    std::mutex controlMutex;  // stop() and restart() one at a time
    std::mutex generateMutex; // pattern and counters: producer, start() and restart()

    mutable std::mutex faultMutex; // guards plan, latency and the dice
    FaultPlan plan;
    int latencyMs = 0;
    FaultDice dice{0x5eed};

    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> requests{0};
    std::uint64_t faultRequests = 0;       // those the plan's kind selects; under faultMutex
    std::map<int, std::uint64_t> counters; // generated entries per queue

    void depositGenerated(int queue) {
        std::lock_guard lock(generateMutex);
        plc.deposit(queue, pattern.make(queue, ++counters[queue]));
    }
    void depositInitial(); // preloads and line files
    void readLines(int queue, const std::string& source);
    void acceptLoop();
    void serve(Connection& connection);
    void produce();
    // Sleeps up to `ms`; false when woken by stop().
    bool pause(int ms) {
        std::unique_lock lock(stopMutex);
        return !stopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }
    bool isStopping() {
        std::lock_guard lock(stopMutex);
        return stopping;
    }
    void reapFinished(); // with connectionsMutex held
};

std::string statsText(const PlcState& plc) {
    std::string text = "instance " + std::to_string(plc.instance()) + "\n";
    for (int q = 0; q < kQueueCount; ++q) {
        const QueueCounters c = plc.counters(q);
        const std::size_t waiting = plc.waiting(q);
        if (c.produced || c.overflowed || waiting)
            text += "queue " + std::to_string(q) + " produced " + std::to_string(c.produced) + " served " +
                    std::to_string(c.served) + " acknowledged " + std::to_string(c.acknowledged) +
                    " waiting " + std::to_string(waiting) + " overflowed " + std::to_string(c.overflowed) +
                    "\n";
    }
    return text;
}

std::size_t depositLines(PlcState& plc, int queue, std::istream& in) {
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        count += plc.deposit(queue, line) ? 1 : 0;
    }
    return count;
}

void Simulator::Impl::readLines(int queue, const std::string& source) {
    std::ifstream file(source, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + source);
    depositLines(plc, queue, file);
}

void Simulator::Impl::depositInitial() {
    for (const auto& [queue, count] : options.preload)
        for (std::size_t i = 0; i < count; ++i)
            depositGenerated(queue);
    for (const auto& [queue, source] : options.lineSources)
        readLines(queue, source);
}

void Simulator::Impl::reapFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void Simulator::Impl::acceptLoop() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(io);
        acceptor->accept(socket, ec);
        if (isStopping())
            return;
        if (ec) {
            // Out of descriptors or a connection reset before accept: try again shortly.
            if (!pause(10))
                return;
            continue;
        }
        ++accepted;
        socket.set_option(tcp::no_delay(true), ec);
        std::lock_guard lock(connectionsMutex);
        reapFinished();
        auto& c = connections.emplace_back(std::make_unique<Connection>(std::move(socket)));
        c->thread = std::thread([this, raw = c.get()] {
            serve(*raw);
            sys::shutdownBoth(raw->fd); // the client sees the close now
            raw->done = true;
        });
    }
}

void Simulator::Impl::serve(Connection& c) {
    olvar::FrameReader reader;
    ConnectionContext context;
    std::array<std::uint8_t, 8192> buffer{};
    for (;;) {
        olvar::Frame request;
        switch (reader.next(request)) {
        case olvar::FrameReader::Result::Error:
            return; // nothing after a broken header can be trusted
        case olvar::FrameReader::Result::NeedMore: {
            boost::system::error_code ec;
            std::size_t n = c.socket.read_some(asio::buffer(buffer), ec);
            if (ec || isStopping())
                return;
            reader.feed({buffer.data(), n});
            continue;
        }
        case olvar::FrameReader::Result::Frame:
            break;
        }
        FaultPlan current;
        FaultDecision decision;
        int latency = 0;
        {
            std::lock_guard lock(faultMutex);
            current = plan;
            latency = latencyMs;
            if (request.header.command != olvar::CmdHello)
                ++requests;
            if (faultApplies(current, request))
                decision = dice.draw(current, ++faultRequests);
        }
        if (decision.dropBefore)
            return;
        if (decision.silent)
            continue; // a silent PLC swallows the request
        Reply reply;
        {
            std::shared_lock life(lifeMutex);
            if (c.restarted)
                return;
            reply = handleRequest(plc, request, context, current);
        }
        if (decision.dropAfter)
            return;
        if (decision.garble)
            garble(reply.bytes);
        const int wait = latency + decision.extraDelayMs;
        if (wait > 0 && !pause(wait))
            return;
        boost::system::error_code ec;
        asio::write(c.socket, asio::buffer(reply.bytes), ec);
        if (ec || reply.close)
            return;
    }
}

void Simulator::Impl::produce() {
    const auto start = std::chrono::steady_clock::now();
    std::map<int, std::uint64_t> produced;
    while (pause(10)) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& [queue, perSecond] : options.rate) {
            auto owed = static_cast<std::uint64_t>(seconds * perSecond);
            if (const auto limit = options.rateCount.find(queue); limit != options.rateCount.end())
                owed = std::min(owed, limit->second);
            while (produced[queue] < owed) {
                ++produced[queue];
                depositGenerated(queue);
            }
        }
    }
}

Simulator::Simulator(SimulatorOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    m_impl->plan = m_impl->options.faults;
    m_impl->latencyMs = m_impl->options.latencyMs;
    for (int q : m_impl->options.unsupported)
        m_impl->plc.setSupported(q, false);
}

Simulator::~Simulator() {
    stop();
}

std::uint16_t Simulator::start() {
    Impl& d = *m_impl;
    if (d.running)
        return d.boundPort;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(d.options.listen, ec);
    if (ec)
        throw std::runtime_error("bad listen address: " + d.options.listen);
    d.acceptor = std::make_unique<tcp::acceptor>(d.io);
    tcp::endpoint endpoint(address, d.options.port);
    d.acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        d.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        d.acceptor->bind(endpoint, ec);
    if (!ec)
        d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + d.options.listen + ":" +
                                 std::to_string(d.options.port) + ": " + ec.message());
    d.boundPort = d.acceptor->local_endpoint().port();
    d.listenFd = d.acceptor->native_handle();

    d.depositInitial();

    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = false;
    }
    d.running = true;
    d.acceptThread = std::thread([&d] { d.acceptLoop(); });
    if (!d.options.rate.empty())
        d.producerThread = std::thread([&d] { d.produce(); });
    return d.boundPort;
}

void Simulator::stop() {
    Impl& d = *m_impl;
    std::lock_guard control(d.controlMutex);
    if (!d.running.exchange(false))
        return;
    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = true;
    }
    d.stopWake.notify_all();
    sys::wakeAccept(d.listenFd, d.options.listen, d.boundPort);
    d.acceptThread.join();
    if (d.producerThread.joinable())
        d.producerThread.join();
    std::lock_guard lock(d.connectionsMutex);
    for (auto& c : d.connections)
        sys::shutdownBoth(c->fd);
    for (auto& c : d.connections)
        c->thread.join();
    d.connections.clear();
    boost::system::error_code ignored;
    d.acceptor->close(ignored);
}

std::uint16_t Simulator::port() const {
    return m_impl->boundPort;
}
const std::string& Simulator::address() const {
    return m_impl->options.listen;
}
PlcState& Simulator::plc() {
    return m_impl->plc;
}

void Simulator::setFaults(const FaultPlan& plan) {
    std::lock_guard lock(m_impl->faultMutex);
    m_impl->plan = plan;
}

FaultPlan Simulator::faults() const {
    std::lock_guard lock(m_impl->faultMutex);
    return m_impl->plan;
}

void Simulator::setLatencyMs(int ms) {
    std::lock_guard lock(m_impl->faultMutex);
    m_impl->latencyMs = ms;
}

std::uint64_t Simulator::connectionsAccepted() const {
    return m_impl->accepted;
}
std::uint64_t Simulator::requestsSeen() const {
    return m_impl->requests;
}

void Simulator::restart() {
    Impl& d = *m_impl;
    std::lock_guard control(d.controlMutex);
    std::unique_lock life(d.lifeMutex);
    {
        std::lock_guard lock(d.connectionsMutex);
        for (auto& c : d.connections) {
            c->restarted = true;
            if (!c->done)
                sys::shutdownBoth(c->fd);
        }
    }
    d.plc.restart();
    for (int q : d.options.unsupported)
        d.plc.setSupported(q, false);
    {
        std::lock_guard lock(d.generateMutex);
        d.counters.clear();
    }
    d.depositInitial();
}

void Simulator::dropConnections() {
    std::lock_guard lock(m_impl->connectionsMutex);
    for (auto& c : m_impl->connections)
        if (!c->done)
            sys::shutdownBoth(c->fd);
}

} // namespace plcsim
