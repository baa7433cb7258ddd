#include "Biff.h"

#include <array>
#include <utility>

namespace xls::biff {

namespace {
constexpr std::array<std::pair<std::uint8_t, const char*>, 8> kErrors{{
    {0x00, "#NULL!"},
    {0x07, "#DIV/0!"},
    {0x0F, "#VALUE!"},
    {0x17, "#REF!"},
    {0x1D, "#NAME?"},
    {0x24, "#NUM!"},
    {0x2A, "#N/A"},
    {0x2B, "#GETTING_DATA"},
}};
} // namespace

std::string CellName(std::uint32_t row, std::uint32_t column) {
    std::string letters;
    for (std::uint32_t c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

const char* ErrorText(std::uint8_t code) {
    for (const auto& [c, text] : kErrors)
        if (c == code)
            return text;
    return nullptr;
}

int ErrorCode(const std::string& text) {
    for (const auto& [c, t] : kErrors)
        if (text == t)
            return c;
    return -1;
}

} // namespace xls::biff
