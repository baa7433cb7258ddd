#include "Profile.h"

#include "ProfileBackend.h"

#include <charconv>
#include <mutex>

namespace fw {
namespace {

std::mutex g_mutex;
profile::Location g_location{"Korvane", {}};

} // namespace

void SetProfileLocation(const std::string& applicationName, const std::string& directory) {
    std::lock_guard lock(g_mutex);
    g_location = {applicationName, directory};
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue) {
    std::lock_guard lock(g_mutex);
    return profile::Read(g_location, section, key).value_or(defaultValue);
}

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue) {
    std::lock_guard lock(g_mutex);
    const std::optional<std::string> value = profile::Read(g_location, section, key);
    if (!value)
        return defaultValue;
    // The whole text is the number, blanks around it allowed.
    const std::size_t first = value->find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return defaultValue;
    const char* begin = value->data() + first;
    const char* end = value->data() + value->find_last_not_of(" \t\r\n") + 1;
    if (*begin == '+')
        ++begin;
    int number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    return error == std::errc() && stop == end ? number : defaultValue;
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard lock(g_mutex);
    return profile::Write(g_location, section, key, value);
}

bool WriteProfileInt(const std::string& section, const std::string& key, int value) {
    std::lock_guard lock(g_mutex);
    return profile::Write(g_location, section, key, std::to_string(value));
}

} // namespace fw
