#pragma once
// The monitor page, the second page of the main dialog's tab control: starts
// and stops live reading of the selected queue into a CSV log, shows the
// newest entries in an owner-data list and reconnects by itself when the link
// fails. The reader, the store, the drain and the log are in MonitorCore; the
// page forwards to it.
#include "MonitorCore.h"

#include "ControlIds.h"
#include "Dialog.h"

#include <QPointer>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>

class PlcLink;
class RatePlot;

class CTab2Dlg : public fw::CDialog {
public:
    enum { IDD = IDD_MONITOR_PAGE };
    enum : fw::UINT_PTR { RETRY_TIMER_ID = 15 };
    enum : fw::UINT { RETRY_TIMER_MS = 1000 };

    // `link` is the program's one link; it outlives the page and its readers.
    explicit CTab2Dlg(PlcLink& link, monitor::MonitorTiming timing = {});
    ~CTab2Dlg() override;

    fw::CButton m_btnStart;
    fw::CButton m_btnStop;
    // 1 while not monitoring; the main dialog refuses a tab change when 0.
    std::atomic<int> m_bStopped{0};
    int m_nRetryTicks = 0;
    fw::CListCtrl m_list;
    fw::CComboBox m_cbBatch;
    fw::CStatic m_stLineLimit;
    fw::CStatic m_stBatch;
    fw::CEdit m_edLineLimit;
    int m_nReconnects = 0;
    // A reader the last stop let go is still inside its driver call (it can
    // store and acknowledge nothing); UM_READER_ENDED clears it.
    bool m_bReaderLetGo = false;
    std::time_t m_timeStatus = 0;
    // Reader, store, kept lines, counters, line limit, batch size and the log.
    monitor::MonitorCore m_core;

    // Entries per second, below the list (owned by the page's widget).
    QPointer<RatePlot> m_ratePlot;

    // Tests give the current time.
    std::function<std::time_t()> m_clock = [] { return std::time(nullptr); };

    // Forwarded to the core.
    void StartReader();
    void StopReader();
    void FlushEntries(int bFinal);

    // The log (the core writes it, the page chooses it).
    int ChooseLogPath(std::string* path);
    bool OpenLog(const std::string& path);

    std::string BuildStatusText(int bStopped, int bUpdateTime);
    void ShowStatus(const std::string& text);

    // Handlers.
    void OnStartMonitor();
    void OnStopMonitor();
    fw::LRESULT OnReaderFailed(fw::WPARAM wParam, fw::LPARAM lParam);
    fw::LRESULT OnEntryArrived(fw::WPARAM wParam, fw::LPARAM lParam);
    fw::LRESULT OnLinkReopened(fw::WPARAM wParam, fw::LPARAM lParam);
    fw::LRESULT OnReaderEnded(fw::WPARAM wParam, fw::LPARAM lParam);
    void OnListGetDispInfo(fw::NMHDR* header, fw::LRESULT* result);
    void OnListFindItem(fw::NMHDR* header, fw::LRESULT* result);
    void OnListCacheHint(fw::NMHDR* header, fw::LRESULT* result);
    void OnChangeLineLimit();
    void OnLineLimitDone();
    void OnTimer(fw::UINT_PTR id) override;
    void OnSize(fw::UINT type, int cx, int cy) override;

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override;
    fw::BOOL OnInitDialog() override;

public:
    void OnDestroy() override;

private:
    // Opens the link; a failure raised inside counts as a failed open.
    int TryOpenConnection();
    void TryCloseConnection(int force);
    void ArmRetryTimer();
    void OnCommit();
    fw::CWnd* MainDialog() const;

    PlcLink& m_link;
    bool m_bDestroying = false;
};
