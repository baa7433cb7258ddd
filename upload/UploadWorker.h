#pragma once
// The upload worker: runs UploadQueue on a thread of its own and reports to
// the page only through the page's window handle, so a worker that outlives
// its page can never reach it. It holds no page pointer: the handle, the
// shared stop flag and the link are all it has.
#include "Messages.h"
#include "QueueTypes.h"

#include <atomic>
#include <chrono>
#include <memory>

class PlcLink;

// Sent (synchronously) by the worker to the page; wParam points to a payload
// on the worker's stack that lives until the send returns.
enum : fw::UINT {
    UM_UPLOAD_DONE = fw::WM_USER + 3,      // wParam: UploadQueue's result, lParam: started
    UM_UPLOAD_BEGIN = fw::WM_USER + 0x100, // wParam: const QueueStatus*
    UM_UPLOAD_ENTRY,                       // wParam: const UploadEntryCall*
    UM_UPLOAD_END,                         // wParam: const UploadEndCall*
};

struct UploadEntryCall {
    int total;
    int index;
    const std::string* text;
};

struct UploadEndCall {
    const LinkEvent* outcome;
    int stopped;
};

class UploadWorker {
public:
    // Starts UploadQueue on `link` at once. `link` must outlive the thread
    // (it is the application object); `keepRunning` is the page's stop flag.
    static std::shared_ptr<UploadWorker> Start(PlcLink& link, fw::HWND page,
                                               std::shared_ptr<std::atomic<int>> keepRunning);
    // Lets a thread that has not ended go on alone: it still ends and is released.
    ~UploadWorker();
    UploadWorker(const UploadWorker&) = delete;
    UploadWorker& operator=(const UploadWorker&) = delete;

    // Waits at most `timeout` for the thread; true when it has ended.
    bool Join(std::chrono::milliseconds timeout);

private:
    UploadWorker();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Upload threads that have not ended yet, abandoned ones included (tests and
// shutdown wait on it).
int RunningUploadWorkers();
