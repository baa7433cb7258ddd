// Formats any format string with a few arguments. A well-formed format whose
// conversions match the arguments must give what the C library gives; any
// other must still neither crash nor read past the arguments, and its output
// stays within what the widths allow.
#include "Format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kTexts[] = {"", "log", "Korvane \xED\x95\x9C", "%d%s%%", "a longer text of thirty bytes."};
const long long kNumbers[] = {0, -1, 42, LLONG_MIN, LLONG_MAX, -120};

void Check(bool ok) {
    if (!ok)
        std::abort();
}

std::vector<fw::FormatArg> Arguments(std::string_view kinds, unsigned seed) {
    std::vector<fw::FormatArg> args;
    for (char k : kinds) {
        if (k == 'd')
            args.emplace_back(kNumbers[seed++ % 6]);
        else
            args.emplace_back(kTexts[seed++ % 5]);
    }
    return args;
}

// The C library's answer, one conversion at a time so that the argument
// count may vary. Only called for formats FormatKinds accepted, where every
// '%' opens flags, a width and one of s d i %.
std::string Reference(std::string_view format, const std::vector<fw::FormatArg>& args) {
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        std::size_t end = i + 1;
        while (std::string_view("-0+ 0123456789").find(format[end]) != std::string_view::npos)
            ++end;
        const char kind = format[end];
        std::string spec(format.substr(i, end - i));
        char buffer[2048];
        if (kind == '%') {
            out += '%';
        } else if (kind == 's') {
            std::snprintf(buffer, sizeof buffer, (spec + "s").c_str(), args[next++].Text().c_str());
            out += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), args[next++].Number());
            out += buffer;
        }
        i = end + 1;
    }
    return out;
}

// Flags the C library leaves undefined for %s.
bool HasUndefinedTextFlags(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        std::size_t end = i + 1;
        bool odd = false, flags = true;
        while (std::string_view("-0+ 0123456789").find(format[end]) != std::string_view::npos) {
            const char f = format[end];
            flags = flags && !(f >= '1' && f <= '9');
            odd = odd || (flags && (f == '+' || f == ' ' || f == '0'));
            ++end;
        }
        if (format[end] == 's' && odd)
            return true;
        i = end;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const std::string_view format(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Whatever the arguments, each conversion gives at most a width of 999 or
    // its argument, so the output stays bounded by the format's length.
    const std::vector<fw::FormatArg> mixed = Arguments(std::string("sddssd").substr(0, seed % 7), seed);
    for (std::size_t n = 0; n <= mixed.size(); ++n) {
        const std::string out = fw::FormatArgs(format, {mixed.data(), n});
        Check(out.size() <= format.size() * 1000);
    }

    const auto kinds = fw::FormatKinds(format);
    Check(fw::FormatMatches(format, kinds ? *kinds : std::string("\x01")) == kinds.has_value());
    if (!kinds || format.find('\0') != std::string_view::npos || HasUndefinedTextFlags(format))
        return 0;
    const auto args = Arguments(*kinds, seed);
    const std::string out = fw::FormatArgs(format, args);
    Check(out == Reference(format, args));
    return 0;
}
