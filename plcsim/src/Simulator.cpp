#include "plcsim/Simulator.h"

#include <utility> // Boost 1.74 asio needs it before its own headers

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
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
            std::tm tm{};
            localtime_r(&t, &tm);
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

struct Simulator::Impl {
    explicit Impl(SimulatorOptions o)
        : options(std::move(o)), pattern(options.pattern, options.entryLength) {}

    class Connection;

    SimulatorOptions options;
    PlcState plc;
    EntryPattern pattern;
    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> producerTimer;
    std::thread thread;
    std::atomic<bool> running{false};
    std::uint16_t boundPort = 0;

    mutable std::mutex faultMutex; // guards plan and latency, read per request
    FaultPlan plan;
    int latencyMs = 0;
    FaultDice dice{0x5eed};

    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> requests{0};
    std::list<std::weak_ptr<Connection>> connections; // io thread only
    std::chrono::steady_clock::time_point producerStart;
    std::map<int, std::uint64_t> producedByRate;
    std::map<int, std::uint64_t> counters;

    void accept();
    void produce();
    void depositGenerated(int queue) { plc.deposit(queue, pattern.make(queue, ++counters[queue])); }
    void readLines(int queue, const std::string& source);
};

class Simulator::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Impl& owner, tcp::socket socket)
        : m_owner(owner), m_socket(std::move(socket)), m_timer(owner.io) {
        boost::system::error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
    }

    void start() { read(); }

    void close() {
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_timer.cancel();
    }

private:
    void read() {
        auto self = shared_from_this();
        m_socket.async_read_some(asio::buffer(m_buffer),
                                 [this, self](boost::system::error_code ec, std::size_t n) {
                                     if (ec)
                                         return close();
                                     m_reader.feed({m_buffer.data(), n});
                                     if (!m_busy)
                                         serveNext();
                                     read();
                                 });
    }

    // Serves the buffered requests one after the other, each reply in turn.
    void serveNext() {
        olvar::Frame request;
        switch (m_reader.next(request)) {
        case olvar::FrameReader::Result::NeedMore:
            m_busy = false;
            return;
        case olvar::FrameReader::Result::Error:
            // Nothing after a broken header can be trusted.
            m_busy = true;
            return close();
        case olvar::FrameReader::Result::Frame:
            break;
        }
        m_busy = true;
        FaultPlan plan;
        int latency = 0;
        FaultDecision decision;
        if (request.header.command != olvar::CmdHello) {
            std::uint64_t number = ++m_owner.requests;
            std::lock_guard lock(m_owner.faultMutex);
            plan = m_owner.plan;
            latency = m_owner.latencyMs;
            decision = m_owner.dice.draw(plan, number);
        } else {
            std::lock_guard lock(m_owner.faultMutex);
            plan = m_owner.plan;
            latency = m_owner.latencyMs;
        }
        if (decision.dropBefore || (decision.silent && request.header.command != olvar::CmdHello)) {
            if (decision.dropBefore)
                return close();
            return serveNext(); // a silent PLC swallows the request
        }
        Reply reply = handleRequest(m_owner.plc, request, m_context, plan);
        if (decision.dropAfter)
            return close();
        if (decision.garble)
            garble(reply.bytes);
        m_reply = std::move(reply);
        const int wait = latency + decision.extraDelayMs;
        if (wait <= 0)
            return send();
        auto self = shared_from_this();
        m_timer.expires_after(std::chrono::milliseconds(wait));
        m_timer.async_wait([this, self](boost::system::error_code ec) {
            if (!ec)
                send();
        });
    }

    void send() {
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_reply.bytes),
                          [this, self](boost::system::error_code ec, std::size_t) {
                              if (ec || m_reply.close)
                                  return close();
                              serveNext();
                          });
    }

    Impl& m_owner;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::array<std::uint8_t, 8192> m_buffer{};
    olvar::FrameReader m_reader;
    ConnectionContext m_context;
    Reply m_reply;
    bool m_busy = false;
};

void Simulator::Impl::accept() {
    acceptor->async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec)
            return; // closed by stop()
        ++accepted;
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        connections.remove_if([](const std::weak_ptr<Connection>& c) { return c.expired(); });
        connections.push_back(connection);
        connection->start();
        accept();
    });
}

void Simulator::Impl::produce() {
    if (options.rate.empty())
        return;
    producerTimer->expires_after(std::chrono::milliseconds(10));
    producerTimer->async_wait([this](boost::system::error_code ec) {
        if (ec)
            return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - producerStart).count();
        for (const auto& [queue, perSecond] : options.rate) {
            auto owed = static_cast<std::uint64_t>(seconds * perSecond);
            while (producedByRate[queue] < owed) {
                ++producedByRate[queue];
                depositGenerated(queue);
            }
        }
        produce();
    });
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

    for (const auto& [queue, count] : d.options.preload)
        for (std::size_t i = 0; i < count; ++i)
            d.depositGenerated(queue);
    for (const auto& [queue, source] : d.options.lineSources)
        d.readLines(queue, source);

    d.producerTimer = std::make_unique<asio::steady_timer>(d.io);
    d.producerStart = std::chrono::steady_clock::now();
    d.accept();
    d.produce();
    d.running = true;
    d.thread = std::thread([&d] { d.io.run(); });
    return d.boundPort;
}

void Simulator::stop() {
    Impl& d = *m_impl;
    if (!d.running.exchange(false))
        return;
    // Closing everything leaves the io thread without work, so it ends.
    asio::post(d.io, [&d] {
        boost::system::error_code ignored;
        d.acceptor->close(ignored);
        d.producerTimer->cancel();
        for (auto& weak : d.connections)
            if (auto c = weak.lock())
                c->close();
    });
    if (d.thread.joinable())
        d.thread.join();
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

void Simulator::dropConnections() {
    Impl& d = *m_impl;
    if (!d.running)
        return;
    std::promise<void> done;
    asio::post(d.io, [&d, &done] {
        for (auto& weak : d.connections)
            if (auto c = weak.lock())
                c->close();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace plcsim
