#pragma once
// Reading INI files by the private-profile rules: section and key names match
// without regard to case, blanks around names and values are dropped, a value
// in matching quotes loses them, and the result is cut to `size` - 1 bytes.
// A missing file, section or key gives the default (trailing blanks removed,
// cut the same way). So does a path that is no regular file (a fifo, a
// folder, a device): it is never read, and `problem`, when given, says why.
#include <cstddef>
#include <string>

namespace fw {

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t size,
                                    const std::string& path, std::string* problem = nullptr);

} // namespace fw
