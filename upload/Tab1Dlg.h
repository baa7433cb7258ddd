#pragma once
// The upload page, the first page of the main dialog's tab control. For now
// it sets up its controls and reports itself idle; the upload comes later.
#include "Dialog.h"

#include <atomic>

class PlcLink;

class CTab1Dlg : public fw::CDialog {
public:
    enum { IDD = 130 };
    // `link` is the program's one link; it is owned by a shared_ptr (see PlcLink.h).
    explicit CTab1Dlg(PlcLink& link);

    fw::CListCtrl m_list;
    fw::CProgressCtrl m_progress;
    fw::CStatic m_progressText;
    // 1 while no upload runs; the main dialog refuses a tab change when 0.
    std::atomic<int> m_idle{0};

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override;
    fw::BOOL OnInitDialog() override;

private:
    PlcLink& m_link;
};
