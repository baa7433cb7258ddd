#include "WidgetFixture.h"

#include "ListControl.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

namespace {

using fwtest::WidgetTest;

// A page on fixture template 501 with an owner-data list that answers from m_lines.
class CListPage : public fw::CDialog {
public:
    CListPage() : CDialog(501) {
        MapNotify(1025, fw::LVN_GETDISPINFO, &CListPage::OnGetDispInfo);
        MapNotify(1025, fw::LVN_ODFINDITEM, &CListPage::OnFindItem);
        MapNotify(1025, fw::LVN_ODCACHEHINT, &CListPage::OnCacheHint);
    }
    fw::CListCtrl m_list, m_plain;
    std::vector<std::string> m_lines;
    std::vector<std::pair<int, int>> hints;
    std::vector<int> findStarts;
    int textRequests = 0;

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override {
        fw::DDX_Control(pDX, 1025, m_list);
        fw::DDX_Control(pDX, 1001, m_plain);
    }
    void OnGetDispInfo(fw::NMHDR* header, fw::LRESULT* result) {
        auto& item = reinterpret_cast<fw::NMLVDISPINFO*>(header)->item;
        ++textRequests;
        if ((item.mask & fw::LVIF_TEXT) && item.iItem >= 0 && item.iItem < static_cast<int>(m_lines.size())) {
            const std::string& line = m_lines[static_cast<std::size_t>(item.iItem)];
            const std::size_t n = std::min(line.size(), static_cast<std::size_t>(item.cchTextMax - 1));
            std::memcpy(item.pszText, line.data(), n);
            item.pszText[n] = '\0';
        }
        *result = 0;
    }
    void OnFindItem(fw::NMHDR* header, fw::LRESULT* result) {
        auto* find = reinterpret_cast<fw::NMLVFINDITEM*>(header);
        findStarts.push_back(find->iStart);
        *result = -1;
        const int rows = static_cast<int>(m_lines.size());
        if (!(find->lvfi.flags & fw::LVFI_PARTIAL) || rows == 0)
            return;
        const std::string text = find->lvfi.psz;
        int start = find->iStart < 0 || find->iStart >= rows ? 0 : find->iStart;
        for (int i = start, n = 0; n < rows; ++n, i = (i + 1) % rows) {
            if (QString::fromStdString(m_lines[static_cast<std::size_t>(i)])
                    .startsWith(QString::fromStdString(text), Qt::CaseInsensitive)) {
                *result = i;
                return;
            }
        }
    }
    void OnCacheHint(fw::NMHDR* header, fw::LRESULT*) {
        auto* hint = reinterpret_cast<fw::NMLVCACHEHINT*>(header);
        hints.emplace_back(hint->iFrom, hint->iTo);
    }
};

class PageTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        tabWnd.Attach(host.get());
        host->show();
        ASSERT_TRUE(page.Create(501, &tabWnd));
    }
    void TearDown() override {
        page.DestroyWindow();
        tabWnd.Detach();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.reset();
        WidgetTest::TearDown();
    }
    std::unique_ptr<QWidget> host; // made once the application exists
    fw::CWnd tabWnd;
    CListPage page;
};

TEST_F(PageTest, PageIsAHiddenChildUntilShownAndKeepsItsControlsToItself) {
    EXPECT_FALSE(page.GetWidget()->isVisible());
    EXPECT_EQ(page.GetParent(), &tabWnd);
    EXPECT_EQ(tabWnd.GetDlgItem(1025), nullptr); // the page's control, not the host's
    EXPECT_EQ(page.GetDlgItem(1025), &page.m_list);
    page.MoveWindow(2, 25, host->width() - 4, host->height() - 30);
    page.ShowWindow(fw::SW_SHOW);
    EXPECT_TRUE(page.GetWidget()->isVisible());
    EXPECT_EQ(page.GetWidget()->geometry(), QRect(2, 25, 396, 270));
    page.ShowWindow(fw::SW_HIDE);
    EXPECT_FALSE(page.GetWidget()->isVisible());
    EXPECT_EQ(page.GetWidget()->parentWidget(), host.get());
}

