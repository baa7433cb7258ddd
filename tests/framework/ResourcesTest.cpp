#include "Resources.h"

#include "Strings.h"
#include "TempDir.h"
#include "TestApp.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// The roles of the program's strings, as the application hands them over.
const fw::FormatRoles kRoles = {{1034, "s"},  {2026, "sdd"}, {2037, "sdd"}, {2032, "dd"},
                                {2033, "dd"}, {2034, "sdd"}, {2041, "s"}};

class ResourcesTest : public testing::Test {
protected:
    void SetUp() override { fwtest::App(); }
    void TearDown() override { fw::AfxSetResourceHandle(nullptr); }
};

TEST(StringTableTest, ParsesLinesEscapesAndSkipsJunk) {
    const auto table = fw::ParseStringTable("\xEF\xBB\xBF# comment\r\n"
                                            "\n"
                                            "2015\tBusy\\twait\\\\now\\nplease\r\n"
                                            "2016\ttrailing backslash \\\n"
                                            "2017\tunknown \\q escape\n"
                                            "2015\tsecond text of an ID\n"
                                            "no tab here\n"
                                            "12x\tbad id\n"
                                            "99999999\tid too large\n"
                                            "2018\t\n");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.at(2015), "Busy\twait\\now\nplease");
    EXPECT_EQ(table.at(2016), "trailing backslash \\");
    EXPECT_EQ(table.at(2017), "unknown \\q escape");
    EXPECT_EQ(table.at(2018), "");
}

TEST_F(ResourcesTest, ModuleFirstExecutableSecond) {
    auto module = fw::LoadLanguageModule("fwtest_good", kRoles);
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->Replaced().empty());
    fw::AfxSetResourceHandle(module, kRoles);
    EXPECT_EQ(fw::LoadString(2020), "from module");
    EXPECT_EQ(fw::LoadString(2021), "executable only");
    EXPECT_EQ(fw::LoadString(2000), "&About Fixture...");
    EXPECT_EQ(fw::LoadString(2015), "Busy\twait\\now\nplease");
    EXPECT_EQ(fw::LoadString(4242), "");
    // Templates: the module's 500, the executable's 502; icons from the module.
    const std::string moduleTemplate = module->ResourcePath("dialogs/500.ui");
    ASSERT_FALSE(moduleTemplate.empty());
    EXPECT_EQ(moduleTemplate.rfind(":/exe/", 0), std::string::npos);
    EXPECT_EQ(fw::FindResource("dialogs/500.ui"), moduleTemplate);
    EXPECT_EQ(fw::FindResource("dialogs/502.ui"), ":/exe/dialogs/502.ui");
    ASSERT_FALSE(module->ResourcePath("icons/128.png").empty());
    EXPECT_EQ(fw::FindResource("icons/128.png"), module->ResourcePath("icons/128.png"));
    EXPECT_EQ(fw::FindResource("dialogs/999.ui"), "");

    fw::AfxSetResourceHandle(nullptr, kRoles);
    EXPECT_EQ(fw::LoadString(2020), "from executable");
    EXPECT_EQ(fw::FindResource("dialogs/500.ui"), ":/exe/dialogs/500.ui");
}

TEST_F(ResourcesTest, FaultyFormatsFallBackToTheBuiltInEnglishText) {
    auto module = fw::LoadLanguageModule("fwtest_bad", kRoles);
    ASSERT_TRUE(module);
    fw::AfxSetResourceHandle(module, kRoles);
    struct Case {
        unsigned id;
        const char* expected;
    };
    const Case cases[] = {
        {1034, "Version %s"},                     // %d where %s is expected
        {2026, "%s  received %d  reconnects %d"}, // too few conversions
        {2032, "%d waiting (%d)"},                // too many
        {2041, ">> %s"},                          // %n
        {2015, "The page is busy."},              // "% d" in a text that takes nothing
        {2033, "%d waiting, status %d"},          // stray % at the end
        {2020, "fine text"},                      // fits: kept
        {2099, ""},                               // faulty, no built-in text: dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::LoadString(c.id), c.expected) << c.id;
    std::vector<unsigned> replaced = module->Replaced();
    std::sort(replaced.begin(), replaced.end());
    EXPECT_EQ(replaced, (std::vector<unsigned>{1034, 2015, 2026, 2032, 2033, 2041, 2099}));
}

TEST_F(ResourcesTest, MissingOrBrokenModuleDoesNotLoad) {
    // Both places looked in are named: beside the executable, then the installed data folder.
    std::string error;
    EXPECT_FALSE(fw::LoadLanguageModule("fwtest_absent", kRoles, &error));
    const auto bin = testsupport::BinaryDir() / "bin";
    EXPECT_EQ(error, "not found: " + (bin / "fwtest_absent.rcc").string() + ", nor " +
                         (bin.parent_path() / "share" / "korvane" / "fwtest_absent.rcc").string());
    EXPECT_FALSE(fw::LoadLanguageModule("../fwtest_good", kRoles));
    EXPECT_FALSE(fw::LoadLanguageModule("", kRoles));

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "junk.rcc", std::string("qres\0\0\0\x03garbage", 16));
    error.clear();
    EXPECT_FALSE(fw::ResourceModule::Load((dir / "junk.rcc").string(), kRoles, {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ResourcesTest, ModuleIsLookedForBesideTheExecutableNotTheWorkingDirectory) {
    testsupport::TempDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    auto module = fw::LoadLanguageModule("fwtest_good", kRoles);
    QDir::setCurrent(previous);
    EXPECT_TRUE(module);
}

TEST_F(ResourcesTest, TwoModulesLoadedAtOnceKeepTheirOwnTexts) {
    auto good = fw::LoadLanguageModule("fwtest_good", kRoles);
    auto bad = fw::LoadLanguageModule("fwtest_bad", kRoles);
    ASSERT_TRUE(good && bad);
    EXPECT_NE(good->ResourcePath("strings.txt"), bad->ResourcePath("strings.txt"));
    EXPECT_EQ(good->Find(2020), "from module");
    EXPECT_EQ(bad->Find(2020), "fine text");
}

} // namespace
