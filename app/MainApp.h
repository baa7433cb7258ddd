#pragma once
// The application object: picks the language module from ./Korvane.ini,
// loads it and runs the main dialog; owns the one PLC link.
#include "PlcLink.h"
#include "Resources.h"
#include "WinApp.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class CMainApp : public fw::CWinApp {
public:
    // Loads a language module by name ("korvane_en"); null when it cannot.
    using ModuleLoader = std::function<fw::HMODULE(const std::string& name)>;

    CMainApp();
    // Tests give a loader of their own to see a module missing.
    explicit CMainApp(ModuleLoader loader);
    ~CMainApp() override;

    // Start-up; returns fw::FALSE so that the program ends when the main dialog closes.
    fw::BOOL InitInstance() override;

    // The one PLC link. Shared: a worker thread a page gave up on keeps it
    // alive until the thread ends, also after the application object is gone.
    PlcLink& Link() { return *m_link; }

    // The loaded language module; null until loaded and when loading failed.
    fw::HMODULE m_hLangModule;

private:
    ModuleLoader m_loadModule;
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

// The format each module string must carry, for the module loader.
fw::FormatRoles KorvaneFormatRoles();

// The one application object, or null.
CMainApp* GetMainApp();
