#include "MainApp.h"

#include "Automation.h"
#include "Format.h"
#include "Ini.h"
#include "MainDlg.h"
#include "PageWorker.h"
#include "Presenter.h"
#include "StringRoles.h"
#include "TarvoDriver.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::size_t kLanguageBufferSize = 20;
// A cut-off driver call returns at once; this only bounds a thread that is slow to end.
constexpr std::chrono::milliseconds kExitWait{2000};

CMainApp* g_mainApp = nullptr;

} // namespace

std::string LanguageModuleName(const std::string& lang) {
    std::string lower = lang;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "kr" ? "korvane_kr" : "korvane_en";
}

std::string ReadLanguageSetting() {
    // Always the working directory, never the executable's.
    const std::string path = fw::Format("./%s", "Korvane.ini");
    return fw::GetPrivateProfileString("SETTINGS", "LANG", "EN", kLanguageBufferSize, path);
}

fw::FormatRoles KorvaneFormatRoles() {
    fw::FormatRoles roles;
    for (const auto& role : StringRoles())
        roles[role.id] = role.arguments;
    return roles;
}

bool FinishAbandonedWorkers(std::chrono::milliseconds timeout) {
    if (fw::PageWorker::Running() == 0)
        return true;
    TarvoDriver().Uninit();
    return fw::PageWorker::WaitForAll(timeout);
}

CMainApp* GetMainApp() {
    return g_mainApp;
}

CMainApp::CMainApp()
    : CMainApp([](const std::string& name) { return fw::LoadLanguageModule(name, KorvaneFormatRoles()); }) {}

CMainApp::CMainApp(ModuleLoader loader) : m_loadModule(std::move(loader)) {
    g_mainApp = this;
}

CMainApp::~CMainApp() {
    if (m_hLangModule) {
        fw::AfxSetResourceHandle(nullptr);
        m_hLangModule.reset();
    }
    if (g_mainApp == this)
        g_mainApp = nullptr;
}

fw::BOOL CMainApp::InitInstance() {
    // Control containers and the 3-D look of the original framework have no
    // counterpart here: Qt widgets need neither.
    const std::string module = LanguageModuleName(ReadLanguageSetting());
    m_hLangModule = m_loadModule(module);
    if (!m_hLangModule) {
        fw::Presenter().MessageBox("Alert", "Fail to load resource dll", fw::MB_ICONWARNING | fw::MB_OK);
        return fw::FALSE;
    }
    fw::AfxSetResourceHandle(m_hLangModule, KorvaneFormatRoles());

    {
        CMainDlg dlg(*m_link);
        m_pMainWnd = &dlg;
        AutomationHooks hooks; // benchmark and screenshot requests, when asked for
        dlg.DoModal();
        m_pMainWnd = nullptr;
    }
    FinishAbandonedWorkers(kExitWait);
    return fw::FALSE;
}
