// The message pump on Qt: an eventfd wakes the UI thread through a socket
// notifier of Qt's event loop.
#include "PumpBackend.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fw {

bool pump::OnApplicationThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void pump::ReportHandlerFailure(UINT message, const char* what) {
    qWarning("Korvane: message handler (0x%x): %s", message, what);
}

struct MessagePump::Impl {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

MessagePump::MessagePump() : m_impl(std::make_unique<Impl>()) {
    m_impl->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int fd = m_impl->fd;
    if (fd >= 0) {
        m_impl->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [fd] {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
            DeliverPending();
        });
        pump::Start([fd] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        });
    } else {
        pump::Start(nullptr);
    }
}

MessagePump::~MessagePump() {
    pump::Stop();
    m_impl->notifier.reset();
    if (m_impl->fd >= 0)
        ::close(m_impl->fd);
}

} // namespace fw
