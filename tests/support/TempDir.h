#pragma once
// A fresh temporary directory, removed with everything in it when the object goes.
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A new folder of the user's only in the temporary folder, named `prefix` and
// random letters.
std::filesystem::path MakeUniqueFolder(const std::string& prefix);
// Sets an environment variable of this process.
void SetEnvironment(const std::string& name, const std::string& value);

// Whole-file helpers for fixtures and assertions.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The source tree and the build tree of the test run (set by ctest).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

} // namespace testsupport
