#pragma once
// The command line of the korvane program, read before any Qt object exists,
// so that --help, --version and a usage error print nothing else.
#include <optional>
#include <string>
#include <string_view>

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

// A profile name is one path component: letters, digits, '-', '_' and '.',
// not starting with a dot, so that it can name no file outside the settings folder.
bool IsProfileName(std::string_view name);

// The profile to keep the settings in: --profile, else `fromEnvironment`
// (KORVANE_PROFILE, may be null), else the demo's with --simulate; empty for
// the usual one. A name that is no profile name sets `error` and gives "".
std::string ChooseProfile(const StartOptions& options, const char* fromEnvironment, std::string* error);

// The text of --help.
std::string StartUsage();

// The product version in dotted form ("2.0.0.7") from the executable's own
// version block, whatever name the executable runs under; empty without one.
std::string ProductVersion();
