#include "PageLink.h"

#include "LinkTestSupport.h"
#include "Profile.h"

using namespace linktest;

namespace {

using PageLinkTest = EthernetLinkFixture;

TEST_F(PageLinkTest, OpenKeepsTheAddressTriedAnsweredOrNot) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers" : "does not answer");
        link.CloseConnection(1);
        link.m_dwIPAddress = answers ? 0xC0A8000A : 0;
        link.m_nPort = answers ? 50123 : 1;
        if (!answers)
            driver.ScriptInit(TARVO_INIT_FAILED);
        EXPECT_EQ(OpenLinkForPage(link), answers ? 1 : 0);
        EXPECT_EQ(fw::GetProfileString("Config", "IP", ""), answers ? "192.168.0.10" : "0.0.0.0");
        EXPECT_EQ(fw::GetProfileInt("Config", "Port", 0), answers ? 50123 : 1);
    }
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(PageLinkTest, OpenOfAnOpenLinkSaysSoAndChangesNothing) {
    ASSERT_EQ(OpenLinkForPage(link), 1);
    driver.ClearCalls();
    link.m_nPort = 7;
    EXPECT_EQ(OpenLinkForPage(link), 0);
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_TRUE(driver.Calls().empty());
    EXPECT_EQ(fw::GetProfileInt("Config", "Port", 0), 50123);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "S2011");
    EXPECT_EQ(presenter.boxes[0].caption, "KorvaneTest");
    EXPECT_EQ(presenter.boxes[0].flags, fw::MB_OK);
}

TEST_F(PageLinkTest, SerialOpenKeepsNoAddress) {
    link.m_nCommType = 0;
    EXPECT_EQ(OpenLinkForPage(link), 1);
    EXPECT_EQ(fw::GetProfileString("Config", "IP", "unset"), "unset");
}

struct TextCase {
    int result;
    const char* text;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.result;
}

class ResultTextTest : public LinkFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ResultTextTest, MapsTheUploadResultToItsString) {
    EXPECT_EQ(GetResultText(GetParam().result), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Results, ResultTextTest,
                         ::testing::Values(TextCase{0, "S2020"}, TextCase{1, "S2021"}, TextCase{2, "S2022"},
                                           TextCase{3, "S2023"}, TextCase{4, "S2024"}, TextCase{255, "S2024"},
                                           TextCase{-5, "S2024"}));

class FixedRights final : public fw::IMachineSettings {
public:
    explicit FixedRights(bool writable) : m_writable(writable) {}
    std::string Location() const override { return "/etc/xdg/Korvane"; }
    bool CanWrite() const override { return m_writable; }

private:
    bool m_writable;
};

class MachineRightsTest : public LinkFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MachineRightsTest, WarnsOnlyWithoutWriteAccess) {
    FixedRights rights(GetParam());
    fw::IMachineSettings* previous = fw::SetMachineSettings(&rights);
    CheckAdminRights();
    fw::SetMachineSettings(previous);
    if (GetParam()) {
        EXPECT_TRUE(presenter.boxes.empty());
    } else {
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, "S2007");
        EXPECT_EQ(presenter.boxes[0].caption, "KorvaneTest");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, MachineRightsTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Writable" : "NotWritable"; });

} // namespace
