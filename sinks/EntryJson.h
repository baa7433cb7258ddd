#pragma once
// One taken entry as the JSON object a broker carries:
// {"plc","queue","plc_instance","seq","taken_at","entry"|"entry_base64","fields"}.
// A subscriber tells a repeated entry by (plc, plc_instance, seq).
#include "TakenEntry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sinks {

std::string EntryJson(const intake::EntryOrigin& origin, const intake::TakenEntry& entry);

// A JSON string literal, quotes included, for UTF-8 text.
std::string JsonString(std::string_view text);
// "2023-11-14T22:13:20.123Z": ms since 1970, UTC.
std::string IsoTimeUtc(std::int64_t ms);
std::string Base64(std::string_view bytes);

} // namespace sinks
