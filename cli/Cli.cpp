#include "Cli.h"
#include "Commands.h"

#include "PageWorker.h"
#include "PlcLink.h"
#include "TarvoDriver.h"
#include "TarvoTimeouts.h"

#include <chrono>
#include <exception>
#include <memory>

namespace cli {

int Run(int argc, const char* const* argv, const Console& console) {
    Arguments args;
    if (const auto problem = ParseArguments(argc, argv, args)) {
        // The one line stays in sight; the help is one command away.
        std::fprintf(console.err, "korvane-cli: %s\n", problem->text.c_str());
        if (problem->showHelp)
            std::fprintf(console.err, "try 'korvane-cli %s%s--help'\n", CommandName(args.command),
                         args.command == Command::None ? "" : " ");
        return EXIT_USAGE;
    }
    if (args.help) {
        std::fputs(HelpText(args.command).c_str(), console.out);
        return EXIT_OK;
    }
    if (args.version) {
        std::fprintf(console.out, "korvane-cli %s\n", KORVANE_VERSION);
        return EXIT_OK;
    }
    if (args.command != Command::Recover) {
        // The driver keeps its default for a time-out it cannot use; say so once.
        for (const std::string& notice : tarvo::IgnoredTimeoutVariables())
            std::fprintf(console.err, "korvane-cli: %s\n", notice.c_str());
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
