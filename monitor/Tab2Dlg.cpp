#include "Tab2Dlg.h"

#include "Format.h"
#include "ListControl.h"
#include "PageLink.h"
#include "PageMessages.h"
#include "PlcLink.h"
#include "PostedMonitorEvents.h"
#include "Presenter.h"
#include "RatePlot.h"
#include "StringIds.h"
#include "Strings.h"

#include <QApplication>
#include <QEventLoop>
#include <QString>
#include <QStyle>

#include <algorithm>
#include <cstring>

using monitor::MonitorTiming;

namespace {

constexpr int LINE_LIMIT_MIN = 10;
constexpr int LINE_LIMIT_MAX = 10000;

std::string LocalTimeText(std::time_t time, const char* format) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The most a stop waits for the reader, as every other bounded wait of the
// window; a reader still inside a driver call then is let go.
constexpr std::chrono::milliseconds STOP_WAIT{1000};

} // namespace

CTab2Dlg::CTab2Dlg(PlcLink& link, MonitorTiming timing)
    : CDialog(IDD),
      m_core(link,
             [&] {
                 if (timing.stopWait.count() == 0)
                     timing.stopWait = STOP_WAIT;
                 // While a stop waits for the reader, the window goes on painting and
                 // handling its timers and messages; what the user does waits.
                 if (!timing.whileWaiting)
                     timing.whileWaiting = [this] {
                         if (!m_bDestroying)
                             QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                     };
                 return std::move(timing);
             }()),
      m_link(link) {
    m_core.SetCommitHandler([this] { OnCommit(); });
    // The log's writes and syncs go to a thread of their own: the UI thread
    // only hands entries to the list and the plot.
    m_core.SetBackgroundLog(true);
    MapCommand(IDC_MONITOR_START, fw::BN_CLICKED, &CTab2Dlg::OnStartMonitor);
    MapCommand(IDC_MONITOR_STOP, fw::BN_CLICKED, &CTab2Dlg::OnStopMonitor);
    MapMessage(UM_READER_FAILED, &CTab2Dlg::OnReaderFailed);
    MapMessage(UM_ENTRY_ARRIVED, &CTab2Dlg::OnEntryArrived);
    MapMessage(UM_LINK_REOPENED, &CTab2Dlg::OnLinkReopened);
    MapMessage(UM_READER_ENDED, &CTab2Dlg::OnReaderEnded);
    MapNotify(IDC_MONITOR_LIST, fw::LVN_GETDISPINFO, &CTab2Dlg::OnListGetDispInfo);
    MapNotify(IDC_MONITOR_LIST, fw::LVN_ODFINDITEM, &CTab2Dlg::OnListFindItem);
    MapNotify(IDC_MONITOR_LIST, fw::LVN_ODCACHEHINT, &CTab2Dlg::OnListCacheHint);
    MapCommand(IDC_LINE_LIMIT, fw::EN_CHANGE, &CTab2Dlg::OnChangeLineLimit);
    MapCommand(IDC_LINE_LIMIT, fw::EN_KILLFOCUS, &CTab2Dlg::OnLineLimitDone);
}

CTab2Dlg::~CTab2Dlg() {
    // Without a window OnDestroy never ran: the core still stops its reader.
    m_core.SetCommitHandler(nullptr);
    // The page's widget outlives this object until the event loop deletes it;
    // the plot, which reads this page's count, goes now.
    delete m_ratePlot.data();
}

void CTab2Dlg::DoDataExchange(fw::CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    fw::DDX_Control(pDX, IDC_MONITOR_START, m_btnStart);
    fw::DDX_Control(pDX, IDC_MONITOR_STOP, m_btnStop);
    fw::DDX_Control(pDX, IDC_LINE_LIMIT, m_edLineLimit);
    fw::DDX_Control(pDX, IDC_LINE_LIMIT_LABEL, m_stLineLimit);
    fw::DDX_Control(pDX, IDC_BATCH_LABEL, m_stBatch);
    fw::DDX_Control(pDX, IDC_MONITOR_LIST, m_list);
    fw::DDX_Control(pDX, IDC_BATCH, m_cbBatch);
}

