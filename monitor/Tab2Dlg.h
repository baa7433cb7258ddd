#pragma once
// The monitor page, the second page of the main dialog's tab control. For
// now it sets up its controls and reports itself stopped; monitoring comes later.
#include "Dialog.h"

#include <atomic>

class PlcLink;

class CTab2Dlg : public fw::CDialog {
public:
    enum { IDD = 131 };
    // `link` is the program's one link; it is owned by a shared_ptr (see PlcLink.h).
    explicit CTab2Dlg(PlcLink& link);

    fw::CButton m_btnStart;
    fw::CButton m_btnStop;
    // 1 while not monitoring; the main dialog refuses a tab change when 0.
    std::atomic<int> m_bStopped{0};
    fw::CListCtrl m_list;
    fw::CComboBox m_cbBatch;
    fw::CStatic m_stLineLimit;
    fw::CStatic m_stBatch;
    fw::CEdit m_edLineLimit;
    int m_nLineLimit = 0;
    int m_nBatchSize = 0;

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override;
    fw::BOOL OnInitDialog() override;

private:
    PlcLink& m_link;
};
