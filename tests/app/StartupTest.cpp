// Start-up: the language setting of ./Korvane.ini, the module it picks, the
// failure box when no module loads, and a real start in each language.
#include "AppTestSupport.h"
#include "MainApp.h"
#include "Strings.h"
#include "TempDir.h"

#include "TabControl.h"
#include "Wnd.h"

#include <QApplication>
#include <QWidget>

#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Makes `dir` the working directory for the object's lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// A start whose module loader only notes the name it is asked for.
std::string ModuleChosen() {
    std::string asked;
    CMainApp app([&](const std::string& name, std::string*) {
        asked = name;
        return fw::HMODULE();
    });
    apptest::RecordingPresenter presenter;
    EXPECT_FALSE(app.InitInstance());
    return asked;
}

struct LangCase {
    const char* name;
    const char* ini; // null: no Korvane.ini at all
    const char* module;
};

void PrintTo(const LangCase& c, std::ostream* out) {
    *out << c.name;
}

class LanguageChoiceTest : public testing::TestWithParam<LangCase> {
protected:
    void SetUp() override { apptest::EnsureApplication(); }
};

TEST_P(LanguageChoiceTest, PicksTheModule) {
    TempDir dir;
    if (GetParam().ini)
        WriteFile(dir / "Korvane.ini", GetParam().ini);
    WorkingDirectory cwd(dir.path());
    EXPECT_EQ(ModuleChosen(), GetParam().module);
}

