#pragma once
// A TCP relay between the driver and the simulated PLC that can shut like a
// PLC that went away: while shut it cuts every open connection and closes new
// ones as soon as they come, so reconnects are refused until it opens again.
// It listens on a port of its own for its whole life, so a test can put
// another PLC behind it without reusing a port that was let go.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TcpGate {
public:
    explicit TcpGate(std::uint16_t targetPort);
    ~TcpGate();
    TcpGate(const TcpGate&) = delete;
    TcpGate& operator=(const TcpGate&) = delete;

    std::uint16_t Port() const { return m_port; }
    void SetShut(bool shut);
    // New connections go to `targetPort` from now on.
    void SetTarget(std::uint16_t targetPort) { m_targetPort = targetPort; }
    std::uint64_t Refused() const { return m_refused.load(); }

private:
    void AcceptLoop();
    void Relay(int client, int server);

    std::atomic<std::uint16_t> m_targetPort;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_shut{false};
    std::atomic<std::uint64_t> m_refused{0};
    std::mutex m_mutex;
    std::set<int> m_open; // sockets of live relays
    std::vector<std::thread> m_relays;
    std::thread m_acceptor;
};
