#pragma once
// The main window: the connection panel (protocol, address, port, queue,
// lock and status line) above the tab control with the upload and monitor
// pages. Every change of the panel goes into the link state at once.
#include "ControlIds.h"
#include "Dialog.h"
#include "PageMessages.h"

#include <QIcon>

class CTab1Dlg;
class CTab2Dlg;
class PlcLink;

// Command of the window menu's About entry.
enum : fw::UINT { IDM_ABOUTBOX = 0x0010 };

class CMainDlg : public fw::CDialog {
public:
    enum { IDD = IDD_MAIN };
    // `link` is the program's one link, written as the user edits; the pages get it too.
    explicit CMainDlg(PlcLink& link);
    ~CMainDlg() override;

    fw::BOOL PreTranslateMessage(fw::MSG* msg) override;
    fw::BOOL OnInitDialog() override;

    // Start-up asks for this before the dialog opens: once shown, the dialog
    // offers the entries of uploads that ended before they were exported.
    void OfferWaitingUploadsWhenShown() { m_offerWaitingUploads = true; }
    // True until that offer has been made.
    bool WaitingUploadsOfferPending() const { return m_offerWaitingUploads; }
    // Closes the window at once, asking nothing (a logout, a termination
    // signal). The pages stop their work as the window goes; entries not
    // exported stay in their journals and are offered at the next start.
    void CloseWithoutQuestions();

    fw::CButton m_btnLock;
    fw::CComboBox m_cbSpare;
    fw::CComboBox m_cbProtocol;
    fw::CComboBox m_cbQueue;
    fw::CIPAddressCtrl m_ipAddress;
    fw::CEdit m_edPort;
    QIcon m_hIcon;
    fw::CTabCtrl m_tab;
    CTab1Dlg* m_pUploadPage = nullptr;
    CTab2Dlg* m_pMonitorPage = nullptr;

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override;
    void OnCancel() override;
    void OnSysCommand(fw::UINT id, fw::LPARAM lParam) override;
    void OnDestroy() override;
    void OnSize(fw::UINT type, int cx, int cy) override;

    void OnLockClicked();
    void OnTabChanging(fw::NMHDR* header, fw::LRESULT* result);
    void OnTabChanged(fw::NMHDR* header, fw::LRESULT* result);
    fw::LRESULT OnSetLinkControls(fw::WPARAM wParam, fw::LPARAM lParam);
    fw::LRESULT OnShowStatus(fw::WPARAM wParam, fw::LPARAM lParam);
    fw::LRESULT OnOfferWaitingUploads(fw::WPARAM wParam, fw::LPARAM lParam);
    void OnQueueChanged();
    void OnProtocolChanged();
    void OnPortChanged();
    void OnAddressChanged(fw::NMHDR* header, fw::LRESULT* result);

    fw::BOOL IsPageBusy();
    void PlacePages();
    // Time-out variables the driver ignores, on stderr and in the status line.
    void SayIgnoredDriverSettings();
    void EnableLinkControls(fw::BOOL enable);

private:
    PlcLink& m_link;
    bool m_offerWaitingUploads = false;
};

// The port as the C library's atoi reads it (leading blanks, a sign, digits
// up to the first other character, 0 when there are none), except that a
// value beyond the range of int stops at its limit instead of being undefined.
int PortFromText(const std::string& text);

// The dotted address text of the profile in host byte order (first octet in
// the most significant byte); 255.255.255.255 when it does not convert.
std::uint32_t AddressFromText(const std::string& text);
