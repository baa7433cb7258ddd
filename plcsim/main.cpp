// korvane-plcsim: a simulated PLC for trying Korvane without hardware.
#include "plcsim/CommandLine.h"
#include "plcsim/Simulator.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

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

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    plcsim::Simulator simulator(cl.options);
    try {
        simulator.start();
    } catch (const std::exception& e) {
        std::cerr << "korvane-plcsim: " << e.what() << "\n";
        return 1;
    }
    std::cout << "listening on " << simulator.address() << ":" << simulator.port() << std::endl;

    if (cl.stdinQueue >= 0) {
        // Never joined: standard input may stay open; the process ends without it.
        std::thread([&simulator, queue = cl.stdinQueue] {
            plcsim::depositLines(simulator.plc(), queue, std::cin);
        }).detach();
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    simulator.stop();

    const plcsim::QueueCounters totals = simulator.plc().totals();
    std::cout << "stopped on " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ": produced "
              << totals.produced << ", served " << totals.served << ", acknowledged " << totals.acknowledged
              << "\n";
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
