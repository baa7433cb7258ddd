#pragma once
// What the driver keeps between SetConfigComm_Enet and InitDriverEx.
#include "TarvoTimeouts.h"

#include <string>

struct storeENetDefault;

namespace tarvo {

struct DriverSettings {
    std::string address = "127.0.0.1";
    int port = 50000;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    int replyTimeoutMs = kDefaultReplyTimeoutMs;
    bool valid = true; // false when the last record set had an unusable address or port
};

// Defaults, overridden by TARVO_CONNECT_TIMEOUT_MS and TARVO_REPLY_TIMEOUT_MS.
DriverSettings defaultSettings();

// The record's driver area 0 carries the two time-outs (bytes 0-3 and 4-7,
// little-endian milliseconds, 0 meaning the default).
void fillRecord(const DriverSettings& settings, storeENetDefault& record);
// Returns 0 when the record is usable, else a negative code; the settings
// are replaced either way, so an unusable record makes the next init fail.
short readRecord(const storeENetDefault& record, DriverSettings& settings);

} // namespace tarvo
