#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::filesystem::path MakeUniqueFolder(const std::string& prefix) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 10; ++i)
            name += kDigits[random() % (sizeof kDigits - 1)];
        const auto path = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        // Only a folder this call made counts: create_directory is false for one already there.
        if (std::filesystem::create_directory(path, ec) && !ec) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            return path;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::TempDir() : m_path(MakeUniqueFolder("korvane-test-")) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

static std::filesystem::path FromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path(fallback);
}

std::filesystem::path SourceDir() {
    return FromEnv("KORVANE_SOURCE_DIR", KORVANE_SOURCE_DIR_DEFAULT);
}
std::filesystem::path BinaryDir() {
    return FromEnv("KORVANE_BINARY_DIR", KORVANE_BINARY_DIR_DEFAULT);
}

} // namespace testsupport
