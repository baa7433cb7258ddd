#include "Tab1Dlg.h"

#include "Format.h"
#include "PlcLink.h"

namespace {

constexpr int kColumns = 20;
constexpr int kColumnWidth = 70;

} // namespace

CTab1Dlg::CTab1Dlg(PlcLink& link) : CDialog(IDD), m_link(link) {}

void CTab1Dlg::DoDataExchange(fw::CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    fw::DDX_Control(pDX, 1001, m_list);
    fw::DDX_Control(pDX, 1022, m_progress);
    fw::DDX_Control(pDX, 1019, m_progressText);
}

fw::BOOL CTab1Dlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SetExtendedStyle(fw::LVS_EX_GRIDLINES | fw::LVS_EX_FULLROWSELECT | fw::LVS_EX_UNDERLINEHOT);
    for (int i = 0; i < kColumns; ++i)
        m_list.InsertColumn(i, fw::Format("Data%d", i + 1), fw::LVCFMT_RIGHT, kColumnWidth);
    m_progress.SetRange(0, 100);
    m_idle = 1;
    return fw::TRUE;
}
