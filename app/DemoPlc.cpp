#include "DemoPlc.h"

#include "Profile.h"

plcsim::SimulatorOptions DemoPlcOptions() {
    plcsim::SimulatorOptions options;
    options.listen = "127.0.0.1";
    options.port = 0;
    options.preload[1] = 200;
    options.rate[2] = 2.0;
    options.unsupported = {3};
    return options;
}

DemoPlc::DemoPlc() : m_simulator(std::make_unique<plcsim::Simulator>(DemoPlcOptions())) {
    m_simulator->start();
}

DemoPlc::~DemoPlc() {
    m_simulator->stop();
}

std::uint16_t DemoPlc::Port() const {
    return m_simulator->port();
}

plcsim::PlcState& DemoPlc::Plc() {
    return m_simulator->plc();
}

const std::string& DemoPlc::Address() const {
    return m_simulator->address();
}

bool DemoPlc::PresetPanel() const {
    const bool address = fw::WriteProfileString("Config", "IP", Address());
    const bool port = fw::WriteProfileInt("Config", "Port", Port());
    return address && port;
}
