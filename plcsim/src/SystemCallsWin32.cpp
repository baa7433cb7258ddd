#include "SystemCalls.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace plcsim::sys {

void shutdownBoth(Handle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// Shutting a listening socket down does not end an accept on Windows: a
// connection of our own does (the accepting thread then sees the stop).
void wakeAccept(Handle, const std::string& address, std::uint16_t port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (address == "0.0.0.0" || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::closesocket(s);
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

} // namespace plcsim::sys
