#include "AboutDlg.h"

#include "ControlIds.h"
#include "Format.h"
#include "StringIds.h"
#include "Strings.h"
#include "UiLoader.h"
#include "VersionInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QWidget>

CAboutDlg::CAboutDlg() : CDialog(IDD) {}

void CAboutDlg::DoDataExchange(fw::CDataExchange*) {}

std::string CAboutDlg::GetProductVersionText(const std::string& keyFormat) {
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return ExecutableVersionText(running.toStdString(), keyFormat);
}

fw::BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    const std::string version =
        DottedVersion(GetProductVersionText("\\StringFileInfo\\%04x%04x\\ProductVersion"));
    const std::string line = fw::Format(fw::LoadString(IDS_VERSION_LINE), version);
    if (fw::CWnd* versionLine = GetDlgItem(IDC_VERSION_LINE))
        versionLine->SetWindowText(line);

    // The template's picture names the icon it shows.
    if (QWidget* root = GetWidget()) {
        for (QLabel* label : root->findChildren<QLabel*>()) {
            const QVariant iconId = label->property("iconId");
            if (iconId.isValid())
                label->setPixmap(fw::LoadIconResource(iconId.toUInt()).pixmap(label->size()));
        }
    }
    return fw::TRUE;
}
