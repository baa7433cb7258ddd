#pragma once
// The system calls the simulator makes beside Asio and the standard
// library, one place for each platform (SystemCallsPosix.cpp,
// SystemCallsWin32.cpp).
#include <cstdint>
#include <ctime>
#include <string>

namespace plcsim::sys {

using Handle = std::uintptr_t;

// Ends both directions: a thread blocked in a receive or send returns, the
// client sees the close. The socket itself stays open.
void shutdownBoth(Handle socket);
// Wakes the thread blocked in accept on `listener` (bound to `address`:`port`).
void wakeAccept(Handle listener, const std::string& address, std::uint16_t port);

// The local time of `t` (thread-safe).
std::tm localTime(std::time_t t);

} // namespace plcsim::sys
