// The system's file calls behind fileio's seam behave alike on Linux and on
// Windows (where this runs under Wine): replacing, locking, names in UTF-8.
#include "FileCalls.h"
#include "AtomicFile.h"
#include "FileWrite.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::filesystem::path Utf8Path(const std::filesystem::path& folder, const std::string& utf8) {
    return folder / fileio::PathFromUtf8(utf8);
}

// The file renamed may be open (a journal being compacted is); the one
// replaced must not be on Windows.
TEST(FileCalls, ReplaceMovesAnOpenFileOverTheTarget) {
    TempDir dir;
    WriteFile(dir / "target", "old");
    WriteFile(dir / "new", "new");
    const int open = fileio::OpenFile(dir / "new", fileio::kReadWrite);
    ASSERT_GE(open, 0);
    EXPECT_EQ(fileio::RenameOver(dir / "new", dir / "target"), 0);
    EXPECT_EQ(ReadFile(dir / "target"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    ::close(open);
}

TEST(FileCalls, AnOpenFileCanBeRemoved) {
    TempDir dir;
    WriteFile(dir / "journal", "x");
    const int fd = fileio::OpenFile(dir / "journal", fileio::kReadWrite);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fileio::RemoveFile(dir / "journal"), 0);
    ::close(fd);
    EXPECT_FALSE(std::filesystem::exists(dir / "journal"));
    EXPECT_EQ(fileio::RemoveFile(dir / "journal"), ENOENT);
}

TEST(FileCalls, ExclusiveCreateRefusesAnExistingFile) {
    TempDir dir;
    WriteFile(dir / "there", "");
    EXPECT_LT(fileio::OpenFile(dir / "there", fileio::kWrite | fileio::kCreate | fileio::kExclusive), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_LT(fileio::OpenFile(dir / "missing", fileio::kRead), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileCalls, ALockExcludesOtherDescriptorsButNotTheirReads) {
    TempDir dir;
    WriteFile(dir / "lock", "content");
    const int first = fileio::OpenFile(dir / "lock", fileio::kReadWrite);
    const int second = fileio::OpenFile(dir / "lock", fileio::kReadWrite);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(fileio::LockExclusive(first), 0);
    EXPECT_EQ(fileio::LockExclusive(second), EWOULDBLOCK);
    // The lock guards the name, not the bytes: the file stays readable.
    std::string content;
    EXPECT_EQ(fileio::ReadRegularFile((dir / "lock").string(), 100, &content), fileio::ReadResult::Read);
    EXPECT_EQ(content, "content");
    ::close(first);
    EXPECT_EQ(fileio::LockExclusive(second), 0);
    ::close(second);
}

TEST(FileCalls, WritesSyncsAndTruncates) {
    TempDir dir;
    const int fd =
        fileio::OpenFile(dir / "data", fileio::kReadWrite | fileio::kCreate | fileio::kExclusive, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fileio::IsRegularFile(fd));
    EXPECT_EQ(fileio::WriteAll(fd, "line one\nline two\n"), 0);
    EXPECT_EQ(fileio::SyncData(fd), 0);
    EXPECT_EQ(fileio::TruncateAt(fd, 9), 0);
    EXPECT_EQ(fileio::WriteAll(fd, "line 2\n"), 0);
    EXPECT_EQ(fileio::SyncAll(fd), 0);
    ::close(fd);
    EXPECT_EQ(fileio::SyncFolder(dir.path()), 0);
    // Bytes as written: no line ends translated.
    EXPECT_EQ(ReadFile(dir / "data"), "line one\nline 2\n");
}

TEST(FileCalls, NamesWithKoreanLettersWork) {
    TempDir dir;
    const auto folder = Utf8Path(dir.path(), "\xEC\x9E\x91\xEC\x97\x85"); // 작업
    EXPECT_EQ(fileio::MakePrivateFolder(folder), 0);
    EXPECT_EQ(fileio::MakePrivateFolder(folder), EEXIST);
    const auto file = Utf8Path(folder, "\xEB\xA1\x9C\xEA\xB7\xB8.csv"); // 로그.csv
    std::string error;
    ASSERT_TRUE(fileio::WriteFileAtomically(file, "a,b\n", &error)) << error;
    ASSERT_TRUE(fileio::WriteFileAtomically(file, "c,d\n", &error)) << error;
    std::string content;
    EXPECT_EQ(fileio::ReadRegularFile(fileio::Utf8Of(file), 100, &content), fileio::ReadResult::Read);
    EXPECT_EQ(content, "c,d\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
}

TEST(FileCalls, AFolderIsNoRegularFile) {
    TempDir dir;
    std::string content;
    EXPECT_EQ(fileio::ReadRegularFile(fileio::Utf8Of(dir.path()), 100, &content),
              fileio::ReadResult::NotARegularFile);
    EXPECT_EQ(fileio::ReadRegularFile(fileio::Utf8Of(dir / "missing"), 100, &content),
              fileio::ReadResult::Missing);
}

TEST(FileCalls, ErrorTextNamesTheError) {
    EXPECT_FALSE(fileio::ErrorText(ENOENT).empty());
    EXPECT_NE(fileio::ErrorText(ENOENT), fileio::ErrorText(ENOSPC));
}

} // namespace
