// The About box from the window menu, its version line, and the menu entry
// that string 2000 decides.
#include "AboutDlg.h"
#include "AppTestSupport.h"
#include "Format.h"
#include "MainDlg.h"
#include "PlcLink.h"
#include "Resources.h"
#include "Strings.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using apptest::Control;

class AboutDlgTest : public testing::Test {
protected:
    void SetUp() override { apptest::InstallModule("korvane_en"); }

    apptest::ScratchProfile profile;
    apptest::RecordingPresenter presenter;
};

// The About entry of the window's own menu, if any.
QAction* AboutEntry(QWidget* window) {
    auto* bar = window->findChild<QMenuBar*>();
    if (!bar)
        return nullptr;
    for (QAction* menu : bar->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* entry : menu->menu()->actions()) {
            if (!entry->isSeparator())
                return entry;
        }
    }
    return nullptr;
}

TEST_F(AboutDlgTest, ShowsTheVersionLineWithAnEmptyVersionUnderAnotherProgramName) {
    // The test program is not "korvane": as a renamed executable, no version.
    EXPECT_EQ(CAboutDlg::GetProductVersionText("\\StringFileInfo\\%04x%04x\\ProductVersion"), "");
    std::string line;
    bool hasIcon = false;
    CAboutDlg dlg;
    apptest::WhenWindowShows([&](QWidget* window) {
        line = qobject_cast<QLabel*>(Control(window, 1029))->text().toStdString();
        for (QLabel* label : window->findChildren<QLabel*>())
            hasIcon = hasIcon || !label->pixmap().isNull();
    });
    dlg.DoModal();
    EXPECT_EQ(line, fw::Format(fw::LoadString(1034), ""));
    EXPECT_EQ(line, "Version ");
    EXPECT_TRUE(hasIcon);
}

TEST_F(AboutDlgTest, WindowMenuEntryOpensTheAboutBox) {
    PlcLink link;
    CMainDlg dlg(link);
    bool aboutShown = false;
    apptest::WhenWindowShows([&](QWidget* window) {
        QAction* entry = AboutEntry(window);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text().toStdString(), fw::LoadString(2000));
        apptest::WhenWindowShows([&](QWidget* about) { aboutShown = Control(about, 1029) != nullptr; },
                                 window);
        entry->trigger();
    });
    dlg.DoModal();
    EXPECT_TRUE(aboutShown);
}

// A module whose string 2000 is empty: every other text as usual.
class EmptyAboutText : public fw::IStringSource {
public:
    std::optional<std::string> Find(unsigned id) const override {
        if (id == 2000)
            return std::string();
        return fw::AfxGetResourceHandle()->Find(id);
    }
};

TEST_F(AboutDlgTest, NoMenuEntryWhenString2000IsEmpty) {
    fw::SetStringSources(std::make_shared<EmptyAboutText>(), nullptr);
    PlcLink link;
    CMainDlg dlg(link);
    bool hasEntry = true;
    apptest::WhenWindowShows([&](QWidget* window) { hasEntry = AboutEntry(window) != nullptr; });
    dlg.DoModal();
    EXPECT_FALSE(hasEntry);
}

} // namespace
