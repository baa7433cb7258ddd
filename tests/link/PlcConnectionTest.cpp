#include "LinkTestSupport.h"

#include "Profile.h"
#include "TempDir.h"

#include <cstring>

using namespace linktest;

namespace {

class PlcConnectionTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        fw::SetProfileLocation("KorvaneLinkTest", profileDir.path().string());
        link.m_nCommType = 1;
        link.m_dwIPAddress = 0xC0A8000A; // 192.168.0.10
        link.m_nPort = 50123;
    }
    void TearDown() override {
        fw::SetProfileLocation("Korvane");
        LinkFixture::TearDown();
    }

    testsupport::TempDir profileDir;
};

TEST_F(PlcConnectionTest, EthernetOpenConfiguresTheDriverInOrderAndStoresTheProfile) {
    EXPECT_EQ(link.OpenConnection(), 1);
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_EQ(driver.CallNames(),
              (std::vector<std::string>{"GetConfigComm_Enet", "SetConfigComm_Enet", "InitDriverEx"}));

    const auto calls = driver.Calls();
    const storeENetDefault& sent = calls[1].settings;
    EXPECT_STREQ(sent.ipAddress, "192.168.0.10");
    EXPECT_EQ(sent.port, 50123);
    EXPECT_EQ(sent.commType, 0);
    EXPECT_EQ(sent.enabled, 1);
    // Every byte the program does not own stays as the driver filled it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&sent);
    for (size_t i = 0; i < sizeof sent; ++i) {
        const bool ours = (i >= 16 && i <= 16 + std::strlen("192.168.0.10")) || (i >= 36 && i < 38) ||
                          (i >= 40 && i < 44) || i >= 48;
        if (!ours) {
            EXPECT_EQ(bytes[i], FakeTarvo::SETTINGS_FILL) << "byte " << i;
        }
    }
    EXPECT_EQ(calls[2].commType, "Ethernet");

    EXPECT_EQ(fw::GetProfileString("Config", "IP", ""), "192.168.0.10");
    EXPECT_EQ(fw::GetProfileInt("Config", "Port", 0), 50123);
    EXPECT_EQ(cursor.begun, cursor.ended);
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(PlcConnectionTest, AddressZeroIsSentAndStoredAsZeroes) {
    link.m_dwIPAddress = 0;
    link.OpenConnection();
    EXPECT_STREQ(driver.Calls()[1].settings.ipAddress, "0.0.0.0");
    EXPECT_EQ(fw::GetProfileString("Config", "IP", ""), "0.0.0.0");
}

TEST_F(PlcConnectionTest, HighestAddressFillsTheFieldWithItsNul) {
    link.m_dwIPAddress = 0xFFFFFFFF;
    link.OpenConnection();
    const storeENetDefault sent = driver.Calls()[1].settings;
    EXPECT_EQ(std::string(sent.ipAddress, sizeof sent.ipAddress), std::string("255.255.255.255\0", 16));
}

TEST_F(PlcConnectionTest, FailedInitLeavesTheLinkClosedAndTheProfileWritten) {
    driver.ScriptInit(TARVO_INIT_FAILED);
    EXPECT_EQ(link.OpenConnection(), 0);
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_EQ(fw::GetProfileString("Config", "IP", ""), "192.168.0.10");
    EXPECT_EQ(fw::GetProfileInt("Config", "Port", 0), 50123);
}

TEST_F(PlcConnectionTest, SecondOpenIsRefusedWithABoxAndLeavesTheLinkOpen) {
    ASSERT_EQ(link.OpenConnection(), 1);
    driver.ClearCalls();
    EXPECT_EQ(link.OpenConnection(), 0);
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_TRUE(driver.Calls().empty());
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "S2011");
    EXPECT_EQ(presenter.boxes[0].caption, "KorvaneTest");
    EXPECT_EQ(presenter.boxes[0].flags, fw::MB_OK);
}

TEST_F(PlcConnectionTest, SerialOpenCallsNoDriverAndWritesNoProfile) {
    link.m_nCommType = 0;
    EXPECT_EQ(link.OpenConnection(), 1);
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_TRUE(driver.Calls().empty());
    EXPECT_EQ(fw::GetProfileString("Config", "IP", "unset"), "unset");
}

struct CloseCase {
    const char* name;
    int connected;
    int force;
    bool uninit;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseConnectionTest : public LinkFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseConnectionTest, ReleasesTheDriverOnlyWhenOpenOrForced) {
    link.m_bConnected = GetParam().connected;
    link.CloseConnection(GetParam().force);
    EXPECT_EQ(link.m_bConnected, 0);
    EXPECT_EQ(driver.CallNames(),
              GetParam().uninit ? std::vector<std::string>{"Uninit"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseConnectionTest,
                         ::testing::Values(CloseCase{"ClosedNotForced", 0, 0, false},
                                           CloseCase{"ClosedForced", 0, 1, true},
                                           CloseCase{"OpenNotForced", 1, 0, true},
                                           CloseCase{"OpenForced", 1, 1, true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct TextCase {
    int result;
    const char* text;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.result;
}

class ResultTextTest : public LinkFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ResultTextTest, MapsTheUploadResultToItsString) {
    EXPECT_EQ(link.GetResultText(GetParam().result), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Results, ResultTextTest,
                         ::testing::Values(TextCase{0, "S2020"}, TextCase{1, "S2021"}, TextCase{2, "S2022"},
                                           TextCase{3, "S2023"}, TextCase{4, "S2024"}, TextCase{255, "S2024"},
                                           TextCase{-5, "S2024"}));

TEST(CommTypeName, NamesEachType) {
    EXPECT_EQ(PlcLink::GetCommTypeName(0), "Serial");
    EXPECT_EQ(PlcLink::GetCommTypeName(1), "Ethernet");
    EXPECT_EQ(PlcLink::GetCommTypeName(2), "Unknown");
    EXPECT_EQ(PlcLink::GetCommTypeName(-1), "Unknown");
}

class FixedRights final : public fw::IMachineSettings {
public:
    explicit FixedRights(bool writable) : m_writable(writable) {}
    std::string Location() const override { return "/etc/xdg/Korvane"; }
    bool CanWrite() const override { return m_writable; }

private:
    bool m_writable;
};

class AdminRightsTest : public LinkFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(AdminRightsTest, WarnsOnlyWithoutWriteAccess) {
    FixedRights rights(GetParam());
    fw::IMachineSettings* previous = fw::SetMachineSettings(&rights);
    link.CheckAdminRights();
    fw::SetMachineSettings(previous);
    if (GetParam()) {
        EXPECT_TRUE(presenter.boxes.empty());
    } else {
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, "S2007");
        EXPECT_EQ(presenter.boxes[0].caption, "KorvaneTest");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AdminRightsTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Writable" : "NotWritable"; });

} // namespace
