#include "Cli.h"

#include "AtomicFile.h"
#include "PlcLink.h"
#include "UploadExport.h"
#include "WorkbookExport.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

class UploadProgress final : public IUploadSink {
public:
    explicit UploadProgress(const Console& console) : m_console(console) {}

    void OnUploadBegin(const QueueStatus& status) override { total = status.waiting; }
    void OnUploadEntry(int, int index, const std::string& text) override {
        entries.push_back(text);
        if (m_console.errIsTerminal && (Clock::now() - m_drawn > std::chrono::milliseconds(100) || index == total)) {
            Draw(index);
            m_drawn = Clock::now();
        }
    }
    void OnUploadEnd(const LinkEvent& outcome, int stoppedFlag) override {
        if (m_console.errIsTerminal)
            std::fputc('\n', m_console.err);
        failed = outcome.code == LINK_TRANSFER_FAILED;
        if (failed && outcome.data)
            failure = *static_cast<const TransferFailure*>(outcome.data);
        stopped = stoppedFlag != 0;
    }
    int KeepRunning() override { return StopRequested() ? 0 : 1; }

    int total = 0;
    std::vector<std::string> entries;
    bool failed = false;
    bool stopped = false;
    TransferFailure failure{0, 0};

private:
    void Draw(int index) {
        constexpr int kWidth = 30;
        const int done = total > 0 ? static_cast<int>(static_cast<long long>(index) * kWidth / total) : kWidth;
        std::fprintf(m_console.err, "\r[%s%s] %d/%d (%d%%)", std::string(static_cast<size_t>(done), '#').c_str(),
                     std::string(static_cast<size_t>(kWidth - done), ' ').c_str(), index, total,
                     total > 0 ? static_cast<int>(static_cast<long long>(index) * 100 / total) : 100);
        std::fflush(m_console.err);
    }
    const Console& m_console;
    Clock::time_point m_drawn{};
};

// Entries taken out of the PLC are never dropped: when the chosen file cannot
// take them they go to a CSV file in the temporary folder.
int Rescue(const std::vector<std::string>& entries, const std::string& why, const Console& console) {
    std::fprintf(console.err, "korvane-cli: %s\n", why.c_str());
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto path = std::filesystem::temp_directory_path() /
                      ("korvane-rescue-" + std::string(stamp) + "-" + std::to_string(::getpid()) + ".csv");
    std::string error;
    if (upload::ExportCsvFile(entries, path, &error))
        std::fprintf(console.err, "korvane-cli: the %zu entries taken out of the PLC are in %s\n", entries.size(),
                     path.c_str());
    else
        std::fprintf(console.err, "korvane-cli: the entries could not be rescued either: %s\n", error.c_str());
    return EXIT_WRITE_FAILED;
}

} // namespace

int RunUpload(const Arguments& args, PlcLink& link, const Console& console) {
    const upload::ExportFormat format = upload::ExportFormatOf(args.out);
    if (format == upload::ExportFormat::None ||
        (format == upload::ExportFormat::Workbook && !upload::IsWorkbookName(args.out))) {
        std::fprintf(console.err, "korvane-cli: --out must name a .csv file or an .xls workbook, not \"%s\"\n",
                     args.out.c_str());
        return EXIT_USAGE;
    }
    // A target that cannot be created is found before anything leaves the PLC.
    std::unique_ptr<fileio::AtomicFileWriter> csv;
    if (format == upload::ExportFormat::Csv) {
        csv = std::make_unique<fileio::AtomicFileWriter>(args.out);
        if (!csv->Error().empty()) {
            std::fprintf(console.err, "korvane-cli: %s\n", csv->Error().c_str());
            return EXIT_WRITE_FAILED;
        }
    } else if (std::string refused; !upload::CheckWorkbookTarget(args.out, &refused)) {
        std::fprintf(console.err, "korvane-cli: %s\n", refused.c_str());
        return EXIT_WRITE_FAILED;
    }
    if (const int code = OpenLink(args, link, console); code != EXIT_OK)
        return code;
    if (const int code = CheckOpenQueue(args, link, console, false); code != EXIT_OK) {
        if (code == EXIT_EMPTY)
            std::fprintf(console.err, "korvane-cli: queue %d is empty: nothing written\n", args.queue);
        return code;
    }
    UploadProgress progress(console);
    int started = 0;
    const int result = link.UploadQueue(&started, &progress);
    link.CloseConnection(0);
    if (result != 0 && result != 1) // the queue changed between the two checks
        return CheckOpenQueue(args, link, console, false);

    std::string error;
    bool written = false;
    if (csv) {
        written = upload::WriteCsvExport(progress.entries, *csv) && csv->Commit();
        error = csv->Error();
    } else {
        const auto outcome = upload::ExportWorkbookFile(progress.entries, args.out, &error);
        written = outcome == upload::WorkbookExportResult::Saved;
    }
    if (!written)
        return Rescue(progress.entries, "cannot write " + args.out + ": " + error, console);

    if (progress.failed) {
        std::fprintf(console.err,
                     "korvane-cli: the transfer failed after %d of %d entries (driver error %d); the %zu received "
                     "are in %s\n",
                     progress.failure.entriesRead, progress.total, progress.failure.driverError,
                     progress.entries.size(), args.out.c_str());
        return progress.failure.driverError == -1 ? EXIT_LINK_FAILED : EXIT_TRANSFER_FAILED;
    }
    std::fprintf(console.err, "korvane-cli: %zu %s from queue %d%s written to %s\n", progress.entries.size(),
                 progress.entries.size() == 1 ? "entry" : "entries", args.queue,
                 progress.stopped ? " (stopped early)" : "", args.out.c_str());
    return EXIT_OK;
}

} // namespace cli
