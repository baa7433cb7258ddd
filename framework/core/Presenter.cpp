#include "Presenter.h"

#include <atomic>
#include <mutex>

namespace fw {
namespace {

class SilentPresenter final : public IPresenter {
public:
    int MessageBox(const std::string&, const std::string&, unsigned flags) override {
        switch (flags & 0xF) {
        case MB_YESNO:
            return IDNO;
        case MB_YESNOCANCEL:
            return IDCANCEL; // nobody asked: nothing is given up
        default:
            return IDOK;
        }
    }
    std::optional<std::string> SaveFile(const SaveFileRequest&) override { return std::nullopt; }
};

SilentPresenter g_silent;
std::atomic<IPresenter*> g_presenter{nullptr};
std::mutex g_nameMutex;
std::string g_appName = "Korvane";

} // namespace

int IPresenter::AskChoice(const ChoiceRequest& request) {
    return MessageBox(request.text, request.caption, MB_YESNOCANCEL | (request.icon & 0xF0));
}

IPresenter& Presenter() {
    IPresenter* p = g_presenter.load();
    return p ? *p : g_silent;
}

IPresenter* SetPresenter(IPresenter* presenter) {
    return g_presenter.exchange(presenter);
}

std::string AppName() {
    std::lock_guard lock(g_nameMutex);
    return g_appName;
}

void SetAppName(std::string name) {
    std::lock_guard lock(g_nameMutex);
    g_appName = std::move(name);
}

int AfxMessageBox(const std::string& text, unsigned flags) {
    return Presenter().MessageBox(text, AppName(), flags);
}

} // namespace fw
