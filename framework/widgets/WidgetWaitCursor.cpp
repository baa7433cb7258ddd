#include "WidgetWaitCursor.h"

#include "Messages.h"

#include <QApplication>
#include <QCursor>

namespace fw {

void WidgetWaitCursor::Begin() {
    if (!IsUiThread())
        return;
    ++m_depth;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void WidgetWaitCursor::End() {
    if (!IsUiThread() || m_depth == 0)
        return;
    --m_depth;
    QApplication::restoreOverrideCursor();
}

} // namespace fw
