#pragma once
// Drives libtarvo.so through its calls against an in-process simulator.
#include "Tarvo.h"
#include "plcsim/Simulator.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarvotest {

struct Status {
    short result = 0;
    int queueInfo = -1;
    int waiting = -1;
};

struct EntryRead {
    short result = 0;
    short count = 0;
    std::string text;
};

inline void setTimeouts(storeENetDefault& record, unsigned connectMs, unsigned replyMs) {
    for (int i = 0; i < 4; ++i) {
        record.driverArea0[i] = static_cast<unsigned char>(connectMs >> (8 * i));
        record.driverArea0[4 + i] = static_cast<unsigned char>(replyMs >> (8 * i));
    }
}

// Configures the driver for 127.0.0.1:port the way the program does.
inline void configure(int port, unsigned connectMs = 1000, unsigned replyMs = 2000) {
    storeENetDefault record;
    TARVO_GetConfigComm_Enet(&record);
    std::strcpy(record.ipAddress, "127.0.0.1");
    record.commType = 0;
    record.enabled = 1;
    record.port = port;
    setTimeouts(record, connectMs, replyMs);
    TARVO_SetConfigComm_Enet(&record);
}

inline unsigned long init() {
    char commType[20] = "Ethernet";
    unsigned char scratch[148];
    unsigned long scratchValue = 0;
    return TARVO_InitDriverEx(commType, scratch, &scratchValue);
}

inline constexpr unsigned long kInitFailed = static_cast<unsigned long>(-1);

inline Status readStatus(int queue) {
    DECBTAG record;
    Status s;
    s.result = TARVO_TypedRead(234, 0, static_cast<short>(queue), 0, 3, &record);
    if (s.result == 0 && record.count >= 6) {
        s.queueInfo = record.data[2] | (record.data[3] << 8);
        s.waiting = record.data[4] | (record.data[5] << 8);
    }
    return s;
}

// Reads the head entry into a record whose data is pre-filled with a guard
// byte, and checks nothing was written past what `count` says.
EntryRead readEntry(int queue, bool* wroteBeyondCount = nullptr);

inline short ack(int queue) {
    DECBTAG record;
    return TARVO_MaskedWrite(234, 0, static_cast<short>(queue), 0, 512, 512, &record);
}

struct BatchRead {
    short result = 0;
    std::uint64_t instance = 0;
    std::vector<std::uint32_t> sequences;
    std::vector<std::string> texts;
    bool wellFormed = true; // every length within 254, matching the text and followed by a NUL
    bool wroteBeyondCount = false;

    std::uint32_t last() const { return sequences.empty() ? 0 : sequences.back(); }
};

// Reads a batch into a record pre-filled with a guard byte.
BatchRead readBatch(int queue, int maxEntries = TARVO_BATCH_MAX);

inline short ackThrough(int queue, std::uint32_t sequence, std::uint64_t instance) {
    return TARVO_AcknowledgeThrough(static_cast<short>(queue), sequence, instance);
}
inline short ackThrough(int queue, const BatchRead& batch) {
    return ackThrough(queue, batch.last(), batch.instance);
}

// A simulator plus an initialised driver pointed at it.
class Link {
public:
    explicit Link(plcsim::SimulatorOptions options = {}, unsigned replyMs = 2000)
        : sim(std::make_unique<plcsim::Simulator>(std::move(options))) {
        configure(sim->start(), 1000, replyMs);
        generation = init();
    }
    ~Link() { TARVO_Uninit(); }

    std::unique_ptr<plcsim::Simulator> sim;
    unsigned long generation = 0;
};

} // namespace tarvotest
