#pragma once
// What the shell's tests share: one QApplication with its message pump, the
// English module installed, a presenter that records boxes and answers them
// from a script, and a profile in a temporary folder.
#include "MachineSettings.h"
#include "Presenter.h"
#include "TempDir.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace apptest {

// Makes the QApplication and the message pump on first use.
void EnsureApplication();

// Installs the language module `name` ("korvane_en") for strings and templates.
void InstallModule(const std::string& name);

struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
    std::vector<std::string> buttons; // a choice's button texts, in order
};

class RecordingPresenter : public fw::IPresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    int AskChoice(const fw::ChoiceRequest& request) override;
    std::optional<std::string> SaveFile(const fw::SaveFileRequest& request) override;

    std::vector<Box> boxes;
    // Answers given in turn; IDOK (IDNO for Yes/No boxes, IDCANCEL for
    // choices) once they run out.
    std::deque<int> answers;

private:
    fw::IPresenter* m_previous;
};

// A machine-wide store the user may write to, whoever runs the test.
class WritableMachineSettings : public fw::IMachineSettings {
public:
    std::string Location() const override { return "test"; }
    bool CanWrite() const override { return true; }
};

// A profile of its own below a temporary folder for the test's lifetime.
class ScratchProfile {
public:
    ScratchProfile();
    ~ScratchProfile();
    const std::filesystem::path& Directory() const { return m_dir.path(); }
    // Writes the profile file by hand (an INI text with a "[Config]" section).
    void Write(const std::string& iniText);

private:
    testsupport::TempDir m_dir;
};

// Runs `body` inside the modal loop of the next modal window other than
// `other`, then ends that window if the test left it open. Fails the test
// when no window shows up in time.
void WhenWindowShows(std::function<void(QWidget* window)> body, QWidget* other = nullptr);

// Runs the event loop until `done` holds or two seconds pass.
bool SpinUntil(const std::function<bool()>& done);

// The widget with control ID `id` below `root`.
QWidget* Control(QWidget* root, int id);

} // namespace apptest
