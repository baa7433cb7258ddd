#include "Commands.h"

#include "AtomicFile.h"
#include "FileCalls.h"
#include "PlcLink.h"
#include "QueueUpload.h"
#include "StateFolder.h"
#include "UploadExport.h"
#include "UploadJournal.h"
#include "WorkbookExport.h"

#include <chrono>
#include <memory>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

class UploadProgress final : public IUploadSink {
public:
    explicit UploadProgress(const Console& console) : m_console(console) {}

    void OnUploadBegin(const QueueStatus& status) override { total = status.waiting; }
    void OnUploadEntry(int, int index, const std::string& text) override {
        entries.push_back(text);
        if (m_console.errIsTerminal &&
            (Clock::now() - m_drawn > std::chrono::milliseconds(100) || index == total)) {
            Draw(index);
            m_drawn = Clock::now();
        }
    }
    void OnUploadEnd(const LinkEvent& outcome, int stoppedFlag) override {
        if (m_console.errIsTerminal)
            std::fputc('\n', m_console.err);
        failed = outcome.code == LINK_TRANSFER_FAILED;
        storeFailed = outcome.code == intake::LINK_STORE_FAILED;
        short_ = outcome.code == intake::LINK_QUEUE_SHORT;
        if (storeFailed)
            storeError = outcome.text;
        if (failed && outcome.data)
            failure = *static_cast<const TransferFailure*>(outcome.data);
        stopped = stoppedFlag != 0;
    }
    int KeepRunning() override { return StopRequested() ? 0 : 1; }

    int total = 0;
    std::vector<std::string> entries;
    bool failed = false;
    bool storeFailed = false;
    bool short_ = false;
    std::string storeError;
    bool stopped = false;
    TransferFailure failure{0, 0};

private:
    void Draw(int index) {
        constexpr int kWidth = 30;
        const int done =
            total > 0 ? static_cast<int>(static_cast<long long>(index) * kWidth / total) : kWidth;
        std::fprintf(m_console.err, "\r[%s%s] %d/%d (%d%%)",
                     std::string(static_cast<size_t>(done), '#').c_str(),
                     std::string(static_cast<size_t>(kWidth - done), ' ').c_str(), index, total,
                     total > 0 ? static_cast<int>(static_cast<long long>(index) * 100 / total) : 100);
        std::fflush(m_console.err);
    }
    const Console& m_console;
    Clock::time_point m_drawn{};
};

// Writes `entries` to `out` as the export does. False with `error`.
bool WriteEntries(const std::vector<std::string>& entries, const std::string& out,
                  fileio::AtomicFileWriter* csv, std::string* error) {
    if (upload::ExportFormatOf(out) == upload::ExportFormat::Csv) {
        std::unique_ptr<fileio::AtomicFileWriter> own;
        if (!csv) {
            own = std::make_unique<fileio::AtomicFileWriter>(fileio::PathFromUtf8(out));
            csv = own.get();
        }
        const bool written = csv->Error().empty() && upload::WriteCsvExport(entries, *csv) && csv->Commit();
        *error = csv->Error();
        return written;
    }
    return upload::ExportWorkbookFile(entries, out, error) == upload::WorkbookExportResult::Saved;
}

} // namespace

bool IsExportName(const std::string& out) {
    const upload::ExportFormat format = upload::ExportFormatOf(out);
    return format == upload::ExportFormat::Csv ||
           (format == upload::ExportFormat::Workbook && upload::IsWorkbookName(out));
}

