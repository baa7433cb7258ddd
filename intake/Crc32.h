#pragma once
// The CRC-32 of the journals' records and of the stored marks file (the
// polynomial of zip and PNG, reflected, 0xEDB88320).
#include <cstdint>
#include <string_view>

namespace intake {

std::uint32_t Crc32(std::string_view bytes);

} // namespace intake
