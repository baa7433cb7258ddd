#include "SystemCalls.h"

#include <sys/socket.h>

namespace plcsim::sys {

void shutdownBoth(Handle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void wakeAccept(Handle listener, const std::string&, std::uint16_t) {
    ::shutdown(static_cast<int>(listener), SHUT_RDWR);
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

} // namespace plcsim::sys
