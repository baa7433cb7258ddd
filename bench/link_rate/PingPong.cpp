#include "PingPong.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::vector<double> TimePingPong(const std::vector<Exchange>& exchanges) {
    Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener.fd() < 0 ||
        ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 1) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};

    std::size_t largest = 0;
    for (const Exchange& e : exchanges)
        largest = std::max({largest, e.requestSize, e.replySize});

    bool serverOk = true;
    std::thread server([&] {
        Socket peer(::accept(listener.fd(), nullptr, nullptr));
        if (peer.fd() < 0) {
            serverOk = false;
            return;
        }
        NoDelay(peer.fd());
        std::vector<char> buffer(largest);
        for (const Exchange& e : exchanges) {
            if (!ReceiveAll(peer.fd(), buffer.data(), e.requestSize) ||
                !SendAll(peer.fd(), buffer.data(), e.replySize)) {
                serverOk = false;
                return;
            }
        }
    });

    Socket client(::socket(AF_INET, SOCK_STREAM, 0));
    bool clientOk = client.fd() >= 0 &&
                    ::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::vector<double> ends;
    if (clientOk) {
        NoDelay(client.fd());
        std::vector<char> buffer(largest, 'x');
        ends.reserve(exchanges.size());
        const auto begin = std::chrono::steady_clock::now();
        for (const Exchange& e : exchanges) {
            if (!SendAll(client.fd(), buffer.data(), e.requestSize) ||
                !ReceiveAll(client.fd(), buffer.data(), e.replySize)) {
                clientOk = false;
                break;
            }
            ends.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    ::shutdown(client.fd(), SHUT_RDWR);
    server.join();
    return clientOk && serverOk ? ends : std::vector<double>{};
}
