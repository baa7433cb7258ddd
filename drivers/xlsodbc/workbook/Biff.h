#pragma once
// BIFF8 record identifiers and the little-endian helpers the reader and the
// writer share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xls::biff {

enum Record : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kNote = 0x001C,
    kExternSheet = 0x0017,
    kName = 0x0018,
    kSupBook = 0x01AE,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kFont = 0x0031,
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kCodePage = 0x0042,
    kObjProtect = 0x0063,
    kObj = 0x005D,
    kFileSharing = 0x005B,
    kWindowProtect = 0x0019,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kMulBlank = 0x00BE,
    kObProj = 0x00D3,
    kRString = 0x00D6,
    kScenProtect = 0x00DD,
    kXf = 0x00E0,
    kMergedCells = 0x00E5,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kDimensions = 0x0200,
    kBlank = 0x0201,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kWindow2 = 0x023E,
    kStyle = 0x0293,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
    // Style and layout records kept byte for byte.
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kGuts = 0x0080,
    kWsBool = 0x0081,
    kPalette = 0x0092,
    kRow = 0x0208,
    kDefaultRowHeight = 0x0225,
    kXfCrc = 0x087C,
    kXfExt = 0x087D,
    kStyleExt = 0x0892,
};

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kBofGlobals = 0x0005;
constexpr std::uint16_t kBofWorksheet = 0x0010;
constexpr std::uint16_t kBofChart = 0x0020;
constexpr std::uint16_t kBofMacroSheet = 0x0040;
// Longest record body; longer data goes on in CONTINUE records.
constexpr std::size_t kMaxRecordBody = 8224;

inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// A record body under construction.
class Bytes {
public:
    Bytes& u8(std::uint8_t v) {
        m_data.push_back(v);
        return *this;
    }
    Bytes& u16(std::uint16_t v) {
        return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8));
    }
    Bytes& u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
    }
    Bytes& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    Bytes& raw(const std::uint8_t* p, std::size_t n) {
        m_data.insert(m_data.end(), p, p + n);
        return *this;
    }
    const std::vector<std::uint8_t>& data() const { return m_data; }
    std::size_t size() const { return m_data.size(); }

private:
    std::vector<std::uint8_t> m_data;
};

// "A1"-style name of a 0-based cell, for messages.
std::string CellName(std::uint32_t row, std::uint32_t column);

// The text of a BOOLERR error code, or nullptr for a code no program writes.
const char* ErrorText(std::uint8_t code);
// The code of an error text, or -1.
int ErrorCode(const std::string& text);

} // namespace xls::biff