int RunUpload(const Arguments& args, PlcLink& link, const Console& console) {
    if (!IsExportName(args.out)) {
        std::fprintf(console.err,
                     "korvane-cli: --out must name a .csv file or an .xls or .xlsx workbook, not \"%s\"\n",
                     args.out.c_str());
        return EXIT_USAGE;
    }
    // A target that cannot be created is found before anything leaves the PLC.
    std::unique_ptr<fileio::AtomicFileWriter> csv;
    if (upload::ExportFormatOf(args.out) == upload::ExportFormat::Csv) {
        csv = std::make_unique<fileio::AtomicFileWriter>(fileio::PathFromUtf8(args.out));
        if (!csv->Error().empty()) {
            std::fprintf(console.err, "korvane-cli: %s\n", csv->Error().c_str());
            return EXIT_WRITE_FAILED;
        }
    } else if (std::string refused; !upload::CheckWorkbookTarget(args.out, &refused)) {
        std::fprintf(console.err, "korvane-cli: %s\n", refused.c_str());
        return EXIT_WRITE_FAILED;
    }
    SayWaitingUploads(console);
    if (const int code = OpenLink(args, link, console); code != EXIT_OK)
        return code;
    if (const int code = CheckOpenQueue(args, link, console, false); code != EXIT_OK) {
        if (code == EXIT_EMPTY)
            std::fprintf(console.err, "korvane-cli: queue %d is empty: nothing written\n", args.queue);
        return code;
    }
    // Every entry is in the journal before the PLC removes it, and only one
    // taker at a time takes from the queue.
    std::string error;
    std::shared_ptr<intake::UploadJournal> journal =
        intake::UploadJournal::Begin(intake::OriginOf(link), &error);
    if (!journal) {
        std::fprintf(console.err, "korvane-cli: the entries cannot be kept safe, so none is taken: %s\n",
                     error.c_str());
        return EXIT_WRITE_FAILED;
    }
    SayUncheckedMarks(console, journal->Head().origin);
    UploadProgress progress(console);
    int started = 0;
    intake::EntryTaker taker(link, journal->Head().origin, *journal, false);
    const int result = intake::UploadQueue(link, taker, &started, &progress);
    // The queue's lock stays through the finish (mark kept, journal removed).
    link.CloseConnection(0);
    if (!started) {
        journal->Finish(&error);
        // The queue changed between the two checks; the link is closed now.
        switch (result) {
        case 3:
            std::fprintf(console.err, "korvane-cli: queue %d is empty: nothing written\n", args.queue);
            return EXIT_EMPTY;
        case 2:
            std::fprintf(console.err, "korvane-cli: the PLC does not support queue %d\n", args.queue);
            return EXIT_UNSUPPORTED;
        default:
            std::fprintf(console.err, "korvane-cli: the PLC refused the status read of queue %d\n",
                         args.queue);
            return EXIT_STATUS_FAILED;
        }
    }

    bool written = true;
    if (!progress.entries.empty()) {
        written = journal->BeginExport(args.out, &error) &&
                  WriteEntries(progress.entries, args.out, csv.get(), &error);
        if (!written)
            journal->CancelExport();
    } else if (csv) {
        csv.reset(); // nothing received: an existing file stays as it was
    }
    if (!written) {
        std::fprintf(
            console.err,
            "korvane-cli: cannot write %s: %s\nkorvane-cli: the %zu entries taken out of the PLC are kept "
            "in %s; `korvane-cli recover --out FILE` writes them\n",
            args.out.c_str(), error.c_str(), progress.entries.size(),
            fileio::Utf8Of(journal->Path()).c_str());
        journal->Close();
        return EXIT_WRITE_FAILED;
    }
    if (!journal->Finish(&error))
        std::fprintf(console.err, "korvane-cli: the journal %s could not be cleared: %s\n",
                     fileio::Utf8Of(journal->Path()).c_str(), error.c_str());

    if (progress.storeFailed) {
        std::fprintf(
            console.err,
            "korvane-cli: an entry could not be kept safe (%s); it and the rest stay in the PLC; the %zu "
            "received are in %s\n",
            progress.storeError.c_str(), progress.entries.size(), args.out.c_str());
        return EXIT_WRITE_FAILED;
    }
    if (progress.failed) {
        std::fprintf(
            console.err,
            "korvane-cli: the transfer failed after %d of %d entries (driver error %d); the %zu received "
            "are in %s\n",
            progress.failure.entriesRead, progress.total, progress.failure.driverError,
            progress.entries.size(), args.out.c_str());
        // Entries received and written make it a partial transfer, whatever
        // ended it; a link lost before any entry is a connection that broke.
        return progress.entries.empty() && progress.failure.driverError == -1 ? EXIT_LINK_FAILED
                                                                              : EXIT_TRANSFER_FAILED;
    }
    if (progress.entries.empty()) {
        std::fprintf(console.err, "korvane-cli: nothing was received from queue %d: nothing written\n",
                     args.queue);
        return progress.stopped ? EXIT_OK : EXIT_EMPTY;
    }
    std::fprintf(console.err, "korvane-cli: %zu %s from queue %d%s%s written to %s\n",
                 progress.entries.size(), progress.entries.size() == 1 ? "entry" : "entries", args.queue,
                 progress.stopped ? " (stopped early)" : "",
                 progress.short_ ? " (the queue held fewer than it announced)" : "", args.out.c_str());
    return EXIT_OK;
}

