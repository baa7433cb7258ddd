#include "FirstPaintReport.h"

#include "ControlIds.h"
#include "Dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

FirstPaintReport::FirstPaintReport() {
    if (!qEnvironmentVariableIsEmpty("KORVANE_REPORT_FIRST_PAINT"))
        QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintReport::eventFilter(QObject* watched, QEvent* event) {
    if (m_mainWindow || event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    // The main window is the one with the pages' tabs.
    bool isMain = false;
    for (QWidget* child : window->findChildren<QWidget*>())
        isMain = isMain || child->property("controlId").toInt() == IDC_TABS;
    if (!isMain)
        return false;
    m_mainWindow = window;
    // Once this paint has been carried out.
    QTimer::singleShot(0, this, [this] {
        std::fputs("first paint\n", stdout);
        std::fflush(stdout);
        if (auto* dialog = dynamic_cast<fw::CDialog*>(fw::WindowFromWidget(m_mainWindow)))
            dialog->EndDialog(fw::IDCANCEL);
    });
    return false;
}
