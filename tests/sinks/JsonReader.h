#pragma once
// Messages of the MQTT sink read back by a JSON parser nobody here wrote:
// python3's json module, strict (a raw control character in a string, a
// broken escape or a trailing comma is an error), and base64 with validation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sinktest {

struct EntryMessage {
    std::string keys; // the object's keys, sorted, comma-joined
    std::string plc;
    int queue = 0;
    std::uint64_t instance = 0;
    std::uint32_t seq = 0;
    std::string takenAt;
    bool base64 = false; // the bytes came as entry_base64, not entry
    std::string entry;   // the bytes
    std::optional<std::vector<std::string>> fields;
};

// One record per payload; a payload the parser refuses fails the test.
std::vector<EntryMessage> ReadMessages(const std::vector<std::string>& payloads,
                                       const std::filesystem::path& scratch);

} // namespace sinktest
