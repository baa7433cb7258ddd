#include "StartOptions.h"

#include "DemoPlc.h"
#include "VersionInfo.h"

#include <cstring>
#include <string_view>

namespace {

// Options QApplication takes from the command line, without their dashes.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "title",         "name"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

// "-style" and "--style" both reach Qt; "-style=fusion" too.
std::string_view WithoutDashes(std::string_view arg) {
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    return arg.substr(0, arg.find('='));
}

template <std::size_t N> bool Contains(const std::string_view (&names)[N], std::string_view name) {
    for (std::string_view known : names)
        if (known == name)
            return true;
    return false;
}

std::string NotAProfileName(std::string_view name, const char* from) {
    return std::string(from) + " \"" + std::string(name) +
           "\" is not a profile name: use letters, digits, '-', '_' and '.', not starting with '.'";
}

} // namespace

bool IsProfileName(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

std::string ChooseProfile(const StartOptions& options, const char* fromEnvironment, std::string* error) {
    if (options.profile) {
        if (IsProfileName(*options.profile))
            return *options.profile;
        *error = NotAProfileName(*options.profile, "--profile");
        return {};
    }
    if (fromEnvironment && *fromEnvironment) {
        if (IsProfileName(fromEnvironment))
            return fromEnvironment;
        *error = NotAProfileName(fromEnvironment, "KORVANE_PROFILE");
        return {};
    }
    return options.simulate ? kDemoProfile : std::string();
}

StartOptions ParseStartOptions(int argc, const char* const* argv) {
    StartOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--profile") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                options.error = "--profile needs a name";
                return options;
            }
            options.profile = argv[++i];
            if (!IsProfileName(*options.profile)) {
                options.error = NotAProfileName(*options.profile, "--profile");
                return options;
            }
        } else if (arg.starts_with("--profile=")) {
            options.profile = std::string(arg.substr(std::strlen("--profile=")));
            if (options.profile->empty()) {
                options.error = "--profile needs a name";
                return options;
            }
            if (!IsProfileName(*options.profile)) {
                options.error = NotAProfileName(*options.profile, "--profile");
                return options;
            }
        } else if (arg.size() > 1 && arg.front() == '-' && Contains(kQtFlags, WithoutDashes(arg))) {
            // Qt's own; the application object takes it.
        } else if (arg.size() > 1 && arg.front() == '-' &&
                   Contains(kQtOptionsWithValue, WithoutDashes(arg))) {
            if (arg.find('=') == std::string_view::npos)
                ++i; // its value
        } else if (arg.size() > 1 && arg.front() == '-') {
            options.error = "unknown option " + std::string(arg);
            return options;
        } else {
            options.error = "unexpected argument " + std::string(arg);
            return options;
        }
    }
    return options;
}

std::string StartUsage() {
    return "Usage: korvane [OPTION]...\n"
           "Uploads, exports and monitors the data-log queues of a PLC.\n"
           "\n"
           "  --profile NAME  keep the connection settings under NAME instead of the\n"
           "                  usual profile (also KORVANE_PROFILE); NAME is letters,\n"
           "                  digits, '-', '_' and '.', not starting with '.'\n"
           "  --simulate      start a simulated PLC inside Korvane on 127.0.0.1 and point\n"
           "                  the connection panel at it: queue 1 holds 200 entries,\n"
           "                  queue 2 receives two entries a second, queue 3 is not\n"
           "                  supported; the settings go to the profile Korvane-Simulator\n"
           "                  unless --profile names another\n"
           "  --version       print the version and exit\n"
           "  --help          print this help and exit\n"
           "\n"
           "Qt's own options (-style NAME, -platform NAME, ...) are accepted too.\n";
}

std::string ProductVersion() {
    return DottedVersion(
        ExecutableVersionText(kExecutableName, "\\StringFileInfo\\%04x%04x\\ProductVersion"));
}
