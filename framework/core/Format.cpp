#include "Format.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace fw {
namespace {

// Widths beyond this would let a pack string allocate at will.
constexpr int kMaxWidth = 999;

struct Conversion {
    bool left = false, zero = false, plus = false, space = false;
    int width = 0;
    char kind = 0;       // 's', 'd' or '%'
    std::size_t end = 0; // index just past the conversion
};

// Parses the conversion starting at format[pos] == '%'; nothing when malformed.
std::optional<Conversion> ParseConversion(std::string_view format, std::size_t pos) {
    Conversion c;
    std::size_t i = pos + 1;
    for (; i < format.size(); ++i) {
        const char f = format[i];
        if (f == '-')
            c.left = true;
        else if (f == '0')
            c.zero = true;
        else if (f == '+')
            c.plus = true;
        else if (f == ' ')
            c.space = true;
        else
            break;
    }
    int digits = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        if (++digits > 3)
            return std::nullopt;
        c.width = c.width * 10 + (format[i] - '0');
    }
    if (i >= format.size() || c.width > kMaxWidth)
        return std::nullopt;
    const char k = format[i];
    if (k == 's' || k == 'd' || k == 'i')
        c.kind = k == 'i' ? 'd' : k;
    else if (k == '%' && i == pos + 1)
        c.kind = '%';
    else
        return std::nullopt;
    c.end = i + 1;
    return c;
}

void Pad(std::string& out, const std::string& body, const Conversion& c) {
    const std::size_t width = static_cast<std::size_t>(c.width);
    if (body.size() >= width) {
        out += body;
        return;
    }
    const std::size_t fill = width - body.size();
    if (c.left) {
        out += body;
        out.append(fill, ' ');
    } else if (c.zero && c.kind == 'd') {
        // Zeros go between the sign and the digits.
        std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        out.append(body, 0, sign);
        out.append(fill, '0');
        out.append(body, sign, std::string::npos);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

std::string NumberText(long long value, const Conversion& c) {
    std::string digits;
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        return "-" + digits;
    if (c.plus)
        return "+" + digits;
    if (c.space)
        return " " + digits;
    return digits;
}

} // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        const auto c = ParseConversion(format, i);
        if (!c) {
            out += format[i++];
            continue;
        }
        if (c->kind == '%') {
            out += '%';
        } else if (next < args.size() && args[next].Kind() == c->kind) {
            const FormatArg& a = args[next++];
            Pad(out, c->kind == 's' ? a.Text() : NumberText(a.Number(), *c), *c);
        } else {
            // No argument of this kind: show the conversion as written.
            out.append(format.substr(i, c->end - i));
            if (next < args.size())
                ++next;
        }
        i = c->end;
    }
    return out;
}

std::optional<std::string> FormatKinds(std::string_view format) {
    std::string kinds;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        const auto c = ParseConversion(format, i);
        if (!c)
            return std::nullopt;
        if (c->kind != '%')
            kinds += c->kind;
        i = c->end;
    }
    return kinds;
}

bool FormatMatches(std::string_view format, std::string_view kinds) {
    const auto found = FormatKinds(format);
    return found && *found == kinds;
}

int LeadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX + 1LL);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace fw