namespace {

// Says what could not be read of a damaged journal that was set aside (or
// could not be); true when it was damaged.
bool SayDamaged(const intake::UploadJournal& journal, const Console& console) {
    const intake::JournalContents& opened = journal.Opened();
    if (opened.Whole())
        return false;
    std::fprintf(
        console.err, "korvane-cli: %s is damaged: %s; its %zu whole entries were taken; it is kept as %s\n",
        fileio::Utf8Of(journal.Path()).c_str(),
        DamageText(opened.unreadable, opened.unreadableBytes, opened.missingEntries, opened.missingCounted)
            .c_str(),
        opened.entries.size(),
        fileio::Utf8Of(journal.SetAsidePath().empty() ? journal.Path() : journal.SetAsidePath()).c_str());
    return true;
}

} // namespace

int RunRecover(const Arguments& args, const Console& console) {
    if (!IsExportName(args.out)) {
        std::fprintf(console.err,
                     "korvane-cli: --out must name a .csv file or an .xls or .xlsx workbook, not \"%s\"\n",
                     args.out.c_str());
        return EXIT_USAGE;
    }
    std::vector<std::unique_ptr<intake::UploadJournal>> journals;
    std::vector<std::string> entries;
    std::vector<intake::HeadlessJournal> headless;
    const auto waiting = intake::WaitingUploads(&headless);
    bool unread = SayHeadlessJournals(console, headless);
    for (const auto& upload : waiting) {
        std::string error;
        auto journal = intake::UploadJournal::Resume(upload.path, &error);
        if (!journal) {
            std::fprintf(console.err, "korvane-cli: %s left alone: %s\n", fileio::Utf8Of(upload.path).c_str(),
                         error.c_str());
            continue;
        }
        for (const auto& entry : journal->Resumed())
            entries.push_back(entry.text);
        journals.push_back(std::move(journal));
    }
    // Finishes the journals: removed, or set aside when damaged (said).
    const auto finish = [&] {
        for (const auto& journal : journals) {
            std::string error;
            if (!journal->Finish(&error))
                std::fprintf(console.err, "korvane-cli: the journal %s could not be cleared: %s\n",
                             fileio::Utf8Of(journal->Path()).c_str(), error.c_str());
            unread = SayDamaged(*journal, console) || unread;
        }
    };
    if (entries.empty()) {
        finish(); // damaged journals without one whole entry
        std::fprintf(console.err, "korvane-cli: no entries of interrupted uploads wait: nothing written\n");
        return unread ? EXIT_FAILED : EXIT_OK;
    }
    std::string error;
    bool noted = true;
    for (const auto& journal : journals)
        noted = noted && journal->BeginExport(args.out, &error);
    if (!noted || !WriteEntries(entries, args.out, nullptr, &error)) {
        for (const auto& journal : journals)
            journal->CancelExport();
        std::fprintf(console.err, "korvane-cli: cannot write %s: %s; the entries stay in %s\n",
                     args.out.c_str(), error.c_str(), fileio::Utf8Of(intake::StateFolder()).c_str());
        return EXIT_WRITE_FAILED;
    }
    finish();
    std::fprintf(console.err, "korvane-cli: %zu %s of %zu interrupted %s written to %s\n", entries.size(),
                 entries.size() == 1 ? "entry" : "entries", journals.size(),
                 journals.size() == 1 ? "upload" : "uploads", args.out.c_str());
    return unread ? EXIT_FAILED : EXIT_OK;
}

} // namespace cli
