#include "Socket.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

namespace tarvo::net {

namespace {

SOCKET handleOf(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Winsock is started once per process and left running until it exits.
bool started() {
    static const bool ok = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

Io failed() {
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR)
        return {0, Io::Error::Interrupted};
    return {0, error == WSAETIMEDOUT || error == WSAEWOULDBLOCK ? Io::Error::TimedOut : Io::Error::Broken};
}

// A wait for writability looks at the canceller between slices this long.
constexpr int kSliceMs = 20;

} // namespace

Canceller::Canceller() {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr)
        m_handle = reinterpret_cast<std::intptr_t>(event);
}

Canceller::~Canceller() {
    if (valid())
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void Canceller::raise() {
    if (valid())
        ::SetEvent(reinterpret_cast<HANDLE>(m_handle));
}

bool isIPv4(const char* text) {
    if (!started())
        return false;
    in_addr parsed{};
    return ::inet_pton(AF_INET, text, &parsed) == 1;
}

Socket openStream() {
    if (!started())
        return kNoSocket;
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Socket>(s);
}

void closeSocket(Socket socket) {
    ::closesocket(handleOf(socket));
}

void shutdownBoth(Socket socket) {
    ::shutdown(handleOf(socket), SD_BOTH);
}

Connect startConnect(Socket socket, const std::string& address, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return Connect::Failed;
    if (::connect(handleOf(socket), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return Connect::Done;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? Connect::Pending : Connect::Failed;
}

bool connected(Socket socket) {
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(handleOf(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) ==
               0 &&
           error == 0;
}

void makeBlocking(Socket socket) {
    u_long nonBlocking = 0;
    ::ioctlsocket(handleOf(socket), FIONBIO, &nonBlocking);
}

void setTimeouts(Socket socket, std::int64_t ms) {
    const DWORD timeout = static_cast<DWORD>(std::clamp<std::int64_t>(ms, 1, 0x7fffffff));
    ::setsockopt(handleOf(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    ::setsockopt(handleOf(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
}

Wait waitWritable(Socket socket, const Canceller& cancel, int ms) {
    if (::WaitForSingleObject(reinterpret_cast<HANDLE>(cancel.handle()), 0) == WAIT_OBJECT_0)
        return Wait::Cancelled;
    // A failed connect shows in the exception set on Windows.
    fd_set writable;
    fd_set failedSet;
    FD_ZERO(&writable);
    FD_ZERO(&failedSet);
    FD_SET(handleOf(socket), &writable);
    FD_SET(handleOf(socket), &failedSet);
    const int slice = std::clamp(ms, 0, kSliceMs);
    timeval tv{slice / 1000, (slice % 1000) * 1000};
    const int n = ::select(0, nullptr, &writable, &failedSet, &tv);
    if (n < 0)
        return Wait::Failed;
    if (::WaitForSingleObject(reinterpret_cast<HANDLE>(cancel.handle()), 0) == WAIT_OBJECT_0)
        return Wait::Cancelled;
    return n > 0 ? Wait::Ready : Wait::Again;
}

Io sendSome(Socket socket, const std::uint8_t* data, std::size_t size) {
    const int n = ::send(handleOf(socket), reinterpret_cast<const char*>(data),
                         static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    return n > 0 ? Io{n, Io::Error::None} : n == 0 ? Io{0, Io::Error::Broken} : failed();
}

Io receiveSome(Socket socket, std::uint8_t* buffer, std::size_t size) {
    const int n = ::recv(handleOf(socket), reinterpret_cast<char*>(buffer),
                         static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    return n >= 0 ? Io{n, Io::Error::None} : failed();
}

} // namespace tarvo::net
