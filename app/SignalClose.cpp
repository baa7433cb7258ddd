#include "SignalClose.h"

#include "Dialog.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe.
extern "C" void OnCloseSignal(int) {
    const int saved = errno;
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &one, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

struct SignalClose::Impl {
    std::unique_ptr<QSocketNotifier> notifier;
};

void SignalClose::CatchSignals() {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

SignalClose::SignalClose(fw::CDialog& dialog) : m_impl(new Impl) {
    CatchSignals();
    if (g_pipe[0] < 0)
        return;
    m_impl->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [&dialog] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        // A box or file dialog open now would hold the window up: each is
        // answered as cancelled (entries not exported stay in their journals).
        for (int i = 0; i < 8; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == dialog.GetWidget())
                break;
            if (auto* box = qobject_cast<QDialog*>(modal))
                box->reject();
            else
                modal->close();
        }
        dialog.EndDialog(fw::IDCANCEL);
    });
}

// The signals stay caught: one that comes while the program finishes its
// workers is the same request again.
SignalClose::~SignalClose() {
    delete m_impl;
}
