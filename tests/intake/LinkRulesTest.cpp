// Symbolic links where Korvane writes: the state folder must be a real folder
// of the user's (a link or another user's folder is refused, never changed),
// and an export or a log named through a link that another user planted in a
// folder open to everyone (as /tmp) is refused, while a link of the user's
// own is followed.
#include "AtomicFile.h"
#include "MonitorLog.h"
#include "StateFolder.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Another user to own what a test makes (as root only: anyone else cannot give files away).
std::optional<uid_t> Nobody() {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        return std::nullopt;
    return nobody->pw_uid;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class LinkRules : public testing::Test {
protected:
    testsupport::TempDir temp;
};

TEST_F(LinkRules, TheStateFolderIsARealFolderOfTheUsersOrNothingIsKept) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& here)> make;
        const char* says; // nullptr: taken
        bool needsAnotherUser = false;
    };
    const std::vector<Case> cases{
        {"a link to a folder",
         [](const fs::path& folder, const fs::path& here) {
             fs::create_directories(here / "elsewhere");
             ::chmod((here / "elsewhere").c_str(), 0755);
             fs::create_directory_symlink(here / "elsewhere", folder);
         },
         "is a symbolic link"},
        {"a link to nowhere",
         [](const fs::path& folder, const fs::path& here) {
             fs::create_directory_symlink(here / "missing", folder);
         },
         "is a symbolic link"},
        {"a file", [](const fs::path& folder, const fs::path&) { WriteFile(folder, "x"); }, "not a folder"},
        {"another user's folder",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
             ASSERT_EQ(::chown(folder.c_str(), *Nobody(), static_cast<gid_t>(-1)), 0);
         },
         "belongs to another user", true},
        {"a folder of the user's that others may read",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         },
         nullptr},
        {"no folder yet", [](const fs::path&, const fs::path&) {}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsAnotherUser && !Nobody()) {
            std::printf("not tried (needs root): %s\n", c.name);
            continue;
        }
        const fs::path here = temp / ("case" + std::to_string(++n));
        fs::create_directories(here / "state");
        ::setenv("XDG_STATE_HOME", (here / "state").c_str(), 1);
        const fs::path folder = intake::StateFolder();
        c.make(folder, here);
        std::string error;
        const bool taken = intake::EnsureStateFolder(&error);
        if (!c.says) {
            EXPECT_TRUE(taken) << error;
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
            EXPECT_EQ(ModeOf(folder), 0700u);
            continue;
        }
        EXPECT_FALSE(taken);
        EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Nothing was changed on the way: no mode, no folder made behind a link.
        if (fs::exists(here / "elsewhere")) {
            EXPECT_EQ(ModeOf(here / "elsewhere"), 0755u);
        }
        EXPECT_FALSE(fs::exists(here / "missing"));
        if (c.needsAnotherUser) {
            EXPECT_EQ(ModeOf(folder), 0755u);
        }
    }
}

// What writes a file the user named: the export and the monitor log.
struct Writer {
    const char* name;
    std::function<std::string(const fs::path& path)> write; // empty when written, else the error
    std::string wrote;                                      // what the target holds afterwards
};

std::vector<Writer> Writers() {
    return {
        {"an export",
         [](const fs::path& path) {
             std::string error;
             return fileio::WriteFileAtomically(path, "new\n", &error) ? std::string() : error;
         },
         "new\n"},
        {"a monitor log",
         [](const fs::path& path) {
             monitor::MonitorLog log;
             if (!log.Open(path.string(), monitor::MonitorLog::Mode::Append))
                 return log.Reason().empty() ? std::string("failed") : log.Reason();
             log.WriteLogLine("entry-1");
             return log.Close() ? std::string() : log.Reason();
         },
         "old\n" + monitor::MonitorLog::Line("entry-1")},
    };
}

TEST_F(LinkRules, ALinkAnotherUserPlantedInAFolderOpenToEveryoneIsRefused) {
    const auto nobody = Nobody();
    if (!nobody)
        GTEST_SKIP() << "needs root, to make a link that another user owns";
    // A folder like /tmp: everyone may add names, only their owner may remove them.
    const fs::path open = temp / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const fs::path target = temp / "users-file.csv";
        WriteFile(target, "old\n");
        const fs::path planted = open / "report.csv";
        fs::remove(planted);
        fs::create_symlink(target, planted);
        ASSERT_EQ(::lchown(planted.c_str(), *nobody, static_cast<gid_t>(-1)), 0);

        const std::string error = writer.write(planted);
        EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
        EXPECT_EQ(ReadFile(target), "old\n");
        EXPECT_TRUE(fs::is_symlink(planted));

        // The same link made by the user is followed, as anywhere else.
        fs::remove(planted);
        fs::create_symlink(target, planted);
        EXPECT_EQ(writer.write(planted), "");
        EXPECT_EQ(ReadFile(target), writer.wrote);
        EXPECT_TRUE(fs::is_symlink(planted));
    }
}

// A link another user made outside such a folder is theirs to make: followed.
TEST_F(LinkRules, ALinkOfAnotherUserOutsideAnOpenFolderIsFollowed) {
    const auto nobody = Nobody();
    if (!nobody)
        GTEST_SKIP() << "needs root, to make a link that another user owns";
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const fs::path target = temp / "users-file.csv";
        WriteFile(target, "old\n");
        const fs::path link = temp / "link.csv";
        fs::remove(link);
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(writer.write(link), "");
        EXPECT_EQ(ReadFile(target), writer.wrote);
    }
}

} // namespace
