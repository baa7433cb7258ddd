#pragma once
// KORVANE_REPORT_FIRST_PAINT=1: print "first paint" once the main window has
// been painted, then close it. The start-up benchmark times it and the checks
// of an installed program wait for it; it answers no question and changes no
// file. Inactive otherwise.
#include <QObject>
#include <QPointer>

class QWidget;

class FirstPaintReport : public QObject {
public:
    FirstPaintReport();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_mainWindow;
};
