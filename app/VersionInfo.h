#pragma once
// The executable's version block: a translation table and, for each
// translation, a table of version strings, queried by path the way the
// version resource of a Windows executable is ("\VarFileInfo\Translation",
// "\StringFileInfo\040904b0\ProductVersion").
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class VersionBlock {
public:
    // Lines "<path><TAB><value>"; blank lines and lines starting with '#' are
    // skipped, and so is a line without a tab.
    explicit VersionBlock(const std::string& text);

    // The value at `path`, compared without case; a leading backslash is optional.
    std::optional<std::string> Query(const std::string& path) const;

    // The first entry of the translation table: the language identifier in the
    // low 16 bits, the code page in the high 16 bits. Nothing when the table is
    // missing or its first entry is not two hexadecimal numbers of 16 bits.
    std::optional<std::uint32_t> FirstTranslation() const;

private:
    std::map<std::string, std::string> m_values; // lower-cased path -> value
};

// The version string found with `keyFormat` (two hexadecimal conversions,
// filled with the language and the code page of the first translation) in the
// block; empty when anything is missing.
std::string ProductVersionFromBlock(const std::string& blockText, const std::string& keyFormat);

// The name the executable must carry for its version block to be read: the
// block belongs to the file named "korvane", so a renamed copy shows no version.
inline constexpr const char* kExecutableName = "korvane";

// ProductVersionFromBlock on the executable's own block (/exe/version.txt),
// but only when `runningName` (the running executable's file name) is
// kExecutableName; empty otherwise or when the block is missing.
std::string ExecutableVersionText(const std::string& runningName, const std::string& keyFormat);

// The version text in dotted form: the tokens of the default tokenizer rule
// (every punctuation and white-space character ends a token and is dropped)
// joined with ".". "2, 0, 0, 7" gives "2.0.0.7".
std::string DottedVersion(const std::string& text);
