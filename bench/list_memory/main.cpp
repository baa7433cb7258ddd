// A shown window with the report list, filled the way the upload page fills
// it: 20 columns, then per entry one InsertItem and 20 SetItemText of ten
// characters. Prints the peak resident size before and after, the time the
// UI thread spent, and last the peak against the 80 MB budget. Then the same
// rows in an owner-data list of a page, which asks its page for every cell it
// paints: the time of a full repaint and the requests it made.
#include "Controls.h"
#include "Dialog.h"
#include "ListControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double PeakMegabytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

constexpr double kBudgetMegabytes = 80.0;

// "rrrrr-cccc", written by hand so that formatting does not weigh in.
void FieldText(std::string& field, int row, int column) {
    for (int i = 4, v = row; i >= 0; --i, v /= 10)
        field[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    field[5] = '-';
    for (int i = 9, v = column; i >= 6; --i, v /= 10)
        field[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
}

// A page whose owner-data list shows `rows` x 20 generated fields.
class OwnerDataPage : public fw::CDialog {
public:
    OwnerDataPage() : CDialog(900) { MapNotify(1001, fw::LVN_GETDISPINFO, &OwnerDataPage::OnGetDispInfo); }
    fw::CListCtrl m_list;
    long requests = 0;

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override { fw::DDX_Control(pDX, 1001, m_list); }
    void OnGetDispInfo(fw::NMHDR* header, fw::LRESULT* result) {
        auto& item = reinterpret_cast<fw::NMLVDISPINFO*>(header)->item;
        ++requests;
        if ((item.mask & fw::LVIF_TEXT) && item.cchTextMax > 10) {
            std::string field(10, ' ');
            FieldText(field, item.iItem, item.iSubItem);
            std::memcpy(item.pszText, field.c_str(), field.size() + 1);
        }
        *result = 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
    const int rows = quick ? 8192 : 65535;
    const int columns = 20;

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new fw::ListControl;
    layout->addWidget(view);
    window.resize(1000, 700);
    window.show();
    QApplication::processEvents();

    fw::CListCtrl list;
    list.Attach(view);
    list.SetExtendedStyle(fw::LVS_EX_GRIDLINES | fw::LVS_EX_FULLROWSELECT);
    for (int c = 0; c < columns; ++c)
        list.InsertColumn(c, "Data" + std::to_string(c + 1), fw::LVCFMT_LEFT, 70);
    QApplication::processEvents();
    const double before = PeakMegabytes();

    QElapsedTimer timer;
    timer.start();
    std::string field(10, ' ');
    for (int r = 0; r < rows; ++r) {
        const int row = list.InsertItem(list.GetItemCount(), "");
        for (int c = 0; c < columns; ++c) {
            FieldText(field, r, c);
            list.SetItemText(row, c, field);
        }
    }
    QApplication::processEvents();
    const qint64 fillMs = timer.elapsed();
    timer.restart();
    list.EnsureVisible(rows - 1, fw::FALSE);
    view->repaint();
    QApplication::processEvents();
    const qint64 scrollMs = timer.elapsed();
    if (list.GetItemCount() != rows || list.GetItemText(rows - 1, columns - 1).size() != 10) {
        std::fprintf(stderr, "bench_list_memory: the list does not hold what was inserted\n");
        return 1;
    }
    const double after = PeakMegabytes();
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "bench_list_memory: getrusage failed\n");
        return 1;
    }
    list.Detach();

    // The same rows from owner data, repainted at a few places of the list.
    fw::CWnd host;
    host.Attach(&window);
    OwnerDataPage page;
    if (!page.Create(900, &host)) {
        std::fprintf(stderr, "bench_list_memory: no page: %s\n", page.LastError().c_str());
        return 1;
    }
    delete view; // the page takes the window's room
    page.MoveWindow(0, 0, window.width(), window.height());
    page.ShowWindow(fw::SW_SHOW);
    for (int c = 0; c < columns; ++c)
        page.m_list.InsertColumn(c, "Data" + std::to_string(c + 1), fw::LVCFMT_LEFT, 70);
    page.m_list.SetItemCount(rows);
    QApplication::processEvents();
    auto* ownerView = qobject_cast<fw::ListControl*>(page.m_list.GetWidget());
    const int repaints = 50;
    page.requests = 0;
    timer.restart();
    for (int i = 0; i < repaints; ++i) {
        page.m_list.EnsureVisible(static_cast<int>(static_cast<long>(rows - 1) * i / (repaints - 1)),
                                  fw::FALSE);
        ownerView->viewport()->repaint();
    }
    const double repaintMs = static_cast<double>(timer.nsecsElapsed()) / 1e6 / repaints;
    const long requestsPerRepaint = page.requests / repaints;
    page.DestroyWindow();
    host.Detach();

    std::printf("rows: %d\n", rows);
    std::printf("columns: %d\n", columns);
    std::printf("peak_rss_before_mb: %.1f\n", before);
    std::printf("peak_rss_after_mb: %.1f\n", after);
    std::printf("list_growth_mb: %.1f\n", after - before);
    std::printf("fill_ui_ms: %lld\n", static_cast<long long>(fillMs));
    std::printf("scroll_to_end_ms: %lld\n", static_cast<long long>(scrollMs));
    std::printf("owner_data_repaint_ms: %.2f\n", repaintMs);
    std::printf("owner_data_requests_per_repaint: %ld\n", requestsPerRepaint);
    std::printf("owner_data_paint_us_per_cell: %.2f\n",
                requestsPerRepaint > 0 ? repaintMs * 1000.0 / static_cast<double>(requestsPerRepaint) : 0.0);
    std::printf("ratio: %.3f\n", after / kBudgetMegabytes);
    return 0;
}
