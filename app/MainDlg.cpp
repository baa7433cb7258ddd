#include "MainDlg.h"

#include "AboutDlg.h"
#include "ControlIds.h"
#include "Format.h"
#include "PlcLink.h"
#include "Presenter.h"
#include "Profile.h"
#include "StringIds.h"
#include "Strings.h"
#include "Tab1Dlg.h"
#include "Tab2Dlg.h"
#include "TarvoTimeouts.h"
#include "UiLoader.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdio>

namespace {

constexpr const char* kProtocolName = "Olvar over IP";
// Posted to itself, so the offer comes once the window is shown.
constexpr fw::UINT kOfferWaitingUploads = fw::WM_USER + 0x40;
constexpr int kCommEthernet = 1;

void EnableIfPresent(fw::CWnd* dialog, int id, fw::BOOL enable) {
    if (fw::CWnd* control = dialog->GetDlgItem(id))
        control->EnableWindow(enable);
}

} // namespace

int PortFromText(const std::string& text) {
    return fw::LeadingInt(text);
}

std::uint32_t AddressFromText(const std::string& text) {
    // inet_addr gives INADDR_NONE (all ones) for a text it cannot read.
    return ntohl(::inet_addr(text.c_str()));
}

CMainDlg::CMainDlg(PlcLink& link) : CDialog(IDD), m_link(link) {
    m_hIcon = fw::LoadIconResource(128);
    MapCommand(IDC_LOCK, fw::BN_CLICKED, &CMainDlg::OnLockClicked);
    MapNotify(IDC_TABS, fw::TCN_SELCHANGING, &CMainDlg::OnTabChanging);
    MapNotify(IDC_TABS, fw::TCN_SELCHANGE, &CMainDlg::OnTabChanged);
    MapMessage(UM_SET_LINK_CONTROLS, &CMainDlg::OnSetLinkControls);
    MapMessage(UM_SHOW_STATUS, &CMainDlg::OnShowStatus);
    MapMessage(kOfferWaitingUploads, &CMainDlg::OnOfferWaitingUploads);
    MapCommand(IDC_QUEUE, fw::CBN_SELCHANGE, &CMainDlg::OnQueueChanged);
    MapCommand(IDC_PROTOCOL, fw::CBN_SELCHANGE, &CMainDlg::OnProtocolChanged);
    MapCommand(IDC_PORT, fw::EN_CHANGE, &CMainDlg::OnPortChanged);
    MapNotify(IDC_ADDRESS, fw::IPN_FIELDCHANGED, &CMainDlg::OnAddressChanged);
}

CMainDlg::~CMainDlg() {
    // Normally gone with OnDestroy; a dialog that never got a window still owns them.
    delete m_pUploadPage;
    delete m_pMonitorPage;
}

void CMainDlg::DoDataExchange(fw::CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    fw::DDX_Control(pDX, IDC_LOCK, m_btnLock);
    fw::DDX_Control(pDX, IDC_SPARE, m_cbSpare);
    fw::DDX_Control(pDX, IDC_PROTOCOL, m_cbProtocol);
    fw::DDX_Control(pDX, IDC_QUEUE, m_cbQueue);
    fw::DDX_Control(pDX, IDC_ADDRESS, m_ipAddress);
    fw::DDX_Control(pDX, IDC_PORT, m_edPort);
    fw::DDX_Control(pDX, IDC_TABS, m_tab);
}

