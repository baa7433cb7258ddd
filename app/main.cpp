// Korvane: data-log queues of a PLC, uploaded, exported and monitored.
#include "MainApp.h"
#include "Profile.h"

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // A profile name of its own (the simulator demo's "Korvane-Simulator")
    // keeps the user's real PLC address untouched.
    std::string profile;
    if (const char* fromEnvironment = std::getenv("KORVANE_PROFILE"))
        profile = fromEnvironment;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0)
            profile = argv[i + 1];
    }
    if (!profile.empty())
        fw::SetProfileLocation(profile);

    CMainApp theApp;
    return theApp.Run(argc, argv);
}
