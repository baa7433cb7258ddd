#include "LinkTestSupport.h"
#include "QueueUpload.h"

#include "TempDir.h"

namespace {

TEST(TarvoLibrary, MissingLibraryMakesEveryCallALinkFailure) {
    const TarvoLibrary library({"/nonexistent/libtarvo.so"});
    EXPECT_FALSE(library.Loaded());
    EXPECT_NE(library.Error().find("/nonexistent/libtarvo.so"), std::string::npos);
    const TarvoFunctions& f = library.Functions();
    storeENetDefault settings{};
    settings.port = 1;
    f.GetConfigCommEnet(&settings);
    EXPECT_EQ(settings.port, 1);
    char type[20] = "Ethernet";
    unsigned long scratch = 0;
    EXPECT_EQ(f.InitDriverEx(type, nullptr, &scratch), TARVO_INIT_FAILED);
    DECBTAG record{};
    EXPECT_EQ(f.TypedRead(165, 0, 1, 0, 248, &record), -1);
    EXPECT_EQ(f.MaskedWrite(234, 0, 1, 0, 512, 512, &record), -1);
    f.Uninit();
}

TEST(TarvoLibrary, FileThatIsNoLibraryIsSkippedForTheNextCandidate) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "libtarvo.so", "not an ELF file");
    const TarvoLibrary library({(dir / "libtarvo.so").string(), STUB_DRIVER_PATH});
    ASSERT_TRUE(library.Loaded()) << library.Error();
    EXPECT_TRUE(library.Error().empty());
    DECBTAG record{};
    EXPECT_EQ(library.Functions().TypedRead(165, 0, 3, 0, 248, &record), 168);
    EXPECT_EQ(library.Functions().MaskedWrite(234, 0, 3, 0, 512, 512, &record), 3);
    char type[20] = "Ethernet";
    unsigned long scratch = 0;
    EXPECT_EQ(library.Functions().InitDriverEx(type, nullptr, &scratch), 7u);
}

TEST(TarvoLibrary, LibraryLackingAFunctionIsNotUsed) {
    const TarvoLibrary library({INCOMPLETE_DRIVER_PATH});
    EXPECT_FALSE(library.Loaded());
    EXPECT_NE(library.Error().find("not a complete driver library"), std::string::npos);
    DECBTAG record{};
    EXPECT_EQ(library.Functions().TypedRead(165, 0, 3, 0, 248, &record), -1);
}

TEST(TarvoLibrary, DefaultCandidatesLookBesideTheExecutableFirst) {
    const auto candidates = DefaultTarvoCandidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0],
              (testsupport::BinaryDir() / "lib" / "korvane" / "libtarvo.so").lexically_normal().string());
    EXPECT_EQ(candidates[1], (testsupport::BinaryDir() / "lib" / "libtarvo.so").lexically_normal().string());
    EXPECT_EQ(candidates[2], "libtarvo.so");
}

class UnavailableDriverTest : public linktest::LinkFixture {
protected:
    void SetUp() override {
        linktest::LinkFixture::SetUp();
        m_previous = SetTarvoDriver(&UnavailableTarvoFunctions());
    }
    void TearDown() override {
        SetTarvoDriver(m_previous);
        linktest::LinkFixture::TearDown();
    }

private:
    const TarvoFunctions* m_previous = nullptr;
};

TEST_F(UnavailableDriverTest, LinkOperationsFailWithoutCrashing) {
    link.m_nCommType = 1;
    EXPECT_EQ(link.OpenConnection(), 0);
    link.m_bConnected = 1; // as if it had opened: every queue call fails with -1
    QueueStatus status{};
    EXPECT_EQ(link.CheckQueue(&status, nullptr), 1);
    char buffer[ENTRY_BUFFER_SIZE] = {};
    int error = 0;
    EXPECT_EQ(link.ReadQueueEntry(buffer, &error, 0), -1);
    EXPECT_EQ(link.AckQueueEntry(&error, 0), -1);
    EXPECT_EQ(error, -1);
    int started = 1;
    EXPECT_EQ(intake::UploadQueueInMemory(link, &started, nullptr), 1);
    EXPECT_EQ(started, 0);
    link.CloseConnection(1);
    EXPECT_EQ(link.m_bConnected, 0);
}

} // namespace
