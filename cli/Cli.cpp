#include "Cli.h"
#include "Commands.h"

#include "PageWorker.h"
#include "PlcLink.h"
#include "TarvoDriver.h"

#include <chrono>
#include <exception>
#include <memory>

namespace cli {

int Run(int argc, const char* const* argv, const Console& console) {
    Arguments args;
    if (const auto problem = ParseArguments(argc, argv, args)) {
        std::fprintf(console.err, "korvane-cli: %s\n%s", problem->text.c_str(),
                     problem->showHelp ? HelpText(args.command).c_str() : "");
        return EXIT_USAGE;
    }
    if (args.help) {
        std::fputs(HelpText(args.command).c_str(), console.out);
        return EXIT_OK;
    }
    auto link = std::make_shared<PlcLink>();
    int code = EXIT_FAILED;
    try {
        switch (args.command) {
        case Command::Check:
            code = RunCheck(args, *link, console);
            break;
        case Command::Upload:
            code = RunUpload(args, *link, console);
            break;
        case Command::Monitor:
            code = RunMonitor(args, *link, console);
            break;
        case Command::Recover:
            code = RunRecover(args, console);
            break;
        case Command::None:
            break;
        }
    } catch (const std::exception& error) {
        std::fprintf(console.err, "korvane-cli: %s\n", error.what());
        code = EXIT_FAILED;
    }
    try {
        link->CloseConnection(1);
    } catch (...) {
    }
    // A reader given up on may still be inside a driver call: cut it off and
    // let it end before the process (and the driver with it) goes away.
    if (fw::PageWorker::Running() > 0) {
        TarvoDriver().Uninit();
        fw::PageWorker::WaitForAll(std::chrono::seconds(5));
    }
    return code;
}

} // namespace cli
