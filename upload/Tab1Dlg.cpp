#include "Tab1Dlg.h"

#include "EntryFields.h"
#include "Format.h"
#include "ListControl.h"
#include "PageLink.h"
#include "PageMessages.h"
#include "Presenter.h"
#include "QueueUpload.h"
#include "StringIds.h"
#include "Strings.h"
#include "UploadExport.h"
#include "WaitCursor.h"
#include "WorkbookExport.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr int kColumns = kEntryFieldCount;
constexpr int kColumnWidth = 70;
constexpr auto kWorkerWait = std::chrono::milliseconds(1000);
// The list, the bar and the text repaint at most this often during an upload.
constexpr auto kRepaintInterval = std::chrono::milliseconds(30);
// Rows split ahead for the list; a hint for more is served row by row.
constexpr int kCacheLimit = 1000;

// Local time of a journal's start, as people read it.
std::string LocalTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace

CTab1Dlg::CTab1Dlg(PlcLink& link) : CDialog(IDD), m_link(link) {
    MapCommand(IDC_UPLOAD_START, fw::BN_CLICKED, &CTab1Dlg::OnStartUpload);
    MapCommand(IDC_UPLOAD_CHECK, fw::BN_CLICKED, &CTab1Dlg::OnCheckQueue);
    MapCommand(IDC_UPLOAD_EXPORT, fw::BN_CLICKED, &CTab1Dlg::OnExport);
    MapMessage(UM_UPLOAD_DONE, &CTab1Dlg::OnUploadDone);
    MapMessage(UM_UPLOAD_BEGIN, &CTab1Dlg::OnBeginCall);
    MapMessage(UM_UPLOAD_ENTRIES, &CTab1Dlg::OnEntriesCall);
    MapMessage(UM_UPLOAD_END, &CTab1Dlg::OnEndCall);
    MapNotify(IDC_UPLOAD_LIST, fw::LVN_GETDISPINFO, &CTab1Dlg::OnListGetDispInfo);
    MapNotify(IDC_UPLOAD_LIST, fw::LVN_ODCACHEHINT, &CTab1Dlg::OnListCacheHint);
    MapNotify(IDC_UPLOAD_LIST, fw::LVN_ODFINDITEM, &CTab1Dlg::OnListFindItem);
}

// A worker still running is abandoned: it goes on alone with its own state.
CTab1Dlg::~CTab1Dlg() = default;

void CTab1Dlg::DoDataExchange(fw::CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    fw::DDX_Control(pDX, IDC_UPLOAD_LIST, m_list);
    fw::DDX_Control(pDX, IDC_UPLOAD_PROGRESS, m_progress);
    fw::DDX_Control(pDX, IDC_UPLOAD_PROGRESS_TEXT, m_progressText);
}

fw::BOOL CTab1Dlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SetExtendedStyle(fw::LVS_EX_GRIDLINES | fw::LVS_EX_FULLROWSELECT | fw::LVS_EX_UNDERLINEHOT);
    // The list asks for the texts of the rows it shows: a full queue costs
    // its texts once, in m_entries, and nothing per cell.
    m_list.SetOwnerData(fw::TRUE);
    for (int i = 0; i < kColumns; ++i)
        m_list.InsertColumn(i, fw::Format("Data%d", i + 1), fw::LVCFMT_RIGHT, kColumnWidth);
    m_progress.SetRange(0, 100);
    m_idle = 1;
    return fw::TRUE;
}

void CTab1Dlg::OnDestroy() {
    // A copy: the wait below lets go of the worker's state.
    const std::shared_ptr<fw::WorkerState> state = m_worker.State();
    if (m_idle == 0 && state && state->KeepRunning()) {
        auto* upload = static_cast<UploadState*>(state.get());
        state->RequestStop();
        // Time for the worker to finish the entry it is in (every driver call
        // ends within the link's longest call); one still inside a call is
        // left to end on its own, and stores nothing more.
        m_worker.WaitThenRelease(m_link.LongestCall());
        upload->journal->Close();
    }
    // Entries not exported stay in their journals: the next start offers them.
    m_journals.clear();
    CDialog::OnDestroy();
}

