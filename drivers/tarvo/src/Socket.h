#pragma once
// The system's TCP sockets as the session uses them, one place for each
// platform (SocketPosix.cpp, SocketWin32.cpp).
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Wakes a wait on a socket from another thread; stays raised once raised.
class Canceller {
public:
    Canceller();
    ~Canceller();
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;
    bool valid() const { return m_handle != kNoSocket; }
    void raise();
    std::intptr_t handle() const { return m_handle; }

private:
    std::intptr_t m_handle = kNoSocket;
};

// Dotted-decimal IPv4 text.
bool isIPv4(const char* text);

// A TCP socket, non-blocking, not inherited by child processes, no delay.
Socket openStream();
void closeSocket(Socket socket);
// Wakes a call blocked on the socket; the socket itself stays open.
void shutdownBoth(Socket socket);

enum class Connect { Done, Pending, Failed };
Connect startConnect(Socket socket, const std::string& address, int port);
// After the socket became writable: the connection is up.
bool connected(Socket socket);
// From now on sends and receives block, bounded by setTimeouts.
void makeBlocking(Socket socket);
void setTimeouts(Socket socket, std::int64_t ms);

enum class Wait { Ready, Cancelled, Again, Failed };
// Waits at most `ms` for the socket to become writable (or fail), or for the
// canceller. Again: interrupted or the time ran out; the caller checks its deadline.
Wait waitWritable(Socket socket, const Canceller& cancel, int ms);

// The result of one send or receive: bytes moved (0 from a receive: the peer
// closed), or why none moved.
struct Io {
    std::int64_t bytes = 0;
    enum class Error { None, Interrupted, TimedOut, Broken } error = Error::None;
};
Io sendSome(Socket socket, const std::uint8_t* data, std::size_t size);
Io receiveSome(Socket socket, std::uint8_t* buffer, std::size_t size);

} // namespace tarvo::net
