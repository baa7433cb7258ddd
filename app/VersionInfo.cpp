#include "VersionInfo.h"

#include "AsciiCase.h"

#include <QFile>

#include <boost/tokenizer.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

std::string NormalPath(const std::string& path) {
    std::string key = ascii::Lower(path);
    if (key.empty() || key.front() != '\\')
        key.insert(key.begin(), '\\');
    return key;
}

std::optional<std::uint16_t> Hex16(const std::string& word) {
    if (word.empty() || word.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : word) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : ascii::Lower(c) - 'a' + 10);
    }
    return static_cast<std::uint16_t>(value);
}

// True when `format` holds exactly two conversions, each an x or X with
// optional flags and width, so that it can be given two unsigned values.
bool TakesTwoHexNumbers(const std::string& format) {
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        if (i < format.size() && format[i] == '%')
            continue;
        while (i < format.size() && std::strchr("-+ #0", format[i]))
            ++i;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
            ++i;
        if (i >= format.size() || (format[i] != 'x' && format[i] != 'X'))
            return false;
        ++conversions;
    }
    return conversions == 2;
}

} // namespace

VersionBlock::VersionBlock(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        m_values[NormalPath(line.substr(0, tab))] = line.substr(tab + 1);
    }
}

std::optional<std::string> VersionBlock::Query(const std::string& path) const {
    const auto it = m_values.find(NormalPath(path));
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> VersionBlock::FirstTranslation() const {
    const auto table = Query("\\VarFileInfo\\Translation");
    if (!table)
        return std::nullopt;
    std::istringstream in(*table);
    std::string language, codePage;
    in >> language >> codePage;
    const auto lang = Hex16(language);
    const auto cp = Hex16(codePage);
    if (!lang || !cp)
        return std::nullopt;
    return static_cast<std::uint32_t>(*lang) | (static_cast<std::uint32_t>(*cp) << 16);
}

std::string ProductVersionFromBlock(const std::string& blockText, const std::string& keyFormat) {
    if (blockText.empty() || !TakesTwoHexNumbers(keyFormat))
        return {};
    const VersionBlock block(blockText);
    const auto translation = block.FirstTranslation();
    if (!translation)
        return {};
    char key[256];
    const int n =
        std::snprintf(key, sizeof key, keyFormat.c_str(), *translation & 0xFFFFu, *translation >> 16);
    if (n < 0 || static_cast<size_t>(n) >= sizeof key)
        return {};
    return block.Query(key).value_or(std::string());
}

std::string ExecutableVersionText(const std::string& runningName, const std::string& keyFormat) {
    if (runningName != kExecutableName)
        return {};
    QFile file(QStringLiteral(":/exe/version.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ProductVersionFromBlock(file.readAll().toStdString(), keyFormat);
}

std::string DottedVersion(const std::string& text) {
    // The tokenizer's default rule drops punctuation and white space.
    boost::tokenizer<> tokens(text);
    std::string joined;
    for (const auto& token : tokens) {
        if (!joined.empty())
            joined += '.';
        joined += token;
    }
    return joined;
}
