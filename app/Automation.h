#pragma once
// Requests from the benchmark and the screenshot script, made through the
// environment and otherwise inactive:
//   KORVANE_REPORT_FIRST_PAINT=1  print "first paint" at the main window's
//                                 first paint, then close it (bench_startup)
//   KORVANE_SCREENSHOTS=<prefix>  save <prefix>upload.png, <prefix>monitor.png
//                                 and <prefix>about.png, then close
//   KORVANE_SCREENSHOT_UPLOAD=1   with KORVANE_SCREENSHOTS: also upload the
//                                 panel's queue and save <prefix>upload-filled.png
//   KORVANE_SCREENSHOTS_MONITOR_LOG=<file>  with KORVANE_SCREENSHOTS: then also
//                                 monitor the selected queue into <file> for
//                                 a few seconds and save <prefix>monitor-running.png
//   KORVANE_SCREENSHOTS_MONITOR_MS=<ms>  how long that monitoring runs (3000)
//   KORVANE_SCREENSHOTS_EXPORT=<file>  with KORVANE_SCREENSHOT_UPLOAD: export
//                                 the upload through the save dialog, choosing
//                                 the file type of <file>'s extension, and save
//                                 <prefix>export.png of the dialog
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class AutomationHooks : public QObject {
public:
    AutomationHooks();
    ~AutomationHooks() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnMainWindowPainted(QWidget* window);
    void OnAboutBoxPainted(QWidget* window);
    void UploadThenShoot(QWidget* window);
    void OpenAboutBox(QWidget* window);
    void Save(QWidget* window, const char* name);
    void ShootMonitor(QWidget* window);
    void MonitorForAWhile(QWidget* window);
    void ShowAboutBox(QWidget* window);
    void OnSaveDialogPainted(QWidget* dialog);

    bool m_reportFirstPaint = false;
    QString m_screenshotPrefix;
    QString m_monitorLog;
    QString m_exportFile;
    int m_monitorMs = 3000;
    bool m_exportAnswered = false;
    QPointer<QWidget> m_mainWindow;
    bool m_aboutDone = false;
    bool m_shootUpload = false;
};
