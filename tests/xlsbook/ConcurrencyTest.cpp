// Connections of the driver may read and write workbooks on several
// threads at once, each its own file.
#include "Cells.h"
#include "TempDir.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <thread>

using namespace xls;
using namespace xlstest;

// glib and libgsf are not built for ThreadSanitizer: it cannot see their
// own locking (GSlice magazines, the time zone lock of localtime), so what
// they do inside is left to them; our code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgsf-1.so.114\n";
}

namespace {

TEST(WorkbookThreads, SeparateFilesOnSeveralThreads) {
    testsupport::TempDir dir;
    constexpr int kThreads = 4;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                const std::string path = dir / ("book" + std::to_string(t) + ".xls");
                for (int round = 0; round < 3; ++round) {
                    Workbook book;
                    Sheet sheet{"T" + std::to_string(t), {}};
                    for (int r = 0; r < 200; ++r)
                        sheet.rows.push_back({Text(book, "스레드 " + std::to_string(t)), Number(r + round)});
                    book.sheets.push_back(std::move(sheet));
                    WriteWorkbook(book, path);
                    const Workbook back = ReadWorkbook(path);
                    if (back.sheets.at(0).rows.at(199).at(1).number != 199 + round)
                        failures[t] = "wrong value read back";
                }
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace
