#pragma once
// One connection generation: from InitDriverEx to the Uninit that ends it.
// A cancelled session never reconnects, so a call left running in an old
// generation cannot disturb the connection of a newer one.
#include "DriverSettings.h"
#include "OlvarProtocol.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct DECBTAG;

namespace tarvo {

// Driver results besides the PLC's own codes.
inline constexpr short kLinkFailure = -1;
inline constexpr short kBadArgument = -2;
inline constexpr short kNothingToAcknowledge = -3;

class Session {
public:
    explicit Session(DriverSettings settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open();   // connect and hello within the connect time-out
    void cancel(); // any thread; wakes a call that waits on the socket

    short typedRead(const olvar::TypedReadRequest& request, DECBTAG& record);
    short maskedWrite(const olvar::MaskedWriteRequest& request, DECBTAG& record);

private:
    enum class Outcome { Ok, Broken, TimedOut, Garbled, Cancelled };

    Outcome connectAndHello();
    Outcome waitFor(short events, std::int64_t deadlineMs);
    Outcome sendAll(const std::vector<std::uint8_t>& bytes);
    Outcome failure(bool timedOut) const; // what a failed send or receive means
    void setSocketTimeouts(std::int64_t ms);
    Outcome receive(olvar::Frame& frame, std::int64_t deadlineMs);
    Outcome exchange(std::uint8_t command, const std::vector<std::uint8_t>& payload, olvar::Frame& reply,
                     int timeoutMs);
    // One request with the reconnect-once rule; closes the socket on failure.
    Outcome transact(std::uint8_t command, const std::vector<std::uint8_t>& payload, olvar::Frame& reply);
    void closeSocket();

    short readEntry(const olvar::TypedReadRequest& request, DECBTAG& record);
    short acknowledge(const olvar::MaskedWriteRequest& request, DECBTAG& record);

    const DriverSettings m_settings;
    const std::string m_plcKey;
    int m_cancelFd = -1;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_io;          // one call at a time on this generation's socket
    std::mutex m_socketMutex; // m_socket changes against cancel()'s shutdown
    int m_socket = -1;        // written under both locks, read under either
    std::uint32_t m_nextTransaction = 1;
    olvar::FrameReader m_reader;
};

} // namespace tarvo
