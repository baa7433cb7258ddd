#include "PageLink.h"

#include "MachineSettings.h"
#include "Presenter.h"
#include "Profile.h"
#include "StringIds.h"
#include "Strings.h"

int OpenLinkForPage(PlcLink& link) {
    if (link.m_bConnected) {
        fw::AfxMessageBox(fw::LoadString(IDS_ALREADY_CONNECTED), fw::MB_OK);
        return 0;
    }
    // A serial link has no address to keep.
    if (link.m_nCommType != 0) {
        fw::WriteProfileString("Config", "IP", PlcLink::DottedAddress(link.m_dwIPAddress));
        fw::WriteProfileInt("Config", "Port", link.m_nPort);
    }
    return link.OpenConnection();
}

void CheckAdminRights() {
    if (!fw::MachineSettings().CanWrite())
        fw::AfxMessageBox(fw::LoadString(IDS_NO_ADMIN_RIGHTS), fw::MB_OK);
}

std::string GetResultText(int result) {
    return fw::LoadString(result >= 0 && result <= 3 ? IDS_RESULT_FINISHED + result : IDS_RESULT_UNKNOWN);
}
