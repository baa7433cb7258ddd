// Settings files are edited by hand: whatever they hold, a lookup must give
// a value or the default, cut to the caller's buffer, and never crash.
#include "Ini.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The reader only takes a path, so every input goes through one file.
const std::string& ScratchFile() {
    static const std::string path = [] {
        char name[] = "/tmp/korvane-fuzz-ini-XXXXXX";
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

// A section and a key that the input itself names, so lookups also hit.
std::pair<std::string, std::string> NamesIn(std::string_view text) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos)
        return {};
    const std::size_t close = text.find(']', open);
    if (close == std::string_view::npos)
        return {};
    std::string section(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    const std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos)
        return {section, {}};
    rest.remove_prefix(eol + 1);
    const std::size_t eq = rest.find('=');
    const std::size_t end = rest.find('\n');
    if (eq == std::string_view::npos || (end != std::string_view::npos && end < eq))
        return {section, {}};
    return {section, std::string(rest.substr(0, eq))};
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string& path = ScratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out)
            std::abort();
    }
    const auto [section, key] = NamesIn(text);
    const std::pair<std::string, std::string> lookups[] = {
        {"SETTINGS", "LANG"}, {" settings ", "lang\t"}, {section, key}, {section, "LANG"}, {"", ""}};
    for (const auto& [s, k] : lookups) {
        const std::string full = fw::GetPrivateProfileString(s, k, "EN  ", 4096, path);
        for (std::size_t cut : {0u, 1u, 3u, 20u}) {
            const std::string value = fw::GetPrivateProfileString(s, k, "EN  ", cut, path);
            // Never more than the buffer holds, and the same value, only shorter.
            Check(value.size() + 1 <= (cut == 0 ? 1 : cut));
            Check(full.compare(0, value.size(), value) == 0);
        }
    }
    // A key holding '=' can never be found: always the default, blanks cut.
    Check(fw::GetPrivateProfileString(section, "a=b", "x \t", 10, path) == "x");
    return 0;
}