// ---- Buttons ---------------------------------------------------------------

void CTab1Dlg::OnStartUpload() {
    // The new upload replaces the list: its entries are exported or given up first.
    if (!SettleUnexported())
        return;
    WaitForWorker();
    // Every entry is kept in a journal before the PLC removes it, and only one
    // taker at a time takes from a queue.
    std::string error;
    std::shared_ptr<intake::UploadJournal> journal =
        intake::UploadJournal::Begin(intake::OriginOf(m_link), &error);
    if (!journal) {
        SendStatus(fw::Format(fw::LoadString(IDS_NOT_STARTED), error));
        fw::Presenter().MessageBox(fw::Format(fw::LoadString(IDS_JOURNAL_FAILED), error),
                                   fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
        return;
    }
    int opened = 0;
    try {
        opened = OpenLinkForPage(m_link);
    } catch (...) {
        try {
            m_link.CloseConnection(1);
        } catch (...) {
        }
        opened = 0;
    }
    if (!opened) {
        journal->Finish(&error);
        ShowOpenFailure();
        return;
    }
    // The connection stays open; OnUploadDone closes it.
    auto state = std::make_shared<UploadState>(GetSafeHwnd(), m_link.shared_from_this(), journal);
    m_worker.Start<UploadState>(std::move(state), UploadThreadProc);
}

void CTab1Dlg::OnCheckQueue() {
    int opened = 0;
    try {
        opened = OpenLinkForPage(m_link);
    } catch (...) {
        opened = 0;
    }
    if (!opened) {
        ShowOpenFailure();
        return;
    }
    QueueStatus status{-1, -1};
    {
        fw::CWaitCursor wait;
        m_link.CheckQueue(&status, this);
    }
    try {
        m_link.CloseConnection(0);
    } catch (...) {
    }
    CheckAdminRights();
}

void CTab1Dlg::ShowOpenFailure() {
    try {
        m_link.CloseConnection(1);
    } catch (...) {
    }
    SendStatus(fw::Format(fw::LoadString(IDS_NOT_STARTED), fw::LoadString(IDS_STATUS_READ_FAILED)));
    fw::Presenter().MessageBox(fw::LoadString(IDS_CANNOT_OPEN), fw::LoadString(IDS_CAPTION), fw::MB_OK);
}

void CTab1Dlg::OnExport() {
    ExportEntries();
}

bool CTab1Dlg::ExportEntries() {
    if (m_entries.empty()) {
        fw::AfxMessageBox(fw::LoadString(IDS_NOTHING_TO_EXPORT), fw::MB_OK);
        return false;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    fw::SaveFileRequest request;
    request.initialName = upload::DefaultExportName(local);
    request.defaultExtension = "csv";
    request.filter = fw::LoadString(IDS_CSV_FILTER) + fw::LoadString(IDS_WORKBOOK_FILTER);
    request.promptOverwrite = true;
    request.owner = static_cast<fw::CWnd*>(this);
    const auto chosen = fw::Presenter().SaveFile(request);
    if (!chosen)
        return false;
    SendStatus(fw::LoadString(IDS_EXPORT_BEGINS));
    // Noted in the journals first: should Korvane die once the file is written
    // and before the journals go, the entries are not offered again.
    const bool writes = upload::ExportFormatOf(*chosen) != upload::ExportFormat::None;
    for (const auto& journal : m_journals) {
        std::string error;
        if (writes)
            journal->BeginExport(*chosen, &error);
    }
    const auto giveUp = [this] {
        for (const auto& journal : m_journals)
            journal->CancelExport();
    };

    switch (upload::ExportFormatOf(*chosen)) {
    case upload::ExportFormat::Workbook:
        if (!ExportWorkbook(*chosen)) {
            giveUp();
            return false;
        }
        break;
    case upload::ExportFormat::Csv: {
        std::string error;
        bool written = false;
        {
            fw::CWaitCursor wait;
            written = upload::ExportCsvFile(m_entries, *chosen, &error);
        }
        if (!written) {
            giveUp();
            // The old file, if any, is untouched; saying "finished" would be false.
            fw::Presenter().MessageBox(fw::Format(fw::LoadString(IDS_EXPORT_FAILED), error),
                                       fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
            return false;
        }
        break;
    }
    case upload::ExportFormat::None:
        SendStatus(fw::LoadString(IDS_EXPORT_ENDS));
        return false; // nothing is written for other names, and nothing is given up
    }
    FinishJournals();
    SendStatus(fw::LoadString(IDS_EXPORT_ENDS));
    return true;
}

bool CTab1Dlg::ExportWorkbook(const std::string& path) {
    std::string error;
    upload::WorkbookExportResult result;
    {
        fw::CWaitCursor wait;
        result = upload::ExportWorkbookFile(m_entries, path, &error);
    }
    switch (result) {
    case upload::WorkbookExportResult::Saved:
        return true;
    case upload::WorkbookExportResult::NotAWorkbookName:
        // Such a name would otherwise become a text file named like a workbook.
        fw::Presenter().MessageBox(fw::LoadString(IDS_NOT_A_WORKBOOK_NAME), fw::LoadString(IDS_CAPTION),
                                   fw::MB_OK | fw::MB_ICONWARNING);
        return false;
    case upload::WorkbookExportResult::TargetRefused:
    case upload::WorkbookExportResult::DatabaseError:
    case upload::WorkbookExportResult::SaveFailed:
        break;
    }
    // No Excel driver, a workbook the driver refuses, or a save it refused:
    // the driver's own words, and no "finished" in the status line.
    fw::Presenter().MessageBox(fw::Format(fw::LoadString(IDS_EXPORT_FAILED), "\"" + path + "\": " + error),
                               fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
    return false;
}

// ---- Entries not exported --------------------------------------------------

bool CTab1Dlg::SettleUnexported() {
    // A journal without entries in the list (a worker given up on) is left
    // on disk and offered at the next start.
    if (m_journals.empty() || m_entries.empty() || m_idle == 0)
        return true;
    fw::ChoiceRequest request;
    request.text = fw::Format(fw::LoadString(IDS_NOT_EXPORTED), static_cast<int>(m_entries.size()));
    request.caption = fw::LoadString(IDS_CAPTION);
    request.yes = fw::LoadString(IDS_EXPORT_CHOICE);
    request.no = fw::LoadString(IDS_DISCARD_CHOICE);
    request.cancel = fw::LoadString(IDS_CANCEL_CHOICE);
    request.icon = fw::MB_ICONWARNING;
    request.owner = static_cast<fw::CWnd*>(this);
    switch (fw::Presenter().AskChoice(request)) {
    case fw::IDYES:
        return ExportEntries(); // a failed or cancelled export keeps everything
    case fw::IDNO:
        FinishJournals();
        return true;
    default:
        return false;
    }
}

void CTab1Dlg::OfferWaitingUploads() {
    if (m_idle == 0 || !m_journals.empty())
        return;
    const std::vector<intake::WaitingUpload> waiting = intake::WaitingUploads();
    if (waiting.empty())
        return;
    std::string lines;
    for (const auto& upload : waiting) {
        const intake::JournalHead& head = upload.contents.head;
        lines +=
            fw::Format(fw::LoadString(IDS_WAITING_UPLOAD), static_cast<int>(upload.contents.entries.size()),
                       head.origin.plc, head.origin.queue, LocalTime(head.createdMs)) +
            "\n";
    }
    fw::ChoiceRequest request;
    request.text = fw::Format(fw::LoadString(IDS_WAITING_UPLOADS), lines);
    request.caption = fw::LoadString(IDS_CAPTION);
    request.yes = fw::LoadString(IDS_PUT_BACK_CHOICE);
    request.no = fw::LoadString(IDS_DISCARD_CHOICE);
    request.cancel = fw::LoadString(IDS_LATER_CHOICE);
    request.owner = static_cast<fw::CWnd*>(this);
    const int answer = fw::Presenter().AskChoice(request);
    if (answer != fw::IDYES && answer != fw::IDNO)
        return; // they stay where they are, and are offered at the next start

    std::string failures;
    std::vector<std::shared_ptr<intake::UploadJournal>> resumed;
    for (const auto& upload : waiting) {
        std::string error;
        // Taken over, so no other Korvane offers them while they are in this list.
        std::shared_ptr<intake::UploadJournal> journal = intake::UploadJournal::Resume(upload.path, &error);
        if (journal && answer == fw::IDNO && !journal->Finish(&error))
            journal.reset();
        if (!journal)
            failures += upload.path.string() + ": " + error + "\n";
        else if (answer == fw::IDYES)
            resumed.push_back(std::move(journal));
    }
    if (!resumed.empty()) {
        // Oldest upload first, each in the order its entries were taken.
        m_entries.clear();
        for (const auto& journal : resumed) {
            for (const intake::TakenEntry& entry : journal->Resumed())
                m_entries.push_back(entry.text);
        }
        m_journals = std::move(resumed);
        m_cache.clear();
        m_lastRow = -1;
        m_shownRows = static_cast<int>(m_entries.size());
        m_list.SetItemCount(m_shownRows);
        SendStatus(fw::Format(fw::LoadString(IDS_PUT_BACK), m_shownRows));
    }
    if (!failures.empty())
        fw::Presenter().MessageBox(fw::Format(fw::LoadString(IDS_NOT_PUT_BACK), failures),
                                   fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
}

// ---- The worker's reports --------------------------------------------------

fw::LRESULT CTab1Dlg::OnUploadDone(fw::WPARAM wParam, fw::LPARAM lParam) {
    // Only the DONE of the worker the page holds, once: a late one of an
    // earlier worker would close the link under the running upload.
    auto* state = static_cast<UploadState*>(m_worker.State().get());
    if (!state || !state->doneSent.exchange(false))
        return 0;
    try {
        m_link.CloseConnection(0);
    } catch (...) {
    }
    WaitForWorker();
    if (lParam != 0)
        return 1; // OnUploadEnd has reported the outcome
    SendStatus(GetResultText(static_cast<int>(wParam)));
    return 1;
}

UploadState* CTab1Dlg::Worker(fw::LPARAM sender) const {
    auto* state = static_cast<UploadState*>(m_worker.State().get());
    return state && state->Sender() == sender ? state : nullptr;
}

fw::LRESULT CTab1Dlg::OnBeginCall(fw::WPARAM wParam, fw::LPARAM lParam) {
    if (!Worker(lParam))
        return 0; // a worker the page gave up on
    OnUploadBegin(*reinterpret_cast<const QueueStatus*>(wParam));
    return 1;
}

fw::LRESULT CTab1Dlg::OnEntriesCall(fw::WPARAM, fw::LPARAM lParam) {
    if (!Worker(lParam))
        return 0;
    TakeWorkerEntries();
    return 1;
}

fw::LRESULT CTab1Dlg::OnEndCall(fw::WPARAM wParam, fw::LPARAM lParam) {
    if (!Worker(lParam))
        return 0;
    TakeWorkerEntries(); // every entry is in before the end is shown
    const auto& call = *reinterpret_cast<const UploadEndCall*>(wParam);
    OnUploadEnd(*call.outcome, call.stopped);
    return 1;
}

void CTab1Dlg::TakeWorkerEntries() {
    auto* state = static_cast<UploadState*>(m_worker.State().get());
    if (!state)
        return;
    for (UploadEntry& entry : state->TakeEntries())
        AddEntry(entry.total, entry.index, std::move(entry.text));
}

void CTab1Dlg::OnUploadBegin(const QueueStatus& status) {
    m_idle = 0;
    SendStatus(fw::Format(fw::LoadString(IDS_UPLOAD_BEGINS), status.waiting, status.queueInfo));
    m_progress.SetPos(0);
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_journals.clear();
    if (auto* state = static_cast<UploadState*>(m_worker.State().get()))
        m_journals.push_back(state->journal);
    m_entries.reserve(static_cast<std::size_t>(std::max(status.waiting, 0)));
    m_cache.clear();
    m_lastRow = -1;
    m_shownRows = 0;
    m_progressIndex = 0;
    m_progressTotal = 0;
    m_list.DeleteAllItems();
    m_lastRepaint = std::chrono::steady_clock::now();
    SendLinkControls(false);
    EnableActionButtons(fw::FALSE);
}

void CTab1Dlg::OnUploadEntry(int total, int index, const std::string& text) {
    AddEntry(total, index, text);
}

void CTab1Dlg::AddEntry(int total, int index, std::string text) {
    m_progressIndex = index;
    m_progressTotal = total;
    m_entries.push_back(std::move(text));
    // Every entry lands in m_entries at once; the controls catch up at most
    // every 30 ms so that a fast PLC does not spend the UI thread on repaints.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastRepaint >= kRepaintInterval || index >= total) {
        m_lastRepaint = now;
        ShowProgress();
    }
}

void CTab1Dlg::ShowProgress() {
    if (m_progressTotal > 0) {
        // Truncated: the 29th of 100 entries is 28 %.
        const int percent = static_cast<int>(static_cast<double>(m_progressIndex) / m_progressTotal * 100.0);
        m_progressText.SetWindowText(fw::Format("%d/%d (%d%%)", m_progressIndex, m_progressTotal, percent));
        m_progress.SetPos(percent);
    }
    const int rows = static_cast<int>(m_entries.size());
    if (rows != m_shownRows) {
        m_shownRows = rows;
        m_list.SetItemCount(rows);
    }
}

void CTab1Dlg::OnUploadEnd(const LinkEvent& outcome, int) {
    ShowProgress(); // the last entry's state, exactly
    std::string text;
    if (outcome.code == LINK_OK) {
        text = fw::LoadString(IDS_UPLOAD_FINISHED);
    } else if (outcome.code == LINK_TRANSFER_FAILED) {
        const auto* failure = static_cast<const TransferFailure*>(outcome.data);
        text = fw::Format(fw::LoadString(IDS_UPLOAD_FAILED), outcome.text, failure ? failure->entriesRead : 0,
                          failure ? failure->driverError : 0);
    } else if (outcome.code == intake::LINK_QUEUE_SHORT) {
        text = fw::Format(fw::LoadString(IDS_QUEUE_SHORT), static_cast<int>(m_entries.size()));
    } else if (outcome.code == intake::LINK_STORE_FAILED) {
        const auto* failure = static_cast<const TransferFailure*>(outcome.data);
        text = fw::Format(fw::LoadString(IDS_STORE_FAILED), outcome.text, failure ? failure->entriesRead : 0);
        fw::Presenter().MessageBox(text, fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
    }
    // An upload that took nothing leaves no journal behind.
    std::erase_if(m_journals, [](const std::shared_ptr<intake::UploadJournal>& journal) {
        std::string error;
        return journal->Count() == 0 && journal->Finish(&error);
    });
    CheckAdminRights();
    SendStatus(text);
    m_idle = 1;
    SendLinkControls(true);
    EnableActionButtons(fw::TRUE);
}

void CTab1Dlg::OnLinkEvent(const LinkEvent& event) {
    std::string text;
    switch (event.code) {
    case LINK_OK: {
        const auto& status = *static_cast<const QueueStatus*>(event.data);
        text = fw::Format(fw::LoadString(IDS_QUEUE_CHECKED), status.waiting, status.queueInfo);
        break;
    }
    case LINK_QUEUE_UNSUPPORTED:
        text = fw::LoadString(IDS_QUEUE_UNSUPPORTED);
        break;
    case LINK_QUEUE_EMPTY:
        text = fw::LoadString(IDS_QUEUE_EMPTY);
        break;
    default:
        break;
    }
    SendStatus(text);
}

// ---- Helpers ---------------------------------------------------------------

void CTab1Dlg::FinishJournals() {
    for (const auto& journal : m_journals) {
        std::string error;
        journal->Finish(&error); // one left behind is offered again: never a loss
    }
    m_journals.clear();
}

void CTab1Dlg::EnableActionButtons(fw::BOOL enable) {
    for (int id : {IDC_UPLOAD_EXPORT, IDC_UPLOAD_CHECK, IDC_UPLOAD_START})
        if (fw::CWnd* button = GetDlgItem(id))
            button->EnableWindow(enable);
}

void CTab1Dlg::WaitForWorker() {
    const std::shared_ptr<fw::WorkerState> state = m_worker.State();
    // One that has not ended goes on alone, and stores nothing more: an entry
    // it reads stays in the PLC.
    if (!m_worker.WaitThenRelease(kWorkerWait) && state)
        static_cast<UploadState*>(state.get())->journal->Close();
}

// The main dialog is the page's grandparent: page, tab control, main dialog.
fw::HWND CTab1Dlg::MainDialog() const {
    fw::CWnd* tab = GetParent();
    fw::CWnd* main = tab ? tab->GetParent() : nullptr;
    return main ? main->GetSafeHwnd() : fw::HWND();
}

void CTab1Dlg::SendStatus(const std::string& text) {
    ::ShowStatus(MainDialog(), text);
}

void CTab1Dlg::SendLinkControls(bool enable) {
    ::SetLinkControls(MainDialog(), enable);
}

// ---- The list's texts ------------------------------------------------------

const std::vector<std::string>& CTab1Dlg::RowFields(int row) {
    if (row >= m_cacheFrom && row - m_cacheFrom < static_cast<int>(m_cache.size()))
        return m_cache[static_cast<std::size_t>(row - m_cacheFrom)];
    if (row != m_lastRow) {
        m_lastFields.clear();
        SplitEntryFields(m_entries[static_cast<std::size_t>(row)], kColumns, &m_lastFields);
        m_lastRow = row;
    }
    return m_lastFields;
}

void CTab1Dlg::OnListGetDispInfo(fw::NMHDR* header, fw::LRESULT* result) {
    auto* info = reinterpret_cast<fw::NMLVDISPINFO*>(header);
    *result = 0;
    const int row = info->item.iItem;
    const int column = info->item.iSubItem;
    if (!info->item.pszText || info->item.cchTextMax <= 0)
        return;
    info->item.pszText[0] = '\0';
    if (row < 0 || row >= static_cast<int>(m_entries.size()) || column < 0 || column >= kColumns)
        return;
    const std::string& text = RowFields(row)[static_cast<std::size_t>(column)];
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(info->item.cchTextMax - 1));
    std::memcpy(info->item.pszText, text.data(), n);
    info->item.pszText[n] = '\0';
}

void CTab1Dlg::OnListCacheHint(fw::NMHDR* header, fw::LRESULT* result) {
    const auto* hint = reinterpret_cast<const fw::NMLVCACHEHINT*>(header);
    *result = 0;
    const int from = std::max(hint->iFrom, 0);
    const int to = std::min(hint->iTo, static_cast<int>(m_entries.size()) - 1);
    m_cache.clear();
    m_cacheFrom = from;
    if (to < from || to - from >= kCacheLimit)
        return;
    m_cache.resize(static_cast<std::size_t>(to - from + 1));
    for (int row = from; row <= to; ++row)
        SplitEntryFields(m_entries[static_cast<std::size_t>(row)], kColumns,
                         &m_cache[static_cast<std::size_t>(row - from)]);
}

// Typing in the list jumps to the next row whose first field starts with the
// typed text, by the rule every list follows.
void CTab1Dlg::OnListFindItem(fw::NMHDR* header, fw::LRESULT* result) {
    *result = fw::FindRowByPrefix(*reinterpret_cast<const fw::NMLVFINDITEM*>(header),
                                  static_cast<int>(m_entries.size()),
                                  [&](int row) -> std::string_view { return RowFields(row)[0]; });
}
