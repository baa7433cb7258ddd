// Opening and closing the one PLC link.
#include "PlcLink.h"
#include "TarvoDriver.h"

#include "WaitCursor.h"

#include <cstring>

std::string PlcLink::DottedAddress(unsigned int address) {
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

int PlcLink::OpenConnection() {
    if (m_bConnected)
        return 0;
    m_bConnected = 1;
    if (m_nCommType == 0)
        return m_bConnected;

    fw::CWaitCursor wait;
    const TarvoFunctions& driver = TarvoDriver();
    storeENetDefault settings{};
    driver.GetConfigCommEnet(&settings);

    // At most "255.255.255.255" and its NUL: always fits the 16-byte field.
    const std::string address = DottedAddress(m_dwIPAddress);
    std::memcpy(settings.ipAddress, address.c_str(), address.size() + 1);
    settings.port = m_nPort;
    settings.commType = 0;
    settings.enabled = 1;
    driver.SetConfigCommEnet(&settings);

    char commType[20] = "Ethernet";
    unsigned char scratch[148] = {};
    unsigned long scratchValue = 0;
    if (driver.InitDriverEx(commType, scratch, &scratchValue) == TARVO_INIT_FAILED)
        m_bConnected = 0;
    return m_bConnected;
}

void PlcLink::CloseConnection(int force) {
    if (m_bConnected || force) {
        fw::CWaitCursor wait;
        TarvoDriver().Uninit();
    }
    m_bConnected = 0;
}

std::string PlcLink::GetCommTypeName(int type) {
    switch (type) {
    case 0:
        return "Serial";
    case 1:
        return "Ethernet";
    default:
        return "Unknown";
    }
}

std::chrono::milliseconds PlcLink::LongestCall() const {
    storeENetDefault settings{};
    TarvoDriver().GetConfigCommEnet(&settings);
    // Driver area bytes 0-3 and 4-7: the connect and reply time-outs in ms,
    // 0 or out of range for the driver's defaults.
    const auto timeout = [&](int at, long long fallback) {
        unsigned long long ms = 0;
        for (int i = 3; i >= 0; --i)
            ms = ms << 8 | settings.driverArea0[at + i];
        return ms == 0 || ms > 600000 ? fallback : static_cast<long long>(ms);
    };
    const long long connect = timeout(0, 1000);
    const long long reply = timeout(4, 3000);
    return std::chrono::milliseconds(connect + 2 * reply + 250);
}
