// korvane-plcsim: a simulated PLC for trying Korvane without hardware.
#include "plcsim/CommandLine.h"
#include "plcsim/Simulator.h"
#include "src/StopRequest.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Replaces `path` whole (a temporary file renamed over it), so a reader never
// sees half the counters. False with `error` set when it cannot.
bool WriteStats(const std::string& path, plcsim::PlcState& plc, std::string& error) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << plcsim::statsText(plc);
        out.flush();
        if (!out) {
            error = temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    plcsim::CommandLine cl = plcsim::parseCommandLine({argv + 1, argv + argc});
    if (cl.help) {
        std::cout << plcsim::usageText();
        return 0;
    }
    if (!cl.error.empty()) {
        std::cerr << "korvane-plcsim: " << cl.error << "\nTry 'korvane-plcsim --help'.\n";
        return 2;
    }

    plcsim::CatchStopRequests();

    plcsim::Simulator simulator(cl.options);
    try {
        simulator.start();
    } catch (const std::exception& e) {
        std::cerr << "korvane-plcsim: " << e.what() << "\n";
        return 1;
    }
    std::string statsError;
    if (!cl.statsFile.empty() && !WriteStats(cl.statsFile, simulator.plc(), statsError)) {
        std::cerr << "korvane-plcsim: --stats: " << statsError << "\n";
        return 1;
    }
    std::cout << "listening on " << simulator.address() << ":" << simulator.port() << std::endl;

    std::mutex statsMutex;
    std::condition_variable statsWake;
    bool stopping = false;
    std::thread statsWriter;
    if (!cl.statsFile.empty()) {
        statsWriter = std::thread([&] {
            std::unique_lock lock(statsMutex);
            bool said = false;
            while (!statsWake.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping; })) {
                std::string error;
                if (!WriteStats(cl.statsFile, simulator.plc(), error) && !said) {
                    std::cerr << "korvane-plcsim: --stats: " << error << "\n";
                    said = true;
                }
            }
        });
    }

    if (cl.stdinQueue >= 0) {
        // Never joined: standard input may stay open; the process ends without it.
        std::thread([&simulator, queue = cl.stdinQueue] {
            plcsim::depositLines(simulator.plc(), queue, std::cin);
        }).detach();
    }

    const std::string request = plcsim::WaitForStopRequest();
    simulator.stop();
    if (statsWriter.joinable()) {
        {
            std::lock_guard lock(statsMutex);
            stopping = true;
        }
        statsWake.notify_all();
        statsWriter.join();
        // The last word: nothing changes after the stop.
        if (!WriteStats(cl.statsFile, simulator.plc(), statsError))
            std::cerr << "korvane-plcsim: --stats: " << statsError << "\n";
    }

    const plcsim::QueueCounters totals = simulator.plc().totals();
    std::cout << "stopped on " << request << ": produced " << totals.produced << ", served " << totals.served
              << ", acknowledged " << totals.acknowledged << "\n";
    for (int q = 0; q < plcsim::kQueueCount; ++q) {
        const plcsim::QueueCounters c = simulator.plc().counters(q);
        if (c.produced || c.served || c.acknowledged)
            std::cout << "queue " << q << ": produced " << c.produced << ", served " << c.served
                      << ", acknowledged " << c.acknowledged << ", waiting " << simulator.plc().waiting(q)
                      << (c.overflowed ? ", refused when full " + std::to_string(c.overflowed)
                                       : std::string())
                      << "\n";
    }
    std::cout.flush();
    // A reader of standard input may still be blocked in it.
    std::_Exit(0);
}
