#include "MainApp.h"
#include "SignalClose.h"

#include "AsciiCase.h"
#include "FirstPaintReport.h"
#include "Format.h"
#include "Ini.h"
#include "MainDlg.h"
#include "PageWorker.h"
#include "Presenter.h"
#include "StringRoles.h"
#include "TarvoDriver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr std::size_t kLanguageBufferSize = 20;
// A cut-off driver call returns at once; this only bounds a thread that is slow to end.
constexpr std::chrono::milliseconds kExitWait{2000};

} // namespace

std::string LanguageModuleName(const std::string& lang) {
    return ascii::Lower(lang) == "kr" ? "korvane_kr" : "korvane_en";
}

std::string ReadLanguageSetting() {
    // Always the working directory, never the executable's.
    const std::string path = fw::Format("./%s", "Korvane.ini");
    std::string problem;
    std::string lang =
        fw::GetPrivateProfileString("SETTINGS", "LANG", "EN", kLanguageBufferSize, path, &problem);
    if (!problem.empty())
        std::fprintf(stderr, "korvane: %s\n", problem.c_str());
    return lang;
}

fw::FormatRoles KorvaneFormatRoles() {
    fw::FormatRoles roles;
    for (const auto& role : StringRoles())
        roles[role.id] = role.arguments;
    return roles;
}

std::string LanguageModuleProblem(const fw::ResourceModule& module) {
    std::string missing;
    for (const char* templ : {"dialogs/102.ui", "dialogs/130.ui", "dialogs/131.ui", "dialogs/100.ui"}) {
        if (module.ResourcePath(templ).empty())
            missing += std::string(missing.empty() ? "" : ", ") + templ;
    }
    // Single strings may be missing or replaced; a table without any of ours is not ours.
    const auto roles = StringRoles();
    const bool anyString =
        std::any_of(roles.begin(), roles.end(), [&](const StringRole& role) { return module.Find(role.id); });
    if (module.ResourcePath("strings.txt").empty() || !anyString)
        missing += std::string(missing.empty() ? "" : ", ") + "the strings of Korvane";
    return missing.empty() ? std::string() : "lacks " + missing;
}

bool FinishAbandonedWorkers(std::chrono::milliseconds timeout) {
    if (fw::PageWorker::Running() == 0)
        return true;
    TarvoDriver().Uninit();
    return fw::PageWorker::WaitForAll(timeout);
}

CMainApp::CMainApp()
    : CMainApp([](const std::string& name, std::string* error) {
          return fw::LoadLanguageModule(name, KorvaneFormatRoles(), error);
      }) {}

CMainApp::CMainApp(ModuleLoader loader) : m_loadModule(std::move(loader)) {}

CMainApp::~CMainApp() {
    if (m_hLangModule) {
        fw::UseQtTranslations("");
        fw::AfxSetResourceHandle(nullptr);
        m_hLangModule.reset();
    }
}

fw::BOOL CMainApp::InitInstance() {
    // Qt widgets need no control containers and no 3-D look set up first.
    const std::string module = LanguageModuleName(ReadLanguageSetting());
    std::string error;
    m_hLangModule = m_loadModule(module, &error);
    if (m_hLangModule) {
        const std::string problem = LanguageModuleProblem(*m_hLangModule);
        if (!problem.empty()) {
            error = m_hLangModule->FilePath() + ": " + problem;
            m_hLangModule.reset();
        }
    }
    if (!m_hLangModule) {
        m_moduleFailed = true;
        std::fprintf(stderr, "Korvane: cannot use the language module %s: %s\n", module.c_str(),
                     error.empty() ? "it did not load" : error.c_str());
        std::fflush(stderr);
        fw::Presenter().MessageBox("Alert", "Fail to load resource dll", fw::MB_ICONWARNING | fw::MB_OK);
        return fw::FALSE;
    }
    fw::AfxSetResourceHandle(m_hLangModule, KorvaneFormatRoles());
    // Qt's own dialogs and buttons speak the module's language too (when the
    // system has Qt's translations; English otherwise).
    fw::UseQtTranslations(module == "korvane_kr" ? "ko" : "");

    {
        CMainDlg dlg(*m_link);
        dlg.OfferWaitingUploadsWhenShown();
        m_pMainWnd = &dlg;
        FirstPaintReport firstPaint;
        // A runner's hooks (tests, screenshots) live as long as the window.
        const std::unique_ptr<QObject> hooks = m_makeHooks ? m_makeHooks() : nullptr;
        SignalClose closeOnSignal(dlg);
        dlg.DoModal();
        m_pMainWnd = nullptr;
    }
    FinishAbandonedWorkers(kExitWait);
    return fw::FALSE;
}

int CMainApp::ExitInstance() {
    return m_moduleFailed ? 1 : CWinApp::ExitInstance();
}
