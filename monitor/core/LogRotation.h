#pragma once
// Starting a new monitor log on a long run: when the current file would grow
// past a size, or once the local day has changed. Each file of such a run is
// named after the log the user gave with the local date and time it was
// started and its number within that second: run.csv becomes
// run-20240615-083000-000.csv, run-20240615-083000-001.csv (a second file in
// the same second), run-20240616-000001-000.csv, and so on, so that sorting
// the names sorts the files by time. Files named before the number was there
// (run-20240615-083000.csv) are completed by name like any other.
#include <chrono>
#include <functional>
#include <string>

namespace monitor {

struct LogRotation {
    // A file is never longer than this (unless a single line is): the line
    // that would take it past goes to a new file. Zero: no size limit.
    unsigned long long maxBytes = 0;
    // A new file for the first line of each local day.
    bool daily = false;
    // The clock the names and the day come from; the system clock unless set.
    std::function<std::chrono::system_clock::time_point()> now;

    bool Enabled() const { return maxBytes > 0 || daily; }
    std::chrono::system_clock::time_point Now() const {
        return now ? now() : std::chrono::system_clock::now();
    }
};

// The local day of `when` as YYYYMMDD.
int LocalDay(std::chrono::system_clock::time_point when);

// `base` with "-YYYYMMDD-HHMMSS" (local time of `when`) and "-NNN" (`n`, 0 to
// 999) put before its extension.
std::string RotatedLogName(const std::string& base, std::chrono::system_clock::time_point when, int n = 0);

// The first of those names, n counting up from 0, that no file has yet.
std::string FreshLogName(const std::string& base, std::chrono::system_clock::time_point when);

} // namespace monitor
