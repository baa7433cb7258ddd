#pragma once
// The simulated PLC of `korvane --simulate`: served from inside the program on
// loopback, with the queues of the demo, until the program ends.
#include "plcsim/Simulator.h"

#include <cstdint>
#include <memory>
#include <string>

// The profile the demo keeps its connection in, so that the address and port
// kept for the real PLC stay as they are.
inline constexpr const char* kDemoProfile = "Korvane-Simulator";

// Queue 1 holds 200 entries, queue 2 receives two entries a second, queue 3 is
// not supported; on 127.0.0.1 at a free port.
plcsim::SimulatorOptions DemoPlcOptions();

class DemoPlc {
public:
    // Starts serving; throws std::runtime_error when it cannot.
    DemoPlc();
    ~DemoPlc(); // stops serving and closes every connection

    std::uint16_t Port() const;
    const std::string& Address() const;
    // Points the connection panel at the simulator: the address and port go
    // into the profile in use, which the panel reads when it opens. False when
    // the profile could not be written.
    bool PresetPanel() const;
    // The simulated PLC's queues, for a test to see what they hold.
    plcsim::PlcState& Plc();

private:
    std::unique_ptr<plcsim::Simulator> m_simulator;
};
