// A language pack is outside input: its string table is parsed, every text is
// checked against the conversions its ID must carry, and texts are formatted
// with the arguments the program passes for that ID. None of it may crash,
// and a text that passed the check must show every argument.
#include "Format.h"
#include "Resources.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The same shape as the program's own roles: most texts carry no
// conversion, a few carry a time or reason text and counts.
const fw::FormatRoles& Roles() {
    static const fw::FormatRoles roles = {{1034, "s"},  {2000, ""},    {2026, "sdd"}, {2032, "dd"},
                                          {2033, "dd"}, {2034, "sdd"}, {2037, "sdd"}, {2041, "s"}};
    return roles;
}

std::vector<fw::FormatArg> ArgumentsFor(std::string_view kinds) {
    std::vector<fw::FormatArg> args;
    const long long numbers[] = {LLONG_MIN, 0, 254, -7};
    const char* const texts[] = {"12:00:05", "", "%s %d %%", "\xED\x95\x9C\xEA\xB8\x80"};
    std::size_t n = 0;
    for (char k : kinds) {
        if (k == 'd')
            args.emplace_back(numbers[n % 4]);
        else
            args.emplace_back(texts[n % 4]);
        ++n;
    }
    return args;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = fw::ParseStringTable(text);
    Check(table.size() <= size);
    for (const auto& [id, value] : table) {
        Check(id <= 65535);
        const auto role = Roles().find(id);
        const std::string kinds = role == Roles().end() ? std::string() : role->second;
        const auto args = ArgumentsFor(kinds);
        const bool matches = fw::FormatMatches(value, kinds);
        const std::string shown = fw::FormatArgs(value, args);
        if (matches) {
            const auto own = fw::FormatKinds(value);
            Check(own && *own == kinds);
            // A checked text shows every argument in full: nothing is read
            // past the list and nothing is cut.
            for (const auto& a : args) {
                // Zero padding goes between a sign and the digits: look for the digits.
                std::string piece = a.Kind() == 's' ? a.Text() : std::to_string(a.Number());
                if (a.Kind() == 'd' && piece.front() == '-')
                    piece.erase(0, 1);
                Check(shown.find(piece) != std::string::npos);
            }
        }
        // The text's own conversions, whatever its role says.
        if (const auto own = fw::FormatKinds(value))
            (void)fw::FormatArgs(value, ArgumentsFor(*own));
    }
    return 0;
}
