#pragma once
// The application object: picks the language module from ./Korvane.ini,
// loads it and runs the main dialog; owns the one PLC link.
#include "PlcLink.h"
#include "Resources.h"
#include "WinApp.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class CMainApp : public fw::CWinApp {
public:
    // Loads a language module by name ("korvane_en"); null when it cannot,
    // with the file and the reason in `error`.
    using ModuleLoader = std::function<fw::HMODULE(const std::string& name, std::string* error)>;

    CMainApp();
    // Tests give a loader of their own to see a module missing.
    explicit CMainApp(ModuleLoader loader);
    ~CMainApp() override;

    // Start-up; returns fw::FALSE so that the program ends when the main dialog closes.
    fw::BOOL InitInstance() override;
    // The exit status: non-zero when the language module could not be used.
    int ExitInstance() override;

    // Made once the main dialog exists and kept while it runs: what a test or
    // screenshot runner adds. The program itself has none.
    using HooksMaker = std::function<std::unique_ptr<QObject>()>;
    void SetMainDialogHooks(HooksMaker make) { m_makeHooks = std::move(make); }

    // The one PLC link. Shared: a worker thread a page gave up on keeps it
    // alive until the thread ends, also after the application object is gone.
    PlcLink& Link() { return *m_link; }

    // The loaded language module; null until loaded and when loading failed.
    fw::HMODULE m_hLangModule;

private:
    ModuleLoader m_loadModule;
    HooksMaker m_makeHooks;
    bool m_moduleFailed = false;
    std::shared_ptr<PlcLink> m_link = std::make_shared<PlcLink>();
};

// At exit: cuts off the driver calls of worker threads that are still running
// (abandoned by their pages) with the driver's Uninit, which makes them return
// -1 at once, and waits for those threads up to `timeout`. True when none runs.
bool FinishAbandonedWorkers(std::chrono::milliseconds timeout);

// The language module that a LANG value of Korvane.ini selects: "korvane_kr"
// for "kr" in any case, "korvane_en" for everything else.
std::string LanguageModuleName(const std::string& lang);

// LANG of section SETTINGS of Korvane.ini in the working directory, read into
// a 20-byte buffer (at most 19 characters), "EN" when missing.
std::string ReadLanguageSetting();

// Why `module` cannot serve as a language module (the templates or strings
// it lacks: a resource file of some other program), empty when it can.
std::string LanguageModuleProblem(const fw::ResourceModule& module);

// The format each module string must carry, for the module loader.
fw::FormatRoles KorvaneFormatRoles();
