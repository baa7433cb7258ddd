// Exports 65,535 upload entries (twenty ten-character fields each) to CSV, to
// .xls through the export functions (SheetFile, unixODBC and our driver) and
// to .xlsx (libxlsxwriter), and has Gnumeric's ssconvert turn the same rows
// from CSV into an .xls (Excel 97) workbook and openpyxl's write-only mode
// write them as .xlsx. `korvane-cli upload --out x.xlsx` takes the same rows
// from the simulator. Each runs in a process of its own, started by a parent
// that holds no rows, so its peak memory is its own, rows included. Rounds
// alternate; each figure is the median round. Last line: the ratio of our
// .xls time to ssconvert's.
#include "Median.h"
#include "SpawnedSimulator.h"
#include "Subprocess.h"
#include "UploadExport.h"
#include "WorkbookExport.h"
#include "XlsxExport.h"

#include <signal.h>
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
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::SpawnOptions;

constexpr int QUEUE = 3;

struct Measure {
    std::vector<double> seconds;
    std::vector<double> peakMb;
    double Seconds() const { return bench::Median(seconds); }
    double PeakMb() const { return bench::Median(peakMb); }
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_export: could not measure: %s\n", what.c_str());
    std::exit(1);
}

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Waits for `pid` and adds its time from `start` and its peak memory.
void Reap(pid_t pid, Clock::time_point start, const std::string& name, Measure& m) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(name + " failed");
    m.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    m.peakMb.push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
}

// Runs `work` in a child; its exit status 0 means measured.
void InChild(const std::string& name, const std::function<int()>& work, Measure& m) {
    std::fflush(nullptr); // nothing printed so far may be printed again by the child
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        const int rc = work();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    Reap(pid, start, name, m);
}

// Runs a program in a child.
void Run(const std::string& name, const fs::path& program, const std::vector<std::string>& arguments,
         const SpawnOptions& options, Measure& m) {
    const auto start = Clock::now();
    Reap(testsupport::Spawn(program, arguments, options), start, name, m);
}

std::string Entry(int i) {
    std::string entry;
    for (int f = 0; f < 20; ++f) {
        char field[16];
        std::snprintf(field, sizeof field, "%c%09d", 'A' + f, (i * 20 + f) % 1000000000);
        entry += field;
        entry += f == 19 ? "" : ",";
    }
    return entry;
}

std::vector<std::string> Entries(int count) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        entries.push_back(Entry(i));
    return entries;
}

fs::path OurDriver() {
    const fs::path lib = BinDir().parent_path() / "lib" / "libkorvane_xlsodbc.so";
    if (!fs::exists(lib))
        Fail("driver not built: " + lib.string());
    return lib;
}

// openpyxl's write-only mode: every field a text cell, rows streamed to the file.
constexpr const char* kOpenpyxl = R"(import csv, sys
from openpyxl import Workbook
book = Workbook(write_only=True)
sheet = book.create_sheet("DataLogSheet")
sheet.append(["Data%d" % i for i in range(1, 21)])
with open(sys.argv[1], newline="") as f:
    for row in csv.reader(f):
        sheet.append(row)
book.save(sys.argv[2])
)";

