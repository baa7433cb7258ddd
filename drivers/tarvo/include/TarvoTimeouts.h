#pragma once
// The driver's time-outs and the environment variables that override them,
// in one place: the driver reads them, and the programs that load it say
// when a value was ignored (the driver itself writes nowhere).
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarvo {

inline constexpr int kDefaultConnectTimeoutMs = 1000;
inline constexpr int kDefaultReplyTimeoutMs = 3000;
inline constexpr int kMaxTimeoutMs = 600000;

inline constexpr const char* kConnectTimeoutVariable = "TARVO_CONNECT_TIMEOUT_MS";
inline constexpr const char* kReplyTimeoutVariable = "TARVO_REPLY_TIMEOUT_MS";

// The time-out variable `name` gives, else `fallback`. When it is set but
// cannot be used, `ignored` (if given) says why and what is used instead.
inline int TimeoutFromEnvironment(const char* name, int fallback, std::string* ignored = nullptr) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    std::string why;
    if (*end != '\0' || end == text || errno == ERANGE)
        why = "not a whole number of milliseconds";
    else if (value <= 0 || value > kMaxTimeoutMs)
        why = "outside 1 to " + std::to_string(kMaxTimeoutMs) + " ms";
    if (why.empty())
        return static_cast<int>(value);
    if (ignored)
        *ignored = std::string(name) + "=" + text + " ignored (" + why + "): the default " +
                   std::to_string(fallback) + " ms is used";
    return fallback;
}

// One line for each time-out variable that is set to a value the driver ignores.
inline std::vector<std::string> IgnoredTimeoutVariables() {
    std::vector<std::string> notices;
    for (const auto& [name, fallback] : {std::pair{kConnectTimeoutVariable, kDefaultConnectTimeoutMs},
                                         std::pair{kReplyTimeoutVariable, kDefaultReplyTimeoutMs}}) {
        std::string ignored;
        TimeoutFromEnvironment(name, fallback, &ignored);
        if (!ignored.empty())
            notices.push_back(ignored);
    }
    return notices;
}

} // namespace tarvo
