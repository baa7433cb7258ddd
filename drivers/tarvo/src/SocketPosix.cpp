#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace tarvo::net {

namespace {

int fdOf(Socket socket) {
    return static_cast<int>(socket);
}

Io failed(ssize_t n) {
    if (n < 0 && errno == EINTR)
        return {0, Io::Error::Interrupted};
    return {0, n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::Error::TimedOut : Io::Error::Broken};
}

} // namespace

Canceller::Canceller() : m_handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Canceller::~Canceller() {
    if (m_handle >= 0)
        ::close(fdOf(m_handle));
}

void Canceller::raise() {
    if (m_handle >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fdOf(m_handle), &one, sizeof one);
    }
}

bool isIPv4(const char* text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text, &parsed) == 1;
}

Socket openStream() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoSocket;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void closeSocket(Socket socket) {
    ::close(fdOf(socket));
}

void shutdownBoth(Socket socket) {
    ::shutdown(fdOf(socket), SHUT_RDWR);
}

Connect startConnect(Socket socket, const std::string& address, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return Connect::Failed;
    if (::connect(fdOf(socket), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return Connect::Done;
    return errno == EINPROGRESS ? Connect::Pending : Connect::Failed;
}

bool connected(Socket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fdOf(socket), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void makeBlocking(Socket socket) {
    ::fcntl(fdOf(socket), F_SETFL, ::fcntl(fdOf(socket), F_GETFL) & ~O_NONBLOCK);
}

void setTimeouts(Socket socket, std::int64_t ms) {
    timeval tv{};
    ms = std::max<std::int64_t>(ms, 1);
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fdOf(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fdOf(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Wait waitWritable(Socket socket, const Canceller& cancel, int ms) {
    pollfd fds[2] = {{fdOf(socket), POLLOUT, 0}, {fdOf(cancel.handle()), POLLIN, 0}};
    const int n = ::poll(fds, 2, ms);
    if (n < 0 && errno == EINTR)
        return Wait::Again;
    if (n < 0)
        return Wait::Failed;
    if (fds[1].revents != 0)
        return Wait::Cancelled;
    if (fds[0].revents & (POLLOUT | POLLHUP | POLLERR))
        return Wait::Ready; // the following read or write tells a break apart
    return Wait::Again;
}

Io sendSome(Socket socket, const std::uint8_t* data, std::size_t size) {
    const ssize_t n = ::send(fdOf(socket), data, size, MSG_NOSIGNAL);
    return n > 0 ? Io{n, Io::Error::None} : failed(n);
}

Io receiveSome(Socket socket, std::uint8_t* buffer, std::size_t size) {
    const ssize_t n = ::recv(fdOf(socket), buffer, size, 0);
    return n >= 0 ? Io{n, Io::Error::None} : failed(n);
}

} // namespace tarvo::net
