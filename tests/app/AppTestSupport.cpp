#include "AppTestSupport.h"

#include "Dialog.h"
#include "MainApp.h"
#include "Messages.h"
#include "Profile.h"
#include "Resources.h"
#include "TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace apptest {

QApplication* g_app = nullptr;
fw::MessagePump* g_pump = nullptr;

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "app-test";
    static char* argv[] = {name, nullptr};
    // Tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Held where the leak checker sees them: the compiler drops a static
    // that is never read, and the objects then count as leaked.
    if (!g_app)
        g_app = new QApplication(argc, argv);
    if (!g_pump)
        g_pump = new fw::MessagePump;
}

void InstallModule(const std::string& name) {
    EnsureApplication();
    fw::HMODULE module = fw::LoadLanguageModule(name, KorvaneFormatRoles());
    ASSERT_TRUE(module) << name << " not found beside the test program";
    fw::AfxSetResourceHandle(module, KorvaneFormatRoles());
}

RecordingPresenter::RecordingPresenter() : m_previous(fw::SetPresenter(this)) {}

RecordingPresenter::~RecordingPresenter() {
    fw::SetPresenter(m_previous);
}

int RecordingPresenter::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    boxes.push_back({text, caption, flags, {}});
    if (!answers.empty()) {
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    switch (flags & 0xF) {
    case fw::MB_YESNO:
        return fw::IDNO;
    case fw::MB_YESNOCANCEL:
        return fw::IDCANCEL;
    default:
        return fw::IDOK;
    }
}

int RecordingPresenter::AskChoice(const fw::ChoiceRequest& request) {
    const int answer = MessageBox(request.text, request.caption, fw::MB_YESNOCANCEL | request.icon);
    boxes.back().buttons = {request.yes, request.no, request.cancel};
    return answer;
}

std::optional<std::string> RecordingPresenter::SaveFile(const fw::SaveFileRequest&) {
    return std::nullopt;
}

ScratchProfile::ScratchProfile() {
    fw::SetProfileLocation("Korvane", m_dir.path().string());
}

ScratchProfile::~ScratchProfile() {
    fw::SetProfileLocation("Korvane");
}

void ScratchProfile::Write(const std::string& iniText) {
    testsupport::WriteFile(m_dir / "Korvane.ini", iniText);
}

void WhenWindowShows(std::function<void(QWidget* window)> body, QWidget* other) {
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [body, deadline, poll, other] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window || window == other) {
            if (deadline->hasExpired()) {
                ADD_FAILURE() << "no modal window appeared";
                *poll = nullptr;
                return;
            }
            QTimer::singleShot(5, *poll);
            return;
        }
        body(window);
        // End what the test left open, without asking anybody.
        if (QApplication::activeModalWidget() == window) {
            if (auto* dialog = dynamic_cast<fw::CDialog*>(fw::WindowFromWidget(window)))
                dialog->EndDialog(fw::IDCANCEL);
        }
        *poll = nullptr; // break the self-reference
    };
    QTimer::singleShot(0, *poll);
}

bool SpinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(2000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QWidget* Control(QWidget* root, int id) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (child->property("controlId").toInt() == id)
            return child;
    }
    return nullptr;
}

} // namespace apptest

// Fontconfig keeps caches for the life of the process that the leak checker
// reports at exit; they are not ours. The application and the message pump
// live for the whole process on purpose (their pointers may be optimised away).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:apptest::EnsureApplication\n";
}
