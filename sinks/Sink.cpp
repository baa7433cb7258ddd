#include "Sink.h"

#include "MqttSink.h"
#include "PgSink.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace sinks {

namespace {

bool HasScheme(const std::string& url, const char* scheme) {
    return url.rfind(scheme, 0) == 0;
}

} // namespace

std::unique_ptr<ISink> CreateSink(const std::string& url, const std::optional<std::string>& passwordFile,
                                  std::string* error) {
    if (HasScheme(url, "postgresql://") || HasScheme(url, "postgres://"))
        return PgSink::Create(url, passwordFile, error);
    if (HasScheme(url, "mqtt://") || HasScheme(url, "mqtts://"))
        return MqttSink::Create(url, passwordFile, error);
    *error =
        "the sink URL names no sink korvane-cli knows: it begins with postgresql://, mqtt:// or mqtts://";
    return nullptr;
}

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = "the password file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (info.st_mode & (S_IROTH | S_IWOTH)) {
        *error = "the password file " + path +
                 " can be read or changed by every user; make it private first "
                 "(chmod o-rw)";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *error = "the password file " + path + " is empty or cannot be read";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool IsUtf8Text(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        int more = 0;
        std::uint32_t code = 0;
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++p;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

} // namespace sinks
