// A shown window with the report list, filled the way the upload page fills
// it: 20 columns, then per entry one InsertItem and 20 SetItemText of ten
// characters. Prints the peak resident size before and after, the time the
// UI thread spent, and last the peak against the 80 MB budget.
#include "Controls.h"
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
            // "rrrrr-cccc", written by hand so that formatting does not weigh in.
            for (int i = 4, v = r; i >= 0; --i, v /= 10)
                field[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
            field[5] = '-';
            for (int i = 9, v = c; i >= 6; --i, v /= 10)
                field[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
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
    std::printf("rows: %d\n", rows);
    std::printf("columns: %d\n", columns);
    std::printf("peak_rss_before_mb: %.1f\n", before);
    std::printf("peak_rss_after_mb: %.1f\n", after);
    std::printf("list_growth_mb: %.1f\n", after - before);
    std::printf("fill_ui_ms: %lld\n", static_cast<long long>(fillMs));
    std::printf("scroll_to_end_ms: %lld\n", static_cast<long long>(scrollMs));
    std::printf("ratio: %.3f\n", after / kBudgetMegabytes);
    return 0;
}
