// Exports 65,535 upload entries (twenty ten-character fields each) to CSV and
// to .xls through the export functions (SheetFile, unixODBC and our driver),
// and has Gnumeric's ssconvert turn the same rows from CSV into an .xls
// (Excel 97) workbook. Each runs in a child process of its own so its peak
// memory is its own. Prints seconds and peak memory of each and, last, the
// ratio of our .xls time to ssconvert's.
#include "UploadExport.h"
#include "WorkbookExport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Measure {
    double seconds = 0;
    double peakMb = 0;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_export: could not measure: %s\n", what.c_str());
    std::exit(1);
}

// Runs `work` in a child; its exit status 0 means measured.
Measure InChild(const std::string& name, const std::function<int()>& work) {
    std::fflush(nullptr); // nothing printed so far may be printed again by the child
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        const int rc = work();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(name + " failed");
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

std::vector<std::string> Entries(int count) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string entry;
        for (int f = 0; f < 20; ++f) {
            char field[16];
            std::snprintf(field, sizeof field, "%c%09d", 'A' + f, (i * 20 + f) % 1000000000);
            entry += field;
            entry += f == 19 ? "" : ",";
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

fs::path OurDriver() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        Fail("cannot find the benchmark's own path");
    const fs::path lib = fs::path(self).parent_path().parent_path() / "lib" / "libkorvane_xlsodbc.so";
    if (!fs::exists(lib))
        Fail("driver not built: " + lib.string());
    return lib;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int count = quick ? 5000 : 65535;

    char pattern[] = "/tmp/korvane-bench-export-XXXXXX";
    if (!::mkdtemp(pattern))
        Fail("mkdtemp");
    const fs::path dir = pattern;
    // Our driver, registered for this run only.
    std::ofstream(dir / "odbcinst.ini")
        << "[Korvane Excel Workbook Driver (*.xls)]\nDriver=" << OurDriver().string() << "\n";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1); // ssconvert keeps settings there

    const std::vector<std::string> entries = Entries(count);
    std::printf("entries: %d\n", count);

    const Measure csv = InChild("CSV export", [&] {
        std::string error;
        if (upload::ExportCsvFile(entries, dir / "export.csv", &error))
            return 0;
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    });
    std::printf("csv export seconds: %.3f\ncsv export peak MB: %.1f\n", csv.seconds, csv.peakMb);

    const Measure xls = InChild(".xls export", [&] {
        std::string error;
        const auto result = upload::ExportWorkbookFile(entries, (dir / "export.xls").string(), &error);
        if (result != upload::WorkbookExportResult::Saved)
            std::fprintf(stderr, "%s\n", error.c_str());
        return result == upload::WorkbookExportResult::Saved ? 0 : 1;
    });
    std::printf("xls export seconds: %.3f\nxls export peak MB: %.1f\n", xls.seconds, xls.peakMb);

    const fs::path in = dir / "export.csv";
    const fs::path out = dir / "ssconvert.xls";
    const Measure ss = InChild("ssconvert", [&] {
        ::execlp("ssconvert", "ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", in.c_str(),
                 out.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    if (!fs::exists(out))
        Fail("ssconvert wrote nothing");
    std::printf("ssconvert csv->xls seconds: %.3f\nssconvert csv->xls peak MB: %.1f\n", ss.seconds,
                ss.peakMb);
    std::printf("xls file bytes: %ju (ssconvert: %ju)\n",
                static_cast<uintmax_t>(fs::file_size(dir / "export.xls")),
                static_cast<uintmax_t>(fs::file_size(out)));
    std::printf("memory ratio (ours / ssconvert): %.3f\n", xls.peakMb / ss.peakMb);

    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("ratio: %.3f\n", xls.seconds / ss.seconds);
    return 0;
}
