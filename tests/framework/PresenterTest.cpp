#include "WidgetFixture.h"

#include "TempDir.h"
#include "WidgetPresenter.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include <ostream>

namespace {

using fwtest::WidgetTest;

// The file dialog runs threads of its own inside Qt, so these tests stay out
// of the ThreadSanitizer run; the presenter's thread hand-off is tested there
// with a message box.
TEST_F(WidgetTest, SaveDialogAddsTheDefaultExtensionToANameTypedWithoutOne) {
    testsupport::TempDir dir;
    fw::WidgetPresenter presenter;
    fwtest::AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Text (*.csv)", "All files (*)"}));
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile("monitor");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    fw::SaveFileRequest request;
    request.initialName = "2020-03-05 14-07-09";
    request.defaultExtension = ".csv";
    request.filter = "Text|*.csv|All files|*.*||";
    const auto path = presenter.SaveFile(request);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (dir / "monitor.csv").string());

    fwtest::AnswerNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(presenter.SaveFile(request).has_value());
}

TEST_F(WidgetTest, SaveDialogAsksBeforeOverwritingTheNameWithItsExtension) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "monitor.csv", "kept");
    fw::WidgetPresenter presenter;
    bool asked = false;
    fwtest::AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile("monitor"); // the extension comes from the default
        fwtest::AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
            asked = true;
            box->button(QMessageBox::Yes)->click();
        });
        QMetaObject::invokeMethod(dialog, "accept");
    });
    fw::SaveFileRequest request;
    request.defaultExtension = ".csv";
    request.filter = "Text|*.csv||";
    const auto path = presenter.SaveFile(request);
    EXPECT_TRUE(asked);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (dir / "monitor.csv").string());
    EXPECT_EQ(testsupport::ReadFile(dir / "monitor.csv"), "kept"); // choosing writes nothing
}

// The choice box names its buttons as asked; each answers for itself and
// Escape answers as the third (nothing is given up).
TEST_F(WidgetTest, ChoiceBoxShowsTheNamedButtonsAndAnswersForEach) {
    fw::WidgetPresenter presenter;
    const fw::ChoiceRequest request{"12 entries are not exported.", "Korvane", "Export...", "Discard",
                                    "Cancel"};
    struct Case {
        const char* press;
        int expected;
    };
    for (const Case& c : {Case{"Export...", fw::IDYES}, Case{"Discard", fw::IDNO},
                          Case{"Cancel", fw::IDCANCEL}, Case{"Escape", fw::IDCANCEL}}) {
        SCOPED_TRACE(c.press);
        QStringList shown;
        fwtest::AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->text(), "12 entries are not exported.");
            for (QAbstractButton* button : box->buttons())
                shown << button->text();
            if (std::string(c.press) == "Escape") {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == c.press)
                    button->click();
            }
        });
        EXPECT_EQ(presenter.AskChoice(request), c.expected);
        shown.sort();
        EXPECT_EQ(shown, (QStringList{"Cancel", "Discard", "Export..."}));
    }
}

struct FilterCase {
    const char* name;
    const char* filter;
    QStringList expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, WindowsFilterBecomesQtNameFilters) {
    EXPECT_EQ(fw::ConvertFilter(GetParam().filter), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTest,
    testing::Values(FilterCase{"TwoEntries", "CSV|*.csv|All|*.*||", {"CSV (*.csv)", "All (*)"}},
                    FilterCase{"SeveralPatterns", "Sheets|*.xls;*.csv||", {"Sheets (*.xls *.csv)"}},
                    FilterCase{"NameShowsPatternAlready", "CSV (*.csv)|*.csv||", {"CSV (*.csv)"}},
                    FilterCase{"NoClosingBars", "CSV|*.csv", {"CSV (*.csv)"}},
                    FilterCase{"MissingPattern", "CSV|", {"CSV (*)"}}, FilterCase{"Empty", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DefaultExtensionTest, AddedOnlyToANameWithoutOne) {
    EXPECT_EQ(fw::AddDefaultExtension("/tmp/log", ".csv"), "/tmp/log.csv");
    EXPECT_EQ(fw::AddDefaultExtension("/tmp/log", "csv"), "/tmp/log.csv");
    EXPECT_EQ(fw::AddDefaultExtension("/tmp/log.xls", ".csv"), "/tmp/log.xls");
    EXPECT_EQ(fw::AddDefaultExtension("/tmp/dir.d/log", ".csv"), "/tmp/dir.d/log.csv");
    EXPECT_EQ(fw::AddDefaultExtension("/tmp/log", ""), "/tmp/log");
}

} // namespace
