#include "WaitCursor.h"

#include <atomic>

namespace fw {
namespace {
std::atomic<IWaitCursorBackend*> g_backend{nullptr};
}

IWaitCursorBackend* SetWaitCursorBackend(IWaitCursorBackend* backend) {
    return g_backend.exchange(backend);
}

CWaitCursor::CWaitCursor() : m_backend(g_backend.load()) {
    if (m_backend)
        m_backend->Begin();
}

CWaitCursor::~CWaitCursor() {
    if (m_backend)
        m_backend->End();
}

} // namespace fw