fw::BOOL CTab2Dlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int size = 10; size <= 100; size += 10)
        m_cbBatch.AddString(fw::Format("%d", size));
    m_cbBatch.SetCurSel(4);
    m_core.m_nBatchSize = 50;

    m_stBatch.SetWindowText(fw::LoadString(IDS_BATCH));
    m_btnStart.EnableWindow(fw::TRUE);
    m_btnStop.EnableWindow(fw::FALSE);
    m_stLineLimit.SetWindowText(fw::LoadString(IDS_LINE_LIMIT));
    m_edLineLimit.EnableWindow(fw::TRUE);

    m_bStopped = 1;
    m_core.m_nLineLimit = 1000;
    m_edLineLimit.SetWindowText("1000");

    // One column as wide as the list less a vertical scroll bar and a margin.
    fw::CRect rect;
    m_list.GetWindowRect(&rect);
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_list.InsertColumn(0, "", fw::LVCFMT_LEFT, rect.Width() - scrollBar - 4);

    m_ratePlot = new RatePlot(GetWidget(), [this] { return m_core.m_nReceived; });
    m_ratePlot->ShareRoomWith(m_list.GetWidget());

    m_core.SetEvents(std::make_shared<PostedMonitorEvents>(GetSafeHwnd()));
    return fw::TRUE;
}

// ---- forwarding to the core ------------------------------------------------

void CTab2Dlg::StartReader() {
    m_core.StartReader();
}

void CTab2Dlg::StopReader() {
    m_core.StopReader();
}

void CTab2Dlg::FlushEntries(int bFinal) {
    m_core.FlushEntries(bFinal);
    // Entries that reach no log must not go on being taken from the PLC.
    if (m_core.Failed() && m_bStopped == 0)
        OnStopMonitor();
}

bool CTab2Dlg::OpenLog(const std::string& path) {
    return m_core.OpenLog(path);
}

// ---- helpers ---------------------------------------------------------------

int CTab2Dlg::ChooseLogPath(std::string* path) {
    fw::SaveFileRequest request;
    request.initialName = LocalTimeText(m_clock(), "%Y-%m-%d %H-%M-%S");
    request.defaultExtension = "csv";
    request.filter = fw::LoadString(IDS_CSV_FILTER);
    request.promptOverwrite = true;
    request.owner = this;
    const std::optional<std::string> chosen = fw::Presenter().SaveFile(request);
    if (!chosen)
        return 0;
    *path = *chosen;
    return 1;
}

std::string CTab2Dlg::BuildStatusText(int bStopped, int bUpdateTime) {
    const std::string format = fw::LoadString(bStopped ? IDS_STATUS_STOPPED : IDS_STATUS_MONITORING);
    if (bUpdateTime)
        m_timeStatus = m_clock();
    return fw::Format(format, LocalTimeText(m_timeStatus, "%Y/%m/%d %H:%M:%S"), m_core.m_nReceived,
                      m_nReconnects);
}

fw::CWnd* CTab2Dlg::MainDialog() const {
    fw::CWnd* tab = GetParent();
    return tab ? tab->GetParent() : nullptr;
}

void CTab2Dlg::ShowStatus(const std::string& text) {
    if (fw::CWnd* main = MainDialog())
        ::ShowStatus(main->GetSafeHwnd(), text);
}

int CTab2Dlg::TryOpenConnection() {
    try {
        return OpenLinkForPage(m_link);
    } catch (...) {
        return 0;
    }
}

void CTab2Dlg::TryCloseConnection(int force) {
    try {
        m_link.CloseConnection(force);
    } catch (...) {
    }
}

void CTab2Dlg::ArmRetryTimer() {
    m_nRetryTicks = 0;
    KillTimer(RETRY_TIMER_ID);
    SetTimer(RETRY_TIMER_ID, RETRY_TIMER_MS);
}

void CTab2Dlg::OnCommit() {
    if (!m_list.GetSafeHwnd())
        return;
    const int rows = static_cast<int>(m_core.Lines().size());
    m_list.SetItemCount(rows);
    // The list the user works in does not jump.
    if (rows > 0 && fw::CWnd::GetFocus() != &m_list)
        m_list.EnsureVisible(rows - 1, fw::TRUE);
    ShowStatus(BuildStatusText(m_bStopped, 0));
}

// ---- handlers --------------------------------------------------------------

