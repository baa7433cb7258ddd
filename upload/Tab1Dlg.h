#pragma once
// The upload page, the first page of the main dialog's tab control: uploads
// every entry of the selected queue on a worker thread into a 20-column list,
// checks a queue, and exports the uploaded entries.
#include "ControlIds.h"
#include "Dialog.h"
#include "PageWorker.h"
#include "PlcLink.h"
#include "UploadState.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CTab1Dlg : public fw::CDialog, public IStatusSink {
public:
    enum { IDD = IDD_UPLOAD_PAGE };
    // `link` is the program's one link, owned by a shared_ptr (see PlcLink.h):
    // the worker keeps its own reference.
    explicit CTab1Dlg(PlcLink& link);
    ~CTab1Dlg() override;

    // The texts of the last upload in arrival order; the list shows them.
    // Changed only on the UI thread.
    std::vector<std::string> m_entries;
    // The journals that hold m_entries until they are exported or discarded
    // (none once exported).
    std::vector<std::shared_ptr<intake::UploadJournal>> m_journals;
    fw::CListCtrl m_list;
    fw::CProgressCtrl m_progress;
    fw::CStatic m_progressText;
    // 1 while no upload runs; the main dialog refuses a tab change when 0.
    std::atomic<int> m_idle{0};

    // The upload's reports. The worker forwards each call to the page's
    // window, so these run on the UI thread.
    void OnUploadBegin(const QueueStatus& status);
    void OnUploadEnd(const LinkEvent& outcome, int stopped);
    void OnUploadEntry(int total, int index, const std::string& text);
    // What a queue check found, into the status line (on the UI thread, inside CheckQueue).
    void OnLinkEvent(const LinkEvent& event) override;

    // Before the list's entries go (the window closes, another upload starts):
    // entries not exported are no longer in the PLC, so the user is asked
    // (Export..., Discard, Cancel). True when the caller may go on: nothing
    // to ask, exported, or discarded. While an upload runs nothing is asked:
    // its entries stay in its journal and are offered at the next start.
    bool SettleUnexported();
    // At start-up: offers the entries of uploads that ended before they were
    // exported (the program was killed or crashed) to be put back in the list
    // for export, or discarded. Asks nothing while the page holds entries not
    // exported or an upload runs; what is not taken is offered again later.
    void OfferWaitingUploads();

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override;
    fw::BOOL OnInitDialog() override;
    void OnDestroy() override;

    void OnStartUpload();
    void OnCheckQueue();
    void OnExport();
    // Exports the list; true when it was written and its journals went.
    bool ExportEntries();
    fw::LRESULT OnUploadDone(fw::WPARAM wParam, fw::LPARAM lParam);

    // Writing a workbook: the seam the workbook export fills in. False when
    // nothing was written (the user has been told why).
    virtual bool ExportWorkbook(const std::string& path);

private:
    // The entries of the list were exported or discarded: their journals go.
    void FinishJournals();
    void EnableActionButtons(fw::BOOL enable);
    void WaitForWorker();
    void ShowOpenFailure();
    fw::HWND MainDialog() const;
    void SendStatus(const std::string& text);
    void SendLinkControls(bool enable);
    void ShowProgress();
    const std::vector<std::string>& RowFields(int row);

    fw::LRESULT OnBeginCall(fw::WPARAM wParam, fw::LPARAM lParam);
    fw::LRESULT OnEntriesCall(fw::WPARAM wParam, fw::LPARAM lParam);
    void TakeWorkerEntries();
    void AddEntry(int total, int index, std::string text);
    // The state of the worker the page holds, when it sent `sender`; else null.
    UploadState* Worker(fw::LPARAM sender) const;
    fw::LRESULT OnEndCall(fw::WPARAM wParam, fw::LPARAM lParam);
    void OnListGetDispInfo(fw::NMHDR* header, fw::LRESULT* result);
    void OnListCacheHint(fw::NMHDR* header, fw::LRESULT* result);
    void OnListFindItem(fw::NMHDR* header, fw::LRESULT* result);

    PlcLink& m_link;
    // The worker of the last start; its run flag is the page's keep-running flag.
    fw::PageWorker m_worker;

    // The progress shown last and the one to show at the next repaint.
    int m_progressIndex = 0;
    int m_progressTotal = 0;
    int m_shownRows = 0;
    std::chrono::steady_clock::time_point m_lastRepaint{};

    // Fields of the rows the list is about to show, split on demand.
    int m_cacheFrom = 0;
    std::vector<std::vector<std::string>> m_cache;
    int m_lastRow = -1;
    std::vector<std::string> m_lastFields;
};
