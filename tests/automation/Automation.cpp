#include "Automation.h"

#include "ControlIds.h"
#include "Dialog.h"
#include "MainDlg.h"
#include "PageWorker.h"
#include "Presenter.h"
#include "Tab1Dlg.h"
#include "TabControl.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

// Top-level windows are told apart by a control only they carry.
bool HasControl(QWidget* window, int id) {
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->property("controlId").toInt() == id)
            return true;
    }
    return false;
}

fw::CDialog* DialogOf(QWidget* window) {
    return dynamic_cast<fw::CDialog*>(fw::WindowFromWidget(window));
}

QAbstractButton* ButtonOf(QWidget* window, int id) {
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        if (button->property("controlId").toInt() == id)
            return button;
    }
    return nullptr;
}

// Answers the save dialog with a fixed file; message boxes go on as before.
class FixedFilePresenter : public fw::IPresenter {
public:
    explicit FixedFilePresenter(std::string path) : m_path(std::move(path)), m_next(fw::SetPresenter(this)) {}
    ~FixedFilePresenter() override { fw::SetPresenter(m_next); }
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        return m_next ? m_next->MessageBox(text, caption, flags) : fw::IDOK;
    }
    int AskChoice(const fw::ChoiceRequest& request) override {
        return m_next ? m_next->AskChoice(request) : fw::IDCANCEL;
    }
    std::optional<std::string> SaveFile(const fw::SaveFileRequest&) override { return m_path; }

private:
    std::string m_path;
    fw::IPresenter* m_next;
};

} // namespace

// Prints every box on stdout, where the test reads it, and answers it as the
// test asked; the save dialog gets the file of the running export step.
class TestStepPresenter : public fw::IPresenter {
public:
    explicit TestStepPresenter(const QString& choice) : m_next(fw::SetPresenter(this)) {
        m_choice = choice == "yes" ? fw::IDYES : choice == "no" ? fw::IDNO : fw::IDCANCEL;
    }
    ~TestStepPresenter() override { fw::SetPresenter(m_next); }
    int MessageBox(const std::string& text, const std::string&, unsigned flags) override {
        Print(text);
        return (flags & 0xF) == fw::MB_YESNO         ? fw::IDNO
               : (flags & 0xF) == fw::MB_YESNOCANCEL ? m_choice
                                                     : fw::IDOK;
    }
    int AskChoice(const fw::ChoiceRequest& request) override {
        Print(request.text);
        return m_choice;
    }
    std::optional<std::string> SaveFile(const fw::SaveFileRequest&) override { return exportPath; }

    std::optional<std::string> exportPath;

private:
    static void Print(const std::string& text) {
        std::printf("box: %s\n", text.c_str());
        std::fflush(stdout);
    }
    int m_choice;
    fw::IPresenter* m_next;
};

AutomationHooks::AutomationHooks() {
    m_screenshotPrefix = qEnvironmentVariable("KORVANE_SCREENSHOTS");
    m_shootUpload = !qEnvironmentVariableIsEmpty("KORVANE_SCREENSHOT_UPLOAD");
    m_monitorLog = qEnvironmentVariable("KORVANE_SCREENSHOTS_MONITOR_LOG");
    m_exportFile = qEnvironmentVariable("KORVANE_SCREENSHOTS_EXPORT");
    bool numeric = false;
    const int monitorMs = qEnvironmentVariableIntValue("KORVANE_SCREENSHOTS_MONITOR_MS", &numeric);
    if (numeric && monitorMs > 0)
        m_monitorMs = monitorMs;
    m_testSteps = qEnvironmentVariable("KORVANE_TEST_STEPS").split(';', Qt::SkipEmptyParts);
    if (!m_testSteps.isEmpty())
        m_testPresenter = std::make_unique<TestStepPresenter>(qEnvironmentVariable("KORVANE_TEST_CHOICE"));
    if (!m_screenshotPrefix.isEmpty() || !m_testSteps.isEmpty())
        QCoreApplication::instance()->installEventFilter(this);
}