void CTab2Dlg::OnStartMonitor() {
    if (!TryOpenConnection()) {
        TryCloseConnection(1);
        ShowStatus(fw::Format(fw::LoadString(IDS_NOT_STARTED), fw::LoadString(IDS_STATUS_READ_FAILED)));
        fw::Presenter().MessageBox(fw::LoadString(IDS_CANNOT_OPEN), fw::LoadString(IDS_CAPTION), fw::MB_OK);
        return;
    }
    std::string path;
    if (!ChooseLogPath(&path)) {
        // The next start would otherwise find the link still open.
        TryCloseConnection(0);
        ShowStatus(fw::Format(fw::LoadString(IDS_NOT_STARTED), fw::LoadString(IDS_NO_LOG_CHOSEN)));
        return;
    }
    // Entries taken from the PLC must have a log to go to.
    if (!OpenLog(path)) {
        TryCloseConnection(0);
        ShowStatus(fw::Format(fw::LoadString(IDS_NOT_STARTED), fw::LoadString(IDS_LOG_NOT_CREATED_REASON)));
        fw::Presenter().MessageBox(
            fw::Format(fw::LoadString(IDS_LOG_CREATE_FAILED), m_core.FailedPath(), m_core.FailedReason()),
            fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
        return;
    }
    if (const auto& completed = m_core.Completed(); completed.written > 0)
        fw::Presenter().MessageBox(fw::Format(fw::LoadString(IDS_LOG_COMPLETED),
                                              static_cast<int>(completed.written), completed.logPath),
                                   fw::LoadString(IDS_CAPTION), fw::MB_OK);
    m_core.m_nBatchSize = 10 * (std::max(m_cbBatch.GetCurSel(), 0) + 1);
    OnLineLimitDone();

    m_btnStart.EnableWindow(fw::FALSE);
    m_btnStop.EnableWindow(fw::TRUE);
    m_edLineLimit.EnableWindow(fw::FALSE);
    m_cbBatch.EnableWindow(fw::FALSE);

    // A run shows only its own entries.
    m_list.SetItemCount(0);
    m_core.ClearLines();

    if (fw::CWnd* main = MainDialog())
        SetLinkControls(main->GetSafeHwnd(), false);

    m_bStopped = 0;
    m_nReconnects = 0;
    m_core.m_nReceived = 0;
    if (m_ratePlot)
        m_ratePlot->Begin();
    ShowStatus(BuildStatusText(0, 1));
    StartReader();
    CheckAdminRights();
}

void CTab2Dlg::OnStopMonitor() {
    if (m_bStopped == 1)
        return;
    m_bStopped = 1;
    KillTimer(RETRY_TIMER_ID);
    // A reopen under way is cut short (the driver's close cancels a connect),
    // so the stop does not wait out the connect's time-out.
    const bool reopening = m_core.Reopening();
    if (reopening)
        TryCloseConnection(1);
    StopReader();
    m_bReaderLetGo = m_core.LetGoReaderRunning();
    TryCloseConnection(reopening ? 1 : 0);
    m_core.FlushEntries(1);
    if (m_ratePlot)
        m_ratePlot->End();
    const bool failed = !m_core.CloseLog() || m_core.Failed() || !m_core.FailedReason().empty();
    const std::string logPath = m_core.FailedPath();
    const std::string reason = m_core.FailedReason();

    m_btnStart.EnableWindow(fw::TRUE);
    m_btnStop.EnableWindow(fw::FALSE);
    m_edLineLimit.EnableWindow(fw::TRUE);
    m_cbBatch.EnableWindow(fw::TRUE);

    if (fw::CWnd* main = MainDialog())
        SetLinkControls(main->GetSafeHwnd(), true);
    ShowStatus(BuildStatusText(1, 1));

    if (failed)
        fw::Presenter().MessageBox(fw::Format(fw::LoadString(IDS_LOG_WRITE_FAILED), logPath, reason),
                                   fw::LoadString(IDS_CAPTION), fw::MB_OK | fw::MB_ICONWARNING);
}

fw::LRESULT CTab2Dlg::OnEntryArrived(fw::WPARAM, fw::LPARAM) {
    FlushEntries(0);
    return 0;
}

// The reopen runs on the reader's thread (ReopenThenRead): the page goes on
// while a PLC that is away lets the connect run to its time-out.
fw::LRESULT CTab2Dlg::OnReaderFailed(fw::WPARAM, fw::LPARAM) {
    if (m_bStopped == 1 || !m_core.TakeReaderFailure())
        return 0;
    FlushEntries(1);
    if (m_bStopped == 1) // the log failed: monitoring has ended
        return 0;
    ++m_nReconnects;
    if (m_ratePlot)
        m_ratePlot->LinkLost();
    m_core.ReopenThenRead(true);
    ShowStatus(BuildStatusText(m_bStopped, 0));
    return 0;
}

fw::LRESULT CTab2Dlg::OnLinkReopened(fw::WPARAM, fw::LPARAM) {
    const std::optional<bool> opened = m_core.TakeReopenOutcome();
    if (m_bStopped == 1 || !opened)
        return 0;
    if (!*opened)
        ArmRetryTimer();
    else if (m_ratePlot)
        m_ratePlot->Reconnected();
    return 0;
}

// A reader let go by a stop has left its driver call: what it did meanwhile
// (the end of an acknowledgement already sent) is done; it stored nothing.
fw::LRESULT CTab2Dlg::OnReaderEnded(fw::WPARAM, fw::LPARAM) {
    m_bReaderLetGo = m_core.LetGoReaderRunning();
    return 0;
}

void CTab2Dlg::OnTimer(fw::UINT_PTR id) {
    if (id != RETRY_TIMER_ID)
        return;
    if (m_nRetryTicks < 5) {
        ++m_nRetryTicks;
        return;
    }
    KillTimer(RETRY_TIMER_ID);
    m_nRetryTicks = 0;
    ++m_nReconnects;
    // A refused open (or one that throws) arms the timer again when it is reported.
    m_core.ReopenThenRead(false);
    ShowStatus(BuildStatusText(m_bStopped, 0));
}

void CTab2Dlg::OnSize(fw::UINT, int, int) {
    // The anchors moved the list and the plot; they share the room again.
    if (m_ratePlot)
        m_ratePlot->Fit();
}

void CTab2Dlg::OnListGetDispInfo(fw::NMHDR* header, fw::LRESULT* result) {
    auto& item = reinterpret_cast<fw::NMLVDISPINFO*>(header)->item;
    *result = 0;
    const auto& lines = m_core.Lines();
    if (!(item.mask & fw::LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0 || item.iItem < 0 ||
        item.iItem >= static_cast<int>(lines.size()))
        return;
    const std::string& line = lines[static_cast<std::size_t>(item.iItem)];
    const std::size_t n = std::min(line.size(), static_cast<std::size_t>(item.cchTextMax - 1));
    std::memcpy(item.pszText, line.data(), n);
    item.pszText[n] = '\0';
}

void CTab2Dlg::OnListFindItem(fw::NMHDR* header, fw::LRESULT* result) {
    const auto& lines = m_core.Lines();
    *result = fw::FindRowByPrefix(
        *reinterpret_cast<const fw::NMLVFINDITEM*>(header), static_cast<int>(lines.size()),
        [&](int row) -> std::string_view { return lines[static_cast<std::size_t>(row)]; });
}

void CTab2Dlg::OnListCacheHint(fw::NMHDR*, fw::LRESULT* result) {
    *result = 0;
}

// The text stays as the user types it (a clamp on every key would turn the
// "5" of "50" into "10"); the limit read from it is clamped where it is used.
void CTab2Dlg::OnChangeLineLimit() {
    m_core.m_nLineLimit =
        std::clamp(fw::LeadingInt(m_edLineLimit.GetWindowText()), LINE_LIMIT_MIN, LINE_LIMIT_MAX);
}

// Once the user is done with it (the focus left, or a start), the edit shows the limit in force.
void CTab2Dlg::OnLineLimitDone() {
    OnChangeLineLimit();
    const int shown = fw::LeadingInt(m_edLineLimit.GetWindowText());
    if (shown != m_core.m_nLineLimit)
        m_edLineLimit.SetWindowText(std::to_string(m_core.m_nLineLimit));
}

void CTab2Dlg::OnDestroy() {
    m_bDestroying = true; // the window goes: its events wait no more
    OnStopMonitor();
    CDialog::OnDestroy();
}
