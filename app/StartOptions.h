#pragma once
// The command line of the korvane program, read before any Qt object exists,
// so that --help, --version and a usage error print nothing else.
#include <optional>
#include <string>

struct StartOptions {
    bool help = false;
    bool version = false;
    bool simulate = false;
    std::optional<std::string> profile;
    // Set when the command line cannot be used; says what is wrong.
    std::string error;
};

// Reads korvane's options. Qt's own options (-style fusion, -platform xcb, ...)
// are left for the application object, which takes them out of argv itself.
StartOptions ParseStartOptions(int argc, const char* const* argv);

// The text of --help.
std::string StartUsage();

// The product version in dotted form ("2.0.0.7") from the executable's own
// version block, whatever name the executable runs under; empty without one.
std::string ProductVersion();
