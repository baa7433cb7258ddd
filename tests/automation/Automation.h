#pragma once
// What the screenshot script and the tests of the built program ask of the
// automation runner (automation/korvane, never installed), made through the
// environment and otherwise inactive:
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
//   KORVANE_TEST_STEPS=<steps>    tests of the built program: once the main
//                                 window shows and the start-up offer was
//                                 made, runs the steps, separated by ';':
//                                 "upload" (press Upload, wait for its end),
//                                 "export=<file>" (press Export; the save
//                                 dialog answers <file>), "close" (close the
//                                 window as a user does). Boxes are printed
//                                 on stdout ("box: <text>") and answered: OK,
//                                 choices with KORVANE_TEST_CHOICE (yes, no,
//                                 cancel; cancel when unset). Prints "steps
//                                 done" after the last one.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;
class TestStepPresenter;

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
    void RunTestSteps(QWidget* window);
    void WaitThenRun(QWidget* window, int pollMs);

    QStringList m_testSteps;
    std::unique_ptr<TestStepPresenter> m_testPresenter;
    QString m_screenshotPrefix;
    QString m_monitorLog;
    QString m_exportFile;
    int m_monitorMs = 3000;
    bool m_exportAnswered = false;
    QPointer<QWidget> m_mainWindow;
    bool m_aboutDone = false;
    bool m_shootUpload = false;
};
