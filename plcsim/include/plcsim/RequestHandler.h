#pragma once
// Serving one request: a plain function of the PLC's state and the request,
// plus the fault decisions the server draws for it.
#include "OlvarProtocol.h"
#include "plcsim/PlcState.h"

#include <cstdint>
#include <random>
#include <vector>

namespace plcsim {

struct FaultPlan {
    enum class DropPoint { BeforeEffect, AfterEffect };
    // Which requests the faults (drop, garble, delay, silent) apply to and are
    // counted over: every read and write, or only head entry reads (single
    // and batch), only acknowledgements (masked writes: single and through)
    // or only status reads.
    enum class Kind { All, Read, Ack, Status };
    Kind kind = Kind::All;
    int dropEvery = 0;            // close the connection on every Nth request instead of replying
    double dropProbability = 0.0; // or with this probability (0 to 1)
    DropPoint dropPoint = DropPoint::AfterEffect;
    int garbleEvery = 0; // every Nth reply goes out with a broken header
    int delayEvery = 0;  // every Nth reply waits delayMs more
    int delayMs = 0;
    bool silent = false; // read requests but never answer
    bool entriesWithoutNul = false;
    bool status00 = false; // zero status words go out as the characters "00"
    bool noBatch = false;  // an older PLC: batch reads and acknowledgements through get status 17
};

// Whether the plan's faults apply to `request`: never to a hello; to other
// requests as the plan's kind says.
bool faultApplies(const FaultPlan& plan, const olvar::Frame& request);

// What happens to one request. Only reads and writes count; hello never fails.
struct FaultDecision {
    bool dropBefore = false;
    bool dropAfter = false;
    bool garble = false;
    bool silent = false;
    int extraDelayMs = 0;
};

class FaultDice {
public:
    explicit FaultDice(std::uint64_t seed = 1) : m_random(seed) {}
    FaultDecision draw(const FaultPlan& plan, std::uint64_t requestNumber);

private:
    std::mt19937_64 m_random;
};

// Per connection: whether hello was seen.
struct ConnectionContext {
    bool greeted = false;
};

struct Reply {
    std::vector<std::uint8_t> bytes; // the whole reply frame, empty for none
    bool close = false;              // close the connection after sending
};

Reply handleRequest(PlcState& state, const olvar::Frame& request, ConnectionContext& context,
                    const FaultPlan& plan);

// Damages a reply frame so that a client can only reject it.
void garble(std::vector<std::uint8_t>& frame);

} // namespace plcsim
