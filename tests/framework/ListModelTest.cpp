// The list model under Qt's model checker in both modes, and the packed rows
// of item mode.
#include "ListControl.h"
#include "TestApp.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects what the model checker complains about (it reports as warnings).
class CheckerMessages {
public:
    CheckerMessages() {
        s_messages = &m_messages;
        m_previous = qInstallMessageHandler(&CheckerMessages::Handle);
    }
    ~CheckerMessages() {
        qInstallMessageHandler(m_previous);
        s_messages = nullptr;
    }
    const std::vector<std::string>& messages() const { return m_messages; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (s_messages && (type != QtDebugMsg) &&
            (!context.category || std::string(context.category).rfind("qt.modeltest", 0) == 0))
            s_messages->push_back(text.toStdString());
    }
    static inline std::vector<std::string>* s_messages = nullptr;
    std::vector<std::string> m_messages;
    QtMessageHandler m_previous;
};

TEST(ListModelTest, ItemModeChangesPassTheModelChecker) {
    fwtest::App();
    CheckerMessages checker;
    fw::ListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.insertColumn(0, {"A", 0});
    model.insertColumn(1, {"B", 0});
    for (int r = 0; r < 50; ++r) {
        EXPECT_EQ(model.insertRow(r, "first " + std::to_string(r)), r);
        EXPECT_TRUE(model.setText(r, 1, "second"));
    }
    EXPECT_EQ(model.insertRow(0, "top"), 0);    // before every other row
    EXPECT_EQ(model.insertRow(999, "end"), 51); // beyond the end: appended
    model.insertColumn(1, {"between", 0});      // cells of B move right
    EXPECT_EQ(model.text(1, 2), "second");
    EXPECT_EQ(model.text(1, 1), "");
    EXPECT_FALSE(model.setText(52, 0, "no such row"));
    EXPECT_FALSE(model.setText(0, 3, "no such column"));
    model.clearRows();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.insertRow(0, "again"), 0);
    EXPECT_EQ(checker.messages(), std::vector<std::string>{});
}

TEST(ListModelTest, OwnerDataCountChangesPassTheModelChecker) {
    fwtest::App();
    CheckerMessages checker;
    fw::ListModel model;
    model.textRequest = [](int row, int column) { return QString("%1/%2").arg(row).arg(column); };
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.insertColumn(0, {"Entry", 0});
    model.setOwnerData(true);
    EXPECT_EQ(model.insertRow(0, "refused"), -1);
    EXPECT_FALSE(model.setText(0, 0, "refused"));
    for (int count : {10, 1000, 1000, 3, 0, -5, 7}) {
        model.setVirtualRowCount(count);
        EXPECT_EQ(model.rowCount(), std::max(count, 0));
    }
    EXPECT_EQ(model.text(6, 0), "6/0");
    EXPECT_EQ(model.textBytes(6, 0), "6/0");
    EXPECT_EQ(model.text(7, 0), ""); // beyond the rows: the host is not asked
    model.setOwnerData(false);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(checker.messages(), std::vector<std::string>{});
}

// Each case sets cells in order (or inserts an empty column with text "|<n>")
// and expects the row's cells afterwards.
struct PackedCase {
    const char* name;
    std::vector<std::pair<int, std::string>> steps;
    std::vector<std::string> cells;
};

void PrintTo(const PackedCase& c, std::ostream* out) {
    *out << c.name;
}

class PackedRowTest : public testing::TestWithParam<PackedCase> {};

TEST_P(PackedRowTest, KeepsEveryCellsBytes) {
    fw::PackedRow row;
    for (const auto& [column, text] : GetParam().steps) {
        if (text == "|")
            row.insertEmptyCell(column);
        else
            row.setCell(column, text);
    }
    std::vector<std::string> cells;
    for (int c = 0; c < static_cast<int>(GetParam().cells.size()); ++c)
        cells.emplace_back(row.cell(c));
    EXPECT_EQ(cells, GetParam().cells);
    EXPECT_EQ(row.cell(static_cast<int>(GetParam().cells.size()) + 3), "");
    EXPECT_EQ(row.cell(-1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedRowTest,
    testing::Values(
        PackedCase{"Empty", {}, {"", ""}},
        PackedCase{"GapsStayEmpty", {{0, "a"}, {3, "d"}}, {"a", "", "", "d"}},
        PackedCase{
            "LongerThenShorter", {{0, "a"}, {1, "b"}, {2, "c"}, {1, "bbbbbb"}, {1, ""}}, {"a", "", "c"}},
        PackedCase{"ShorterThenLonger", {{0, "aaaa"}, {1, "b"}, {0, ""}, {0, "xyz"}}, {"xyz", "b"}},
        PackedCase{"ColumnInsertedInside", {{0, "a"}, {1, "b"}, {1, "|"}, {1, "new"}}, {"a", "new", "b"}},
        PackedCase{"ColumnInsertedFirst", {{0, "a"}, {1, "b"}, {0, "|"}}, {"", "a", "b"}},
        PackedCase{"ColumnInsertedBeyond", {{0, "a"}, {5, "|"}}, {"a", ""}},
        PackedCase{"RawBytesAndZeros",
                   {{0, std::string("x\0y\xFF", 4)}, {1, std::string(300, 'z')}},
                   {std::string("x\0y\xFF", 4), std::string(300, 'z')}}),
    [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