AutomationHooks::~AutomationHooks() = default;

bool AutomationHooks::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* window = widget->window();
    if (!m_mainWindow && HasControl(window, IDC_TABS)) {
        m_mainWindow = window;
        // Act once this paint has been carried out.
        QTimer::singleShot(0, this, [this, window] { OnMainWindowPainted(window); });
    } else if (!m_exportAnswered && !m_exportFile.isEmpty() && qobject_cast<QFileDialog*>(window)) {
        m_exportAnswered = true;
        QTimer::singleShot(0, this, [this, window] { OnSaveDialogPainted(window); });
    } else if (!m_aboutDone && window != m_mainWindow && HasControl(window, IDC_VERSION_LINE)) {
        m_aboutDone = true;
        QTimer::singleShot(0, this, [this, window] { OnAboutBoxPainted(window); });
    }
    return false;
}

void AutomationHooks::OnMainWindowPainted(QWidget* window) {
    if (!m_testSteps.isEmpty()) {
        RunTestSteps(window);
        return;
    }
    Save(window, "upload.png");
    // The upload first: monitoring would take the queue's entries.
    if (m_shootUpload)
        UploadThenShoot(window);
    else
        ShootMonitor(window);
}

void AutomationHooks::ShootMonitor(QWidget* window) {
    // Switch pages the way a click on a tab does.
    auto* tabs = window->findChild<fw::TabControl*>();
    if (tabs) {
        tabs->tabBar()->setCurrentIndex(1);
        QCoreApplication::processEvents();
    }
    Save(window, "monitor.png");
    if (m_monitorLog.isEmpty())
        ShowAboutBox(window);
    else
        MonitorForAWhile(window);
}

// Presses start as a user would, lets entries stream in, then presses stop.
void AutomationHooks::MonitorForAWhile(QWidget* window) {
    QAbstractButton* start = ButtonOf(window, IDC_MONITOR_START);
    if (!start) {
        ShowAboutBox(window);
        return;
    }
    {
        FixedFilePresenter presenter(m_monitorLog.toStdString());
        start->click();
    }
    QPointer<QWidget> guard(window);
    QTimer::singleShot(m_monitorMs, this, [this, guard] {
        if (!guard)
            return;
        Save(guard, "monitor-running.png");
        if (QAbstractButton* stop = ButtonOf(guard, IDC_MONITOR_STOP))
            stop->click();
        ShowAboutBox(guard);
    });
}

void AutomationHooks::ShowAboutBox(QWidget* window) {
    if (auto* tabs = window->findChild<fw::TabControl*>())
        tabs->tabBar()->setCurrentIndex(0);
    OpenAboutBox(window);
}

void AutomationHooks::UploadThenShoot(QWidget* window) {
    auto* main = dynamic_cast<CMainDlg*>(fw::WindowFromWidget(window));
    CTab1Dlg* page = main ? main->m_pUploadPage : nullptr;
    fw::CWnd* start = page ? page->GetDlgItem(IDC_UPLOAD_START) : nullptr;
    auto* button = start ? qobject_cast<QPushButton*>(start->GetWidget()) : nullptr;
    if (!button) {
        ShootMonitor(window);
        return;
    }
    button->click();
    // Wait for the upload to end (the buttons come back), at most 30 s.
    auto deadline = std::make_shared<QDeadlineTimer>(30000);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, window, page, button, deadline, poll] {
        const bool done = button->isEnabled() && page->m_idle == 1 && !page->m_entries.empty();
        if (!done && !deadline->hasExpired()) {
            QTimer::singleShot(50, this, *poll);
            return;
        }
        if (!done)
            std::fputs("the upload for the screenshot did not end\n", stderr);
        Save(window, "upload-filled.png");
        // The export's save dialog runs its own loop; OnSaveDialogPainted answers it.
        if (!m_exportFile.isEmpty()) {
            if (fw::CWnd* exportButton = page->GetDlgItem(IDC_UPLOAD_EXPORT))
                if (auto* click = qobject_cast<QPushButton*>(exportButton->GetWidget()))
                    click->click();
        }
        ShootMonitor(window);
        *poll = nullptr; // break the self-reference
    };
    QTimer::singleShot(50, this, *poll);
}