fw::BOOL CMainDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The About entry goes into the window's own menu; none without a text.
    const std::string about = fw::LoadString(IDS_ABOUT_MENU);
    if (!about.empty()) {
        if (fw::CMenu* menu = GetSystemMenu(fw::FALSE)) {
            menu->AppendMenu(fw::MF_SEPARATOR);
            menu->AppendMenu(fw::MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SetIcon(m_hIcon, fw::TRUE);
    SetIcon(m_hIcon, fw::FALSE);

    m_cbProtocol.SetCurSel(m_cbProtocol.AddString(kProtocolName));
    m_btnLock.SetCheck(fw::BST_UNCHECKED);
    m_cbSpare.SetCurSel(4);

    m_link.m_dwIPAddress = AddressFromText(fw::GetProfileString("Config", "IP", "0.0.0.0"));
    m_ipAddress.SetAddress(m_link.m_dwIPAddress);
    m_link.m_nPort = fw::GetProfileInt("Config", "Port", 50000);
    m_edPort.SetWindowText(fw::Format("%d", m_link.m_nPort.load()));

    for (int queue = 0; queue <= 255; ++queue)
        m_cbQueue.AddString(fw::Format("%d", queue));
    m_cbQueue.SetCurSel(0);
    m_link.m_nQueue = 0;
    m_link.m_nCommType = kCommEthernet;

    EnableIfPresent(this, IDC_SERIAL_SETTINGS, fw::FALSE);
    EnableIfPresent(this, IDC_SERIAL_PORT, fw::FALSE);

    m_tab.InsertItem(0, fw::LoadString(IDS_UPLOAD_TAB));
    m_tab.InsertItem(1, fw::LoadString(IDS_MONITOR_TAB));

    m_pUploadPage = new CTab1Dlg(m_link);
    m_pUploadPage->Create(CTab1Dlg::IDD, &m_tab);
    m_pMonitorPage = new CTab2Dlg(m_link);
    m_pMonitorPage->Create(CTab2Dlg::IDD, &m_tab);
    PlacePages();
    m_pUploadPage->ShowWindow(fw::SW_SHOW);
    m_pMonitorPage->ShowWindow(fw::SW_HIDE);

    UpdateData(fw::FALSE);
    SayIgnoredDriverSettings();
    if (m_offerWaitingUploads && !PostMessage(kOfferWaitingUploads))
        m_offerWaitingUploads = false;
    return fw::TRUE;
}

void CMainDlg::SayIgnoredDriverSettings() {
    // Said once, at the start: a time-out that silently stays at its default
    // looks like a PLC that answers slowly.
    std::string said;
    for (const std::string& notice : tarvo::IgnoredTimeoutVariables()) {
        std::fprintf(stderr, "korvane: %s\n", notice.c_str());
        said += (said.empty() ? "" : "; ") + notice;
    }
    if (!said.empty())
        OnShowStatus(reinterpret_cast<fw::WPARAM>(said.c_str()), 0);
}

fw::LRESULT CMainDlg::OnOfferWaitingUploads(fw::WPARAM, fw::LPARAM) {
    if (m_pUploadPage)
        m_pUploadPage->OfferWaitingUploads();
    m_offerWaitingUploads = false;
    return 1;
}

void CMainDlg::PlacePages() {
    // Both pages fill the tab control below its tabs.
    fw::CRect rect;
    m_tab.GetWindowRect(&rect);
    for (fw::CDialog* page :
         {static_cast<fw::CDialog*>(m_pUploadPage), static_cast<fw::CDialog*>(m_pMonitorPage)}) {
        if (page)
            page->MoveWindow(2, 25, rect.Width() - 4, rect.Height() - 30);
    }
}

void CMainDlg::OnSize(fw::UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    // The tab control has followed the window already (its template anchors).
    PlacePages();
}

void CMainDlg::OnSysCommand(fw::UINT id, fw::LPARAM lParam) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void CMainDlg::OnLockClicked() {
    const fw::BOOL enable = m_btnLock.GetCheck() == fw::BST_CHECKED ? fw::FALSE : fw::TRUE;
    EnableIfPresent(this, IDC_ADDRESS, enable);
    EnableIfPresent(this, IDC_PORT, enable);
    EnableIfPresent(this, IDC_PROTOCOL, enable);
}

fw::BOOL CMainDlg::IsPageBusy() {
    switch (m_tab.GetCurSel()) {
    case 0:
        return m_pUploadPage && m_pUploadPage->m_idle == 0;
    case 1:
        return m_pMonitorPage && m_pMonitorPage->m_bStopped == 0;
    default:
        return fw::FALSE;
    }
}

void CMainDlg::OnTabChanging(fw::NMHDR*, fw::LRESULT* result) {
    if (IsPageBusy()) {
        fw::Presenter().MessageBox(fw::LoadString(IDS_PAGE_BUSY), fw::LoadString(IDS_CAPTION), fw::MB_OK);
        *result = 1;
        return;
    }
    *result = 0;
}

void CMainDlg::OnTabChanged(fw::NMHDR*, fw::LRESULT* result) {
    const int selected = m_tab.GetCurSel();
    for (int i = 0; i < m_tab.GetItemCount(); ++i) {
        fw::CDialog* page = i == 0   ? static_cast<fw::CDialog*>(m_pUploadPage)
                            : i == 1 ? static_cast<fw::CDialog*>(m_pMonitorPage)
                                     : nullptr;
        if (page)
            page->ShowWindow(i == selected ? fw::SW_SHOW : fw::SW_HIDE);
    }
    *result = 0;
}

void CMainDlg::EnableLinkControls(fw::BOOL enable) {
    for (int id : {IDC_ADDRESS, IDC_PORT, IDC_PROTOCOL, IDC_QUEUE})
        EnableIfPresent(this, id, enable);
}

fw::LRESULT CMainDlg::OnSetLinkControls(fw::WPARAM wParam, fw::LPARAM) {
    EnableLinkControls(wParam != 0 ? fw::TRUE : fw::FALSE);
    return 1;
}

fw::LRESULT CMainDlg::OnShowStatus(fw::WPARAM wParam, fw::LPARAM) {
    if (wParam != 0) {
        const std::string text = reinterpret_cast<const char*>(wParam);
        if (fw::CWnd* status = GetDlgItem(IDC_STATUS))
            status->SetWindowText(fw::Format(">> %s", text));
    }
    return 1;
}

void CMainDlg::OnQueueChanged() {
    m_link.m_nQueue = m_cbQueue.GetCurSel();
}

void CMainDlg::OnProtocolChanged() {
    const std::string protocol = m_cbProtocol.GetWindowText();
    m_link.m_nCommType = protocol == "SERIAL" ? 0 : kCommEthernet;
}

void CMainDlg::OnPortChanged() {
    m_link.m_nPort = PortFromText(m_edPort.GetWindowText());
}

void CMainDlg::OnAddressChanged(fw::NMHDR*, fw::LRESULT* result) {
    fw::DWORD address = 0;
    m_ipAddress.GetAddress(address);
    m_link.m_dwIPAddress = address;
    *result = 0;
}

void CMainDlg::OnCancel() {
    if (IsPageBusy() && fw::Presenter().MessageBox(fw::LoadString(IDS_CLOSE_WHILE_BUSY),
                                                   fw::LoadString(IDS_CAPTION), fw::MB_YESNO) != fw::IDYES)
        return;
    // Uploaded entries exist nowhere but here once the PLC removed them.
    if (m_pUploadPage && !m_pUploadPage->SettleUnexported())
        return;
    CDialog::OnCancel();
}

void CMainDlg::CloseWithoutQuestions() {
    EndDialog(fw::IDCANCEL);
}

fw::BOOL CMainDlg::PreTranslateMessage(fw::MSG* msg) {
    // Enter and Escape go to the focused control as ordinary keys: they
    // neither press a default button nor close the window.
    if (msg->message == fw::WM_KEYDOWN && (msg->wParam == fw::VK_RETURN || msg->wParam == fw::VK_ESCAPE))
        return fw::FALSE;
    return CDialog::PreTranslateMessage(msg);
}

void CMainDlg::OnDestroy() {
    if (m_pUploadPage) {
        m_pUploadPage->DestroyWindow();
        delete m_pUploadPage;
        m_pUploadPage = nullptr;
    }
    if (m_pMonitorPage) {
        m_pMonitorPage->DestroyWindow();
        delete m_pMonitorPage;
        m_pMonitorPage = nullptr;
    }
    CDialog::OnDestroy();
}
