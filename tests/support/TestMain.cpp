// The main of every test executable. Each test process gets a fresh HOME and
// XDG folders of its own, so settings, histories and caches that Qt, unixODBC
// or a spawned tool write land there and vanish with the process; and the run
// fails if the files of the user who started it changed anyway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct FileState {
    bool exists = false;
    std::uintmax_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return {};
    const bool regular = fs::is_regular_file(status);
    const std::uintmax_t size = regular ? fs::file_size(path, ec) : 0;
    const auto mtime = fs::last_write_time(path, ec);
    return {true, ec ? 0 : size,
            ec ? 0LL
               : static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count())};
}

// What a test of ours could write into a real profile: Korvane's settings (any
// profile name), Qt's own, unixODBC's per-user files, isql's history, and on
// Windows the state folder below %LOCALAPPDATA%.
std::map<std::string, FileState> Snapshot(const fs::path& home, const fs::path& config,
                                          const fs::path& localAppData) {
    std::map<std::string, FileState> files;
    for (const fs::path& p : {config / "QtProject.conf", home / ".odbc.ini", home / ".odbcinst.ini",
                              home / ".isql_history", config / "Korvane", localAppData / "Korvane"})
        files[p.string()] = StateOf(p);
    std::error_code ec;
    for (const fs::path& folder : {config / "Korvane", localAppData / "Korvane"})
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            files[it->path().string()] = StateOf(it->path());
    return files;
}

fs::path MakeHome() {
    try {
        return testsupport::MakeUniqueFolder("korvane-test-home-");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane test main: %s\n", e.what());
        std::exit(2);
    }
}

void Use(const char* name, const fs::path& dir) {
    fs::create_directories(dir);
    testsupport::SetEnvironment(name, dir.string());
}

} // namespace

int main(int argc, char** argv) {
    const char* realHomeEnv = std::getenv("HOME");
    const fs::path realHome = realHomeEnv && *realHomeEnv ? realHomeEnv : "/root";
    const char* realConfigEnv = std::getenv("XDG_CONFIG_HOME");
    const fs::path realConfig =
        realConfigEnv && *realConfigEnv ? fs::path(realConfigEnv) : realHome / ".config";
    const char* realLocalAppDataEnv = std::getenv("LOCALAPPDATA");
    const fs::path realLocalAppData = realLocalAppDataEnv && *realLocalAppDataEnv
                                          ? fs::path(realLocalAppDataEnv)
                                          : realHome / "AppData/Local";
    const auto before = Snapshot(realHome, realConfig, realLocalAppData);

    const fs::path home = MakeHome();
    Use("HOME", home);
    Use("XDG_CONFIG_HOME", home / ".config");
    Use("XDG_DATA_HOME", home / ".local/share");
    Use("XDG_STATE_HOME", home / ".local/state");
    Use("XDG_CACHE_HOME", home / ".cache");
    Use("XDG_RUNTIME_DIR", home / "runtime");
    Use("USERPROFILE", home);
    Use("APPDATA", home / "AppData/Roaming");
    Use("LOCALAPPDATA", home / "AppData/Local");
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    testing::InitGoogleMock(&argc, argv);
    int rc = RUN_ALL_TESTS();

    const auto after = Snapshot(realHome, realConfig, realLocalAppData);
    for (const auto& [path, state] : after) {
        auto it = before.find(path);
        if (it == before.end() || !(it->second == state)) {
            std::fprintf(stderr, "FAILED: a test changed the user's own file %s\n", path.c_str());
            rc = 1;
        }
    }
    for (const auto& [path, state] : before)
        if (!after.count(path)) {
            std::fprintf(stderr, "FAILED: a test removed the user's own file %s\n", path.c_str());
            rc = 1;
        }

    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
