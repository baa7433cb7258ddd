#include "Tab2Dlg.h"

#include "Format.h"
#include "PlcLink.h"
#include "Strings.h"

#include <QApplication>
#include <QStyle>

CTab2Dlg::CTab2Dlg(PlcLink& link) : CDialog(IDD), m_link(link) {}

void CTab2Dlg::DoDataExchange(fw::CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    fw::DDX_Control(pDX, 1026, m_btnStart);
    fw::DDX_Control(pDX, 1027, m_btnStop);
    fw::DDX_Control(pDX, 1030, m_edLineLimit);
    fw::DDX_Control(pDX, 1031, m_stLineLimit);
    fw::DDX_Control(pDX, 1033, m_stBatch);
    fw::DDX_Control(pDX, 1025, m_list);
    fw::DDX_Control(pDX, 1032, m_cbBatch);
}

fw::BOOL CTab2Dlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int size = 10; size <= 100; size += 10)
        m_cbBatch.AddString(fw::Format("%d", size));
    m_cbBatch.SetCurSel(4);
    m_nBatchSize = 50;

    m_stBatch.SetWindowText(fw::LoadString(2027));
    m_btnStart.EnableWindow(fw::TRUE);
    m_btnStop.EnableWindow(fw::FALSE);
    m_stLineLimit.SetWindowText(fw::LoadString(2025));
    m_edLineLimit.EnableWindow(fw::TRUE);

    m_bStopped = 1;
    m_nLineLimit = 1000;
    m_edLineLimit.SetWindowText("1000");

    // One column as wide as the list less a vertical scroll bar and a margin.
    fw::CRect rect;
    m_list.GetWindowRect(&rect);
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_list.InsertColumn(0, "", fw::LVCFMT_LEFT, rect.Width() - scrollBar - 4);
    return fw::TRUE;
}
