#include "UploadWorker.h"

#include "PlcLink.h"

#include <boost/thread/thread.hpp>

namespace {

std::atomic<int> g_running{0};

// Forwards every call to the page's window, where it runs on the UI thread
// while this thread waits. A page that is gone answers nothing, and the stop
// flag it cleared ends the loop.
class ForwardingSink final : public IUploadSink {
public:
    ForwardingSink(fw::HWND page, std::shared_ptr<std::atomic<int>> keepRunning)
        : m_page(std::move(page)), m_keepRunning(std::move(keepRunning)) {}

    void OnUploadBegin(const QueueStatus& status) override {
        fw::SendMessage(m_page, UM_UPLOAD_BEGIN, reinterpret_cast<fw::WPARAM>(&status));
    }
    void OnUploadEnd(const LinkEvent& outcome, int stopped) override {
        const UploadEndCall call{&outcome, stopped};
        fw::SendMessage(m_page, UM_UPLOAD_END, reinterpret_cast<fw::WPARAM>(&call));
    }
    void OnUploadEntry(int total, int index, const std::string& text) override {
        const UploadEntryCall call{total, index, &text};
        fw::SendMessage(m_page, UM_UPLOAD_ENTRY, reinterpret_cast<fw::WPARAM>(&call));
    }
    int KeepRunning() override { return m_keepRunning->load(); }

private:
    fw::HWND m_page;
    std::shared_ptr<std::atomic<int>> m_keepRunning;
};

void UploadThreadProc(PlcLink* link, fw::HWND page, std::shared_ptr<std::atomic<int>> keepRunning) {
    int started = 0;
    ForwardingSink sink(page, std::move(keepRunning));
    const int result = link->UploadQueue(&started, &sink);
    fw::PostMessage(page, UM_UPLOAD_DONE, static_cast<fw::WPARAM>(result), started);
    g_running.fetch_sub(1);
}

} // namespace

struct UploadWorker::Impl {
    boost::thread thread;
};

UploadWorker::UploadWorker() : m_impl(std::make_unique<Impl>()) {}

UploadWorker::~UploadWorker() {
    if (m_impl->thread.joinable())
        m_impl->thread.detach();
}

std::shared_ptr<UploadWorker> UploadWorker::Start(PlcLink& link, fw::HWND page,
                                                  std::shared_ptr<std::atomic<int>> keepRunning) {
    std::shared_ptr<UploadWorker> worker(new UploadWorker);
    g_running.fetch_add(1);
    try {
        worker->m_impl->thread =
            boost::thread(UploadThreadProc, &link, std::move(page), std::move(keepRunning));
    } catch (...) {
        g_running.fetch_sub(1);
        throw;
    }
    return worker;
}

bool UploadWorker::Join(std::chrono::milliseconds timeout) {
    if (!m_impl->thread.joinable())
        return true;
    return m_impl->thread.try_join_for(boost::chrono::milliseconds(timeout.count()));
}

int RunningUploadWorkers() {
    return g_running.load();
}