// Chooses the file type and the name as a user would, shows it, then saves.
// The dialog is given a moment first: it fills in its proposed name as it
// reads its folder, which would replace a name typed too soon.
void AutomationHooks::OnSaveDialogPainted(QWidget* window) {
    QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(window);
    if (!dialog)
        return;
    QTimer::singleShot(500, this, [this, dialog] {
        if (!dialog)
            return;
        const QFileInfo file(m_exportFile);
        const QString pattern = "*." + file.suffix();
        for (const QString& filter : dialog->nameFilters()) {
            if (filter.contains(pattern)) {
                dialog->selectNameFilter(filter);
                break;
            }
        }
        // Typed into the name field, as a user would (the dialog starts in the working folder).
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(file.fileName());
        else
            dialog->selectFile(file.absoluteFilePath());
        QCoreApplication::processEvents();
        Save(dialog, "export.png");
        static_cast<QDialog*>(dialog.data())->accept(); // QFileDialog keeps its override protected
    });
}

// One step at a time: each waits for the page to be idle (no upload, no
// worker) and for the start-up offer to have been made.
void AutomationHooks::RunTestSteps(QWidget* window) {
    QPointer<QWidget> guard(window);
    auto* main = dynamic_cast<CMainDlg*>(fw::WindowFromWidget(window));
    CTab1Dlg* page = main ? main->m_pUploadPage : nullptr;
    if (!page)
        return;
    const bool ready =
        !main->WaitingUploadsOfferPending() && page->m_idle == 1 && fw::PageWorker::Running() == 0;
    if (!ready) {
        WaitThenRun(window, 20);
        return;
    }
    if (m_testSteps.isEmpty()) {
        std::fputs("steps done\n", stdout);
        std::fflush(stdout);
        return;
    }
    const QString step = m_testSteps.takeFirst();
    std::printf("step: %s\n", qPrintable(step));
    std::fflush(stdout);
    if (step == "upload") {
        if (QAbstractButton* button = ButtonOf(window, IDC_UPLOAD_START))
            button->click();
    } else if (step.startsWith("export=")) {
        m_testPresenter->exportPath = step.mid(7).toStdString();
        if (QAbstractButton* button = ButtonOf(window, IDC_UPLOAD_EXPORT))
            button->click();
        m_testPresenter->exportPath.reset();
    } else if (step == "close") {
        window->close(); // as the window's close button: the dialog may ask first
    } else {
        std::fprintf(stderr, "unknown test step %s\n", qPrintable(step));
    }
    if (guard)
        WaitThenRun(guard, 20);
}

void AutomationHooks::WaitThenRun(QWidget* window, int pollMs) {
    QPointer<QWidget> guard(window);
    QTimer::singleShot(pollMs, this, [this, guard] {
        if (guard)
            RunTestSteps(guard);
    });
}

void AutomationHooks::OpenAboutBox(QWidget* window) {
    if (fw::CWnd* main = fw::WindowFromWidget(window))
        main->PostMessage(fw::WM_SYSCOMMAND, IDM_ABOUTBOX);
}

void AutomationHooks::OnAboutBoxPainted(QWidget* window) {
    Save(window, "about.png");
    if (fw::CDialog* about = DialogOf(window))
        about->EndDialog(fw::IDOK);
    QTimer::singleShot(0, this, [this] {
        if (m_mainWindow) {
            if (fw::CDialog* main = DialogOf(m_mainWindow))
                main->EndDialog(fw::IDCANCEL);
        }
    });
}

void AutomationHooks::Save(QWidget* window, const char* name) {
    const QString path = m_screenshotPrefix + QString::fromLatin1(name);
    if (!window->grab().save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
}
