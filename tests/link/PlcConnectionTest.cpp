#include "LinkTestSupport.h"

#include "Profile.h"

#include <cstring>

using namespace linktest;

namespace {

using PlcConnectionTest = EthernetLinkFixture;

TEST_F(PlcConnectionTest, EthernetOpenConfiguresTheDriverInOrderAndDecidesNothingElse) {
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

    // What is kept and what is said is for the caller.
    EXPECT_EQ(fw::GetProfileString("Config", "IP", "unset"), "unset");
    EXPECT_EQ(cursor.begun, cursor.ended);
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(PlcConnectionTest, AddressZeroIsSentAsZeroes) {
    link.m_dwIPAddress = 0;
    link.OpenConnection();
    EXPECT_STREQ(driver.Calls()[1].settings.ipAddress, "0.0.0.0");
}

TEST_F(PlcConnectionTest, HighestAddressFillsTheFieldWithItsNul) {
    link.m_dwIPAddress = 0xFFFFFFFF;
    link.OpenConnection();
    const storeENetDefault sent = driver.Calls()[1].settings;
    EXPECT_EQ(std::string(sent.ipAddress, sizeof sent.ipAddress), std::string("255.255.255.255\0", 16));
}

TEST_F(PlcConnectionTest, FailedInitLeavesTheLinkClosed) {
    driver.ScriptInit(TARVO_INIT_FAILED);
    EXPECT_EQ(link.OpenConnection(), 0);
    EXPECT_EQ(link.m_bConnected, 0);
}

TEST_F(PlcConnectionTest, SecondOpenIsRefusedSilentlyAndLeavesTheLinkOpen) {
    ASSERT_EQ(link.OpenConnection(), 1);
    driver.ClearCalls();
    EXPECT_EQ(link.OpenConnection(), 0);
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_TRUE(driver.Calls().empty());
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(PlcConnectionTest, SerialOpenCallsNoDriver) {
    link.m_nCommType = 0;
    EXPECT_EQ(link.OpenConnection(), 1);
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_TRUE(driver.Calls().empty());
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

TEST(CommTypeName, NamesEachType) {
    EXPECT_EQ(PlcLink::GetCommTypeName(0), "Serial");
    EXPECT_EQ(PlcLink::GetCommTypeName(1), "Ethernet");
    EXPECT_EQ(PlcLink::GetCommTypeName(2), "Unknown");
    EXPECT_EQ(PlcLink::GetCommTypeName(-1), "Unknown");
}

TEST(DottedAddress, WritesTheFourBytesHighFirst) {
    EXPECT_EQ(PlcLink::DottedAddress(0xC0A8000A), "192.168.0.10");
    EXPECT_EQ(PlcLink::DottedAddress(0), "0.0.0.0");
    EXPECT_EQ(PlcLink::DottedAddress(0xFFFFFFFF), "255.255.255.255");
}

} // namespace
