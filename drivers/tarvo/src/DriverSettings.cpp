#include "DriverSettings.h"

#include "Socket.h"
#include "Tarvo.h"

#include <cstdlib>
#include <cstring>

namespace tarvo {

namespace {

void putLe32(unsigned char* p, unsigned v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned getLe32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

int timeoutFromRecord(const unsigned char* p, int fallback) {
    unsigned v = getLe32(p);
    return v == 0 || v > static_cast<unsigned>(kMaxTimeoutMs) ? fallback : static_cast<int>(v);
}

} // namespace

DriverSettings defaultSettings() {
    DriverSettings s;
    s.connectTimeoutMs = TimeoutFromEnvironment(kConnectTimeoutVariable, kDefaultConnectTimeoutMs);
    s.replyTimeoutMs = TimeoutFromEnvironment(kReplyTimeoutVariable, kDefaultReplyTimeoutMs);
    return s;
}

void fillRecord(const DriverSettings& settings, storeENetDefault& record) {
    std::memset(&record, 0, sizeof record);
    putLe32(record.driverArea0, static_cast<unsigned>(settings.connectTimeoutMs));
    putLe32(record.driverArea0 + 4, static_cast<unsigned>(settings.replyTimeoutMs));
    std::strncpy(record.ipAddress, settings.address.c_str(), sizeof record.ipAddress - 1);
    record.commType = 0;
    record.enabled = 1;
    record.port = settings.port;
}

short readRecord(const storeENetDefault& record, DriverSettings& settings) {
    DriverSettings defaults = defaultSettings();
    settings.connectTimeoutMs = timeoutFromRecord(record.driverArea0, defaults.connectTimeoutMs);
    settings.replyTimeoutMs = timeoutFromRecord(record.driverArea0 + 4, defaults.replyTimeoutMs);
    settings.port = record.port;
    const void* nul = std::memchr(record.ipAddress, '\0', sizeof record.ipAddress);
    settings.address = nul ? std::string(record.ipAddress) : std::string();
    settings.valid = nul != nullptr && net::isIPv4(record.ipAddress) && record.port > 0 &&
                     record.port <= 65535 && record.commType == 0;
    return settings.valid ? 0 : -2;
}

} // namespace tarvo
