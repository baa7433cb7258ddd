// The calls with C linkage. Each is a thin shell over a Session; no
// exception crosses into the caller.
#include "DriverSettings.h"
#include "Session.h"
#include "Tarvo.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct DriverState {
    std::mutex mutex;
    tarvo::DriverSettings settings = tarvo::defaultSettings();
    std::shared_ptr<tarvo::Session> current;
    unsigned long generation = 0;
};

DriverState& state() {
    static DriverState s;
    return s;
}

std::shared_ptr<tarvo::Session> currentSession() {
    DriverState& s = state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

// A call on the current generation's session; no exception leaves it.
template <class Call> short withCurrentSession(Call call) {
    try {
        auto session = currentSession();
        if (!session)
            return tarvo::kLinkFailure;
        return call(*session);
    } catch (...) {
        return tarvo::kLinkFailure;
    }
}

// A read or write on the current generation's session.
template <class Call> short withSession(DECBTAG* record, Call call) {
    if (record == nullptr)
        return tarvo::kBadArgument;
    return withCurrentSession(call);
}

constexpr unsigned long kInitFailed = TARVO_INIT_FAILED;

} // namespace

extern "C" {

short TARVO_GetConfigComm_Enet(storeENetDefault* settings) {
    if (settings == nullptr)
        return tarvo::kBadArgument;
    DriverState& s = state();
    std::lock_guard lock(s.mutex);
    tarvo::fillRecord(s.settings, *settings);
    return 0;
}

short TARVO_SetConfigComm_Enet(storeENetDefault* settings) {
    if (settings == nullptr)
        return tarvo::kBadArgument;
    DriverState& s = state();
    std::lock_guard lock(s.mutex);
    return tarvo::readRecord(*settings, s.settings);
}

unsigned long TARVO_InitDriverEx(char* commType, void*, unsigned long*) {
    try {
        if (commType == nullptr || strncmp(commType, "Ethernet", 20) != 0)
            return kInitFailed;
        DriverState& s = state();
        std::shared_ptr<tarvo::Session> session;
        std::shared_ptr<tarvo::Session> previous;
        unsigned long generation = 0;
        {
            std::lock_guard lock(s.mutex);
            previous = std::move(s.current);
            session = std::make_shared<tarvo::Session>(s.settings);
            s.current = session;
            generation = ++s.generation;
            if (generation == kInitFailed || generation == 0)
                generation = s.generation = 1;
        }
        if (previous)
            previous->cancel();
        // Connect outside the lock so that an Uninit can cancel a slow connect.
        if (session->open())
            return generation;
        std::lock_guard lock(s.mutex);
        if (s.current == session)
            s.current.reset();
        return kInitFailed;
    } catch (...) {
        return kInitFailed;
    }
}

short TARVO_TypedRead(short type, short station, short file, short element, short size, DECBTAG* record) {
    return withSession(record, [&](tarvo::Session& session) {
        return session.typedRead({type, station, file, element, size}, *record);
    });
}

short TARVO_MaskedWrite(short type, short station, short file, short element, short mask, short value,
                        DECBTAG* record) {
    return withSession(record, [&](tarvo::Session& session) {
        return session.maskedWrite({type, station, file, element, mask, value, 0}, *record);
    });
}

short TARVO_ReadBatch(short queue, short maxEntries, TARVOBATCH* batch) {
    if (batch == nullptr)
        return tarvo::kBadArgument;
    return withCurrentSession(
        [&](tarvo::Session& session) { return session.readBatch(queue, maxEntries, *batch); });
}

short TARVO_AcknowledgeThrough(short queue, unsigned int sequence, unsigned long long instance) {
    return withCurrentSession(
        [&](tarvo::Session& session) { return session.acknowledgeThrough(queue, sequence, instance); });
}

void TARVO_Uninit(void) {
    std::shared_ptr<tarvo::Session> session;
    {
        DriverState& s = state();
        std::lock_guard lock(s.mutex);
        session = std::move(s.current);
    }
    // A call still inside this session holds its own reference; cancelling
    // wakes it and it returns -1. The socket closes when the last user goes.
    if (session)
        session->cancel();
}

} // extern "C"
