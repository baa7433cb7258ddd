#include "LogRotation.h"

#include "FileCalls.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace monitor {

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

} // namespace

int LocalDay(std::chrono::system_clock::time_point when) {
    const std::tm local = LocalTime(when);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string RotatedLogName(const std::string& base, std::chrono::system_clock::time_point when, int n) {
    const std::filesystem::path path(base);
    const std::tm local = LocalTime(when);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    // The number is always there and of one width, so that a name sorts
    // after every earlier one, by bytes and by a locale's collation alike
    // ("-1" before ".csv" would sort the second file of a second first).
    char number[8];
    std::snprintf(number, sizeof number, "-%03d", n);
    std::string name = path.stem().string() + stamp + number + path.extension().string();
    return (path.parent_path() / name).string();
}

std::string FreshLogName(const std::string& base, std::chrono::system_clock::time_point when) {
    // Bounded by the number's width: a folder that holds a thousand files of one second is not
    // searched further, and creating the last name fails with its reason.
    constexpr int kTries = 1000;
    for (int n = 0;; ++n) {
        std::string name = RotatedLogName(base, when, n);
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(fileio::PathFromUtf8(name), ec);
        if (n + 1 == kTries || status.type() == std::filesystem::file_type::not_found)
            return name;
    }
}

} // namespace monitor