TEST_F(PageTest, OwnerDataListAsksTheHostForTextsWithinTheBuffer) {
    page.ShowWindow(fw::SW_SHOW);
    ASSERT_TRUE(page.m_list.IsOwnerData());
    page.m_list.InsertColumn(0, "", fw::LVCFMT_LEFT, 250);
    for (int i = 0; i < 1000; ++i)
        page.m_lines.push_back("line " + std::to_string(i));
    page.m_lines[1] = std::string(400, 'x'); // longer than any entry: cut by the buffer
    EXPECT_EQ(page.m_list.InsertItem(0, "ignored"), -1);
    page.m_list.SetItemCount(static_cast<int>(page.m_lines.size()));
    EXPECT_EQ(page.m_list.GetItemCount(), 1000);
    EXPECT_EQ(page.m_list.GetItemText(5, 0), "line 5");
    EXPECT_EQ(page.m_list.GetItemText(1, 0).size(), 259u);
    EXPECT_EQ(page.m_list.GetItemText(1000, 0), ""); // beyond the rows: nobody is asked
    // Painting asks for the visible rows first.
    QTest::qWait(0);
    page.GetWidget()->repaint();
    page.m_list.GetWidget()->repaint();
    ASSERT_FALSE(page.hints.empty());
    EXPECT_EQ(page.hints.back().first, 0);
    EXPECT_GT(page.hints.back().second, 0);
    EXPECT_LT(page.hints.back().second, 100);
    EXPECT_TRUE(page.m_list.EnsureVisible(999, fw::FALSE));
    auto* view = qobject_cast<fw::ListControl*>(page.m_list.GetWidget());
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // A new count keeps the user's place: no jump to the top, the current row stays.
    view->setCurrentIndex(view->model()->index(990, 0));
    const int scrolled = view->verticalScrollBar()->value();
    page.m_lines.push_back("line 1000");
    page.m_list.SetItemCount(1001);
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(view->currentIndex().row(), 990);
    EXPECT_EQ(page.m_list.GetItemText(1000, 0), "line 1000");
    page.m_list.DeleteAllItems();
    EXPECT_EQ(page.m_list.GetItemCount(), 0);
}

TEST_F(PageTest, TypingInTheListFindsTheNextLineByPrefixWrapping) {
    page.ShowWindow(fw::SW_SHOW);
    page.m_list.InsertColumn(0, "", fw::LVCFMT_LEFT, 250);
    page.m_lines = {"alpha", "Beta", "gamma", "beta two", "delta"};
    page.m_list.SetItemCount(5);
    auto* view = qobject_cast<fw::ListControl*>(page.m_list.GetWidget());
    view->setCurrentIndex(view->model()->index(3, 0));
    view->keyboardSearch("b"); // a fresh search starts after the current row and wraps
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(page.findStarts.back(), 4);
    view->keyboardSearch("e"); // typed at once: "be", from the current row
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(page.findStarts.back(), 1);
    view->keyboardSearch("x"); // "bex": no match, the selection stays
    EXPECT_EQ(view->currentIndex().row(), 1);
    page.m_list.SetItemCount(0);
    const auto asked = page.findStarts.size();
    view->keyboardSearch("a");
    EXPECT_EQ(page.findStarts.size(), asked); // an empty list is not asked
}

TEST_F(PageTest, ReportListHoldsRowsOfColumnsWithStyles) {
    page.m_plain.SetExtendedStyle(fw::LVS_EX_GRIDLINES | fw::LVS_EX_FULLROWSELECT | fw::LVS_EX_UNDERLINEHOT);
    auto* view = qobject_cast<fw::ListControl*>(page.m_plain.GetWidget());
    EXPECT_TRUE(view->showGrid());
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    for (int c = 0; c < 20; ++c)
        EXPECT_EQ(page.m_plain.InsertColumn(c, "Data" + std::to_string(c + 1), fw::LVCFMT_RIGHT, 70), c);
    EXPECT_EQ(view->columnWidth(19), 70);
    EXPECT_EQ(view->model()->headerData(19, Qt::Horizontal).toString(), "Data20");
    const int row = page.m_plain.InsertItem(page.m_plain.GetItemCount(), "");
    EXPECT_EQ(row, 0);
    EXPECT_TRUE(page.m_plain.SetItemText(row, 0, "a"));
    EXPECT_TRUE(page.m_plain.SetItemText(row, 19, "t"));
    EXPECT_FALSE(page.m_plain.SetItemText(row, 20, "beyond"));
    EXPECT_FALSE(page.m_plain.SetItemText(5, 0, "no row"));
    EXPECT_EQ(page.m_plain.InsertItem(page.m_plain.GetItemCount(), "second"), 1);
    EXPECT_EQ(page.m_plain.GetItemText(0, 19), "t");
    EXPECT_EQ(page.m_plain.GetItemText(0, 7), "");
    EXPECT_EQ(page.m_plain.GetItemText(1, 0), "second");
    EXPECT_EQ(view->model()->data(view->model()->index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                  Qt::AlignRight,
              Qt::AlignRight);
    // Entry texts are UTF-8; a broken byte shows as U+FFFD instead of failing.
    EXPECT_TRUE(page.m_plain.SetItemText(1, 1, "caf\xC3\xA9 \xFF"));
    EXPECT_EQ(view->model()->index(1, 1).data().toString(), QString::fromUtf8("café \xEF\xBF\xBD"));
    EXPECT_EQ(page.m_plain.GetItemText(1, 1), "caf\xC3\xA9 \xFF"); // the bytes as they were set
    EXPECT_TRUE(page.m_plain.DeleteAllItems());
    EXPECT_EQ(page.m_plain.GetItemCount(), 0);
}

TEST_F(PageTest, FocusIsReportedForTheListItself) {
    page.ShowWindow(fw::SW_SHOW);
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    page.m_list.GetWidget()->setFocus();
    EXPECT_EQ(fw::CWnd::GetFocus(), &page.m_list);
    page.GetDlgItem(1026)->GetWidget()->setFocus();
    EXPECT_NE(fw::CWnd::GetFocus(), &page.m_list);
}

} // namespace
