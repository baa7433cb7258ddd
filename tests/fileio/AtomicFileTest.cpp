#include "AtomicFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Names in `dir` other than `keep`: a leftover temporary file shows up here.
std::vector<std::string> Others(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != keep)
            names.push_back(entry.path().filename().string());
    return names;
}

// Writes past the process's file size limit fail with EFBIG instead of a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

} // namespace

TEST(AtomicFile, ReplacesTheTargetInPiecesKeepingItsModeAndLeavingNothingElse) {
    TempDir dir;
    const auto target = dir / "out.csv";
    WriteFile(target, "old content that is longer than the new one\r\n");
    fs::permissions(target, fs::perms(0640));

    fileio::AtomicFileWriter writer(target);
    std::string expected;
    for (int i = 0; i < 20000; ++i) { // more than one buffer's worth
        const std::string line = "line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(writer.Append(line));
        expected += line;
    }
    EXPECT_EQ(ReadFile(target), "old content that is longer than the new one\r\n")
        << "untouched until the commit";
    ASSERT_TRUE(writer.Commit()) << writer.Error();
    EXPECT_EQ(ReadFile(target), expected);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_TRUE(Others(dir.path(), "out.csv").empty());
}

TEST(AtomicFile, AWriterDroppedWithoutCommitLeavesTheOldFile) {
    TempDir dir;
    const auto target = dir / "out.csv";
    WriteFile(target, "keep me");
    {
        fileio::AtomicFileWriter writer(target);
        ASSERT_TRUE(writer.Append("half a file"));
    }
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_TRUE(Others(dir.path(), "out.csv").empty());
}

TEST(AtomicFile, AFullDiskPartWayLeavesTheOldFileByteForByte) {
    TempDir dir;
    const auto target = dir / "out.csv";
    const std::string old(1000, 'x');
    WriteFile(target, old);
    std::string error;
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(fileio::WriteFileAtomically(target, std::string(100000, 'y'), &error));
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_TRUE(Others(dir.path(), "out.csv").empty());
}

TEST(AtomicFile, TargetsThatCannotBeWrittenNameTheFileAndTheReason) {
    TempDir dir;
    WriteFile(dir / "plain", "a regular file");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path target;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "plain" / "out.csv", "Not a directory"},
        {dir / "missing" / "out.csv", "No such file or directory"},
        {dir / "folder", "not a regular file"},
        {dir / "fifo", "not a regular file"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(fileio::WriteFileAtomically(c.target, "data", &error)) << c.target;
        EXPECT_NE(error.find("\"" + c.target.string() + "\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(ReadFile(dir / "plain"), "a regular file");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(Others(dir.path(), "").size(), 3u) << "no temporary file left";
}

TEST(AtomicFile, ALinkStaysALinkAndItsFileIsReplaced) {
    TempDir dir;
    WriteFile(dir / "real.csv", "old");
    fs::create_symlink("real.csv", dir / "link.csv");
    ASSERT_TRUE(fileio::WriteFileAtomically(dir / "link.csv", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(ReadFile(dir / "real.csv"), "new");
}