INSTANTIATE_TEST_SUITE_P(IniFiles, LanguageChoiceTest,
                         testing::Values(LangCase{"UpperKR", "[SETTINGS]\nLANG=KR\n", "korvane_kr"},
                                         LangCase{"MixedKr", "[SETTINGS]\nLANG=Kr\n", "korvane_kr"},
                                         LangCase{"SectionAndKeyInOtherCase", "[settings]\nlang = kR \n",
                                                  "korvane_kr"},
                                         LangCase{"Ko", "[SETTINGS]\nLANG=ko\n", "korvane_en"},
                                         LangCase{"Korean", "[SETTINGS]\nLANG=korean\n", "korvane_en"},
                                         LangCase{"EmptyValue", "[SETTINGS]\nLANG=\n", "korvane_en"},
                                         LangCase{"EN", "[SETTINGS]\nLANG=EN\n", "korvane_en"},
                                         LangCase{"KeyInAnotherSection", "[OTHER]\nLANG=KR\n", "korvane_en"},
                                         LangCase{"NoIniFile", nullptr, "korvane_en"},
                                         LangCase{"NotAnIniFile", "\x01\x02 LANG=KR \xff\n", "korvane_en"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(LanguageSettingTest, IsCutToNineteenCharacters) {
    TempDir dir;
    WriteFile(dir / "Korvane.ini", "[SETTINGS]\nLANG=abcdefghijklmnopqrstuvwxyz\n");
    WorkingDirectory cwd(dir.path());
    EXPECT_EQ(ReadLanguageSetting(), "abcdefghijklmnopqrs");
}

// A fifo in the file's place would block the open until a writer came; a
// folder cannot be read. Both count as no file, with a line on stderr.
TEST(LanguageSettingTest, AFifoOrAFolderNamedLikeTheFileIsTakenAsAbsent) {
    for (const bool fifo : {true, false}) {
        TempDir dir;
        const auto ini = dir / "Korvane.ini";
        if (fifo)
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(ini);
        WorkingDirectory cwd(dir.path());
        testing::internal::CaptureStderr();
        auto read = std::async(std::launch::async, [] { return ReadLanguageSetting(); });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "reading a fifo named Korvane.ini blocked";
            // A writer that comes and goes lets the blocked open go on.
            const int writer = ::open(ini.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        const std::string lang = read.get();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lang, "EN") << (fifo ? "fifo" : "folder");
        EXPECT_EQ(said, "korvane: ./Korvane.ini is not a regular file; it is ignored\n")
            << (fifo ? "fifo" : "folder");
    }
}

TEST(LanguageSettingTest, KrWithMoreAfterItIsNotKorean) {
    EXPECT_EQ(LanguageModuleName("kr                   x"), "korvane_en");
    EXPECT_EQ(LanguageModuleName("kr "), "korvane_en");
}

TEST(LanguageSettingTest, IniBesideTheExecutableIsIgnored) {
    apptest::EnsureApplication();
    const std::filesystem::path beside =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "Korvane.ini";
    struct Removed {
        std::filesystem::path path;
        ~Removed() { std::filesystem::remove(path); }
    } cleanup{beside};
    WriteFile(beside, "[SETTINGS]\nLANG=KR\n");
    TempDir elsewhere;
    WorkingDirectory cwd(elsewhere.path());
    EXPECT_EQ(ModuleChosen(), "korvane_en");
}

TEST(StartupTest, MissingModuleShowsOnlyTheFailureBox) {
    apptest::EnsureApplication();
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    apptest::RecordingPresenter presenter;
    {
        // The real loader, asked for a module that is not there.
        CMainApp app([](const std::string&, std::string* error) {
            return fw::LoadLanguageModule("korvane_missing", KorvaneFormatRoles(), error);
        });
        EXPECT_FALSE(app.InitInstance());
        EXPECT_FALSE(app.m_hLangModule);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
    }
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Alert");
    EXPECT_EQ(presenter.boxes[0].caption, "Fail to load resource dll");
    EXPECT_EQ(presenter.boxes[0].flags, fw::MB_ICONWARNING | fw::MB_OK);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
}

// A module file that cannot serve: what lies at korvane_en.rcc, and what
// stderr must say besides the file.
struct BadModule {
    const char* name;
    const char* fixture; // apptest_<fixture>.rcc copied in, null: `bytes` written, or nothing
    const char* bytes;
    const char* reason;
};

void PrintTo(const BadModule& c, std::ostream* out) {
    *out << c.name;
}

class BadModuleTest : public testing::TestWithParam<BadModule> {};

TEST_P(BadModuleTest, ShowsTheBoxSaysWhyAndFails) {
    apptest::EnsureApplication();
    const BadModule& c = GetParam();
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    const std::filesystem::path file = dir / "korvane_en.rcc";
    if (c.fixture)
        std::filesystem::copy_file(
            QCoreApplication::applicationDirPath().toStdString() + "/apptest_" + c.fixture + ".rcc", file);
    else if (c.bytes)
        WriteFile(file, c.bytes);
    apptest::RecordingPresenter presenter;
    testing::internal::CaptureStderr();
    int exitCode = 0;
    {
        CMainApp app([&](const std::string& name, std::string* error) {
            return fw::ResourceModule::Load((dir / (name + ".rcc")).string(), KorvaneFormatRoles(),
                                            fw::BuiltInStrings(), error);
        });
        EXPECT_FALSE(app.InitInstance());
        EXPECT_FALSE(app.m_hLangModule);
        EXPECT_FALSE(fw::AfxGetResourceHandle());
        exitCode = app.ExitInstance();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(exitCode, 0);
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, "Fail to load resource dll");
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadModuleTest,
    testing::Values(
        BadModule{"Missing", nullptr, nullptr, "not found"},
        BadModule{"NotAResourceFile", nullptr, "MZ garbage, not a resource file", "not a resource file"},
        BadModule{"EmptyFile", nullptr, "", "not a resource file"},
        BadModule{"ForeignResources", "foreign", nullptr, "lacks dialogs/102.ui"},
        BadModule{"NoStrings", "templates_only", nullptr, "lacks the strings of Korvane"},
        BadModule{"OtherProgramsStrings", "other_strings", nullptr, "lacks the strings of Korvane"},
        BadModule{"NoTemplates", "strings_only", nullptr, "lacks dialogs/102.ui, dialogs/130.ui"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(StartupTest, BuiltModulesHaveEverythingTheProgramNeeds) {
    apptest::EnsureApplication();
    for (const char* name : {"korvane_en", "korvane_kr"}) {
        std::string error;
        const fw::HMODULE module = fw::LoadLanguageModule(name, KorvaneFormatRoles(), &error);
        ASSERT_TRUE(module) << error;
        EXPECT_EQ(LanguageModuleProblem(*module), "") << name;
    }
}

struct RealStart {
    const char* name;
    const char* lang;
    const char* firstTab;
    // Qt's own buttons (message boxes, the save dialog): OK, Cancel, Save.
    std::vector<std::string> qtButtons;
};

void PrintTo(const RealStart& c, std::ostream* out) {
    *out << c.name;
}

class RealStartTest : public testing::TestWithParam<RealStart> {};

TEST_P(RealStartTest, OpensTheMainWindowInItsLanguage) {
    apptest::EnsureApplication();
    TempDir dir;
    WriteFile(dir / "Korvane.ini", std::string("[SETTINGS]\nLANG=") + GetParam().lang + "\n");
    WorkingDirectory cwd(dir.path());
    apptest::ScratchProfile profile;
    apptest::RecordingPresenter presenter;
    std::string firstTab;
    std::vector<std::string> qtButtons;
    {
        CMainApp app;
        apptest::WhenWindowShows([&](QWidget* window) {
            EXPECT_EQ(app.m_pMainWnd->GetWidget(), window);
            if (auto* tabs = window->findChild<fw::TabControl*>())
                firstTab = tabs->tabText(0).toStdString();
            QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                     QDialogButtonBox::Save);
            for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Save})
                qtButtons.push_back(buttons.button(which)->text().remove('&').toStdString());
        });
        EXPECT_FALSE(app.InitInstance());
        // The module stays loaded until the application object goes.
        EXPECT_TRUE(app.m_hLangModule);
        EXPECT_EQ(fw::AfxGetResourceHandle(), app.m_hLangModule);
    }
    EXPECT_FALSE(fw::AfxGetResourceHandle());
    EXPECT_EQ(firstTab, GetParam().firstTab);
    EXPECT_EQ(qtButtons, GetParam().qtButtons);
    EXPECT_TRUE(presenter.boxes.empty());
    // Once the application has gone, Qt speaks its English again.
    QDialogButtonBox after(QDialogButtonBox::Cancel);
    EXPECT_EQ(after.button(QDialogButtonBox::Cancel)->text().remove('&').toStdString(), "Cancel");
}

INSTANTIATE_TEST_SUITE_P(Languages, RealStartTest,
                         testing::Values(RealStart{"English", "EN", "Upload", {"OK", "Cancel", "Save"}},
                                         RealStart{"Korean", "KR", "업로드", {"확인", "취소", "저장"}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
