// A monitoring service's configuration file is edited by hand: whatever it
// holds, it is read into settings or refused with its name and a line, never
// a crash; the settings read are trimmed, keyed and given once each, and the
// arguments built from them hold only values the command line accepts.
#include "CliArguments.h"
#include "ConfigFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

const std::string& ScratchFile() {
    static const std::string path = [] {
        // A memory file system where there is one.
        char name[] = "/dev/shm/korvane-fuzz-config-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0)
            std::snprintf(name, sizeof name, "/tmp/korvane-fuzz-config-XXXXXX");
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    static const bool removed = std::atexit([] { std::remove(ScratchFile().c_str()); }) == 0;
    (void)removed;
    return path;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool Trimmed(const std::string& text) {
    return text.empty() ||
           (text.find_first_of(" \t\r") != 0 && text.find_last_of(" \t\r") != text.size() - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ScratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    std::vector<cli::ConfigSetting> settings;
    if (const auto problem = cli::ReadConfigFile(path, &settings)) {
        Check(problem->rfind(path + ":", 0) == 0);
    } else {
        std::set<std::string> keys;
        int line = 0;
        for (const auto& setting : settings) {
            Check(!setting.key.empty() && keys.insert(setting.key).second);
            Check(setting.line > line);
            line = setting.line;
            Check(Trimmed(setting.key) && Trimmed(setting.value));
            Check(setting.key.find('\n') == std::string::npos &&
                  setting.value.find('\n') == std::string::npos);
            Check(setting.key.find('=') == std::string::npos);
        }
    }
    const char* argv[] = {"korvane-cli", "monitor", "--config", path.c_str()};
    cli::Arguments args;
    if (const auto problem = cli::ParseArguments(4, argv, args); !problem) {
        Check(args.command == cli::Command::Monitor);
        Check(!args.log.empty() || !args.sink.empty());
        Check(!args.port || (*args.port >= 1 && *args.port <= 65535));
        Check(args.queue >= 0 && args.queue <= 255);
        Check(!args.count || *args.count >= 1);
        Check(!args.duration || *args.duration > 0);
    }
    return 0;
}
