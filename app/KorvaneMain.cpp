#include "KorvaneMain.h"

#include "DemoPlc.h"
#include "Profile.h"
#include "SignalClose.h"
#include "StartOptions.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

int KorvaneMain(int argc, char** argv, CMainApp::HooksMaker hooks) {
    // Answered before any Qt object exists: nothing of Qt's may reach stderr.
    const StartOptions options = ParseStartOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "korvane: %s\nTry 'korvane --help'.\n", options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(StartUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        const std::string version = ProductVersion();
        if (version.empty()) {
            std::fputs("korvane: the version block is missing\n", stderr);
            return 1;
        }
        std::printf("Korvane %s\n", version.c_str());
        return 0;
    }

    // A profile name of its own (the simulator demo's) keeps the user's real
    // PLC address untouched.
    std::string error;
    const std::string profile = ChooseProfile(options, std::getenv("KORVANE_PROFILE"), &error);
    if (!error.empty()) {
        std::fprintf(stderr, "korvane: %s\n", error.c_str());
        return 2;
    }
    if (!profile.empty())
        fw::SetProfileLocation(profile);

    // Declared before the application object, so it serves until the program's very end.
    std::unique_ptr<DemoPlc> demo;
    if (options.simulate) {
        try {
            demo = std::make_unique<DemoPlc>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane: cannot start the simulated PLC: %s\n", e.what());
            return 1;
        }
        if (!demo->PresetPanel())
            std::fprintf(stderr,
                         "korvane: cannot keep the simulated PLC's address in the profile %s: enter %s and "
                         "port %u in the connection panel\n",
                         profile.c_str(), demo->Address().c_str(), static_cast<unsigned>(demo->Port()));
        std::printf("PLC simulator listening on %s:%u (queue 1: 200 entries, queue 2: two new entries a "
                    "second, queue 3: not supported)\n",
                    demo->Address().c_str(), static_cast<unsigned>(demo->Port()));
        std::fflush(stdout);
    }

    SignalClose::CatchSignals();
    CMainApp theApp;
    theApp.SetMainDialogHooks(std::move(hooks));
    return theApp.Run(argc, argv);
}