void Print(const char* what, const Measure& m) {
    std::printf("%s seconds: %.3f\n%s peak MB: %.1f\n", what, m.Seconds(), what, m.PeakMb());
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int count = quick ? 5000 : 65535;
    const int rounds = quick ? 1 : 3;

    char pattern[] = "/tmp/korvane-bench-export-XXXXXX";
    if (!::mkdtemp(pattern))
        Fail("mkdtemp");
    const fs::path dir = pattern;
    // Our driver, registered for this run only.
    std::ofstream(dir / "odbcinst.ini")
        << "[Korvane Excel Workbook Driver (*.xls)]\nDriver=" << OurDriver().string() << "\n";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1); // ssconvert keeps settings there
    // `--one FILE`: writes FILE (.csv, .xls or .xlsx) from all the rows, in
    // this process alone, for a memory or time profiler to look at.
    if (argc > 2 && std::strcmp(argv[1], "--one") == 0) {
        const fs::path out = argv[2];
        const std::vector<std::string> entries = Entries(65535);
        std::string error;
        const bool ok = out.extension() == ".csv"
                            ? upload::ExportCsvFile(entries, out, &error)
                            : upload::ExportWorkbookFile(entries, out.string(), &error) ==
                                  upload::WorkbookExportResult::Saved;
        if (!ok)
            std::fprintf(stderr, "bench_export: %s\n", error.c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
        return ok ? 0 : 1;
    }
    {
        // The rows as the simulator's queue lines (and, having no quotes or
        // line breaks, the CSV that ssconvert and openpyxl read).
        std::ofstream lines(dir / "entries.csv", std::ios::binary);
        for (int i = 0; i < count; ++i)
            lines << Entry(i) << '\n';
    }
    const fs::path entriesFile = dir / "entries.csv";
    std::printf("entries: %d, %d rounds\n", count, rounds);

    std::map<std::string, Measure> m;
    const auto Export = [&](const std::string& name, const fs::path& out) {
        InChild(
            name,
            [&] {
                const std::vector<std::string> entries = Entries(count);
                std::string error;
                bool ok = false;
                if (name == "csv")
                    ok = upload::ExportCsvFile(entries, out, &error);
                else
                    ok = upload::ExportWorkbookFile(entries, out.string(), &error) ==
                         upload::WorkbookExportResult::Saved;
                if (!ok)
                    std::fprintf(stderr, "%s\n", error.c_str());
                return ok ? 0 : 1;
            },
            m[name]);
    };
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        fs::remove(dir / "export.xls", ec); // each round writes a new workbook, as ssconvert does
        Export("csv", dir / "export.csv");
        Export("xls", dir / "export.xls");
        Run("ssconvert", "/usr/bin/ssconvert",
            {"--export-type=Gnumeric_Excel:excel_biff8", entriesFile.string(),
             (dir / "ssconvert.xls").string()},
            SpawnOptions{dir / "ss.out", dir / "ss.err", {}, {}}, m["ssconvert"]);
        Export("xlsx", dir / "export.xlsx");
        Run("openpyxl", "/usr/bin/python3",
            {"-c", kOpenpyxl, entriesFile.string(), (dir / "openpyxl.xlsx").string()},
            SpawnOptions{dir / "py.out", dir / "py.err", {}, {}}, m["openpyxl"]);

        const fs::path roundDir = dir / ("cli" + std::to_string(round));
        fs::create_directories(roundDir);
        bench::SpawnedSimulator sim(
            roundDir, {"--port", "0", "--lines", std::to_string(QUEUE) + "=" + entriesFile.string()});
        if (sim.Port() == 0)
            Fail("the simulator did not start");
        SpawnOptions options{roundDir / "cli.out", roundDir / "cli.err", {}, {}};
        options.env["XDG_STATE_HOME"] = (roundDir / "state").string();
        options.env["HOME"] = roundDir.string();
        Run("korvane-cli upload", BinDir() / "korvane-cli",
            {"upload", "--address", "127.0.0.1", "--port", std::to_string(sim.Port()), "--queue",
             std::to_string(QUEUE), "--out", (roundDir / "x.xlsx").string()},
            options, m["cli"]);
        if (!fs::exists(roundDir / "x.xlsx"))
            Fail("korvane-cli upload wrote no workbook");
    }

    Print("csv export", m["csv"]);
    Print("xls export", m["xls"]);
    Print("ssconvert csv->xls", m["ssconvert"]);
    std::printf("xls file bytes: %ju (ssconvert: %ju)\n",
                static_cast<uintmax_t>(fs::file_size(dir / "export.xls")),
                static_cast<uintmax_t>(fs::file_size(dir / "ssconvert.xls")));
    std::printf("xls memory ratio (ours / ssconvert): %.3f\n", m["xls"].PeakMb() / m["ssconvert"].PeakMb());
    Print("xlsx export", m["xlsx"]);
    Print("openpyxl write-only csv->xlsx", m["openpyxl"]);
    Print("korvane-cli upload --out x.xlsx", m["cli"]);
    std::printf("xlsx file bytes: %ju (openpyxl: %ju)\n",
                static_cast<uintmax_t>(fs::file_size(dir / "export.xlsx")),
                static_cast<uintmax_t>(fs::file_size(dir / "openpyxl.xlsx")));
    std::printf("xlsx time ratio (ours / openpyxl write-only): %.3f\n",
                m["xlsx"].Seconds() / m["openpyxl"].Seconds());
    std::printf("xlsx memory ratio (ours / openpyxl write-only): %.3f\n",
                m["xlsx"].PeakMb() / m["openpyxl"].PeakMb());

    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("ratio: %.3f\n", m["xls"].Seconds() / m["ssconvert"].Seconds());
    return 0;
}
