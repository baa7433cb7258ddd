#include "EntryJson.h"

#include "EntryFields.h"
#include "Sink.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace sinks {

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c; // UTF-8 passes as it is
            }
        }
    }
    out += '"';
    return out;
}

std::string IsoTimeUtc(std::int64_t ms) {
    // Floor division, so that a time before 1970 still has 0-999 ms.
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!::gmtime_r(&time, &utc))
        return "1970-01-01T00:00:00.000Z";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(rest));
    return text;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += kDigits[n & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                                (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += two ? kDigits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string EntryJson(const intake::EntryOrigin& origin, const intake::TakenEntry& entry) {
    const bool text = IsUtf8Text(entry.text);
    // The instance as the unsigned number it is: it can pass 2^63.
    std::string json = "{\"plc\":" + JsonString(origin.plc) + ",\"queue\":" + std::to_string(origin.queue) +
                       ",\"plc_instance\":" + std::to_string(entry.mark.instance) +
                       ",\"seq\":" + std::to_string(entry.mark.sequence) +
                       ",\"taken_at\":" + JsonString(IsoTimeUtc(entry.takenAtMs));
    if (text) {
        json += ",\"entry\":" + JsonString(entry.text) + ",\"fields\":[";
        std::vector<std::string> fields;
        SplitEntryFields(entry.text, kEntryFieldCount, &fields);
        for (std::size_t i = 0; i < fields.size(); ++i)
            json += (i ? "," : "") + JsonString(fields[i]);
        json += "]}";
    } else {
        json += ",\"entry_base64\":\"" + Base64(entry.text) + "\",\"fields\":null}";
    }
    return json;
}

} // namespace sinks
