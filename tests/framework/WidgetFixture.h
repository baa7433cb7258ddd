#pragma once
// Shared set-up of the widget tests: a QApplication, the message pump, and the
// good fixture module as the first place to look for templates and strings.
#include "Dialog.h"
#include "Resources.h"
#include "TestApp.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fwtest {

// Answers the next modal window of class W that appears, on the UI thread.
template <class W = QWidget, class F> void AnswerNextModal(F answer) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start(5);
}

// A plain parent window for pages, as the tab control is in the program.
struct PageHost {
    PageHost() { wnd.Attach(&widget); }
    ~PageHost() { wnd.Detach(); }
    QWidget widget;
    fw::CWnd wnd;
};

class WidgetTest : public testing::Test {
protected:
    void SetUp() override {
        App();
        m_pump = std::make_unique<fw::MessagePump>();
        m_module = fw::LoadLanguageModule("fwtest_good", {});
        ASSERT_TRUE(m_module);
        fw::AfxSetResourceHandle(m_module);
    }
    void TearDown() override {
        fw::AfxSetResourceHandle(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_pump.reset();
    }
    // Runs `body` inside the modal loop of `dialog`, then ends it with `result`
    // (unless the body ended it); returns what DoModal returned.
    static fw::INT_PTR RunModal(fw::CDialog& dialog, std::function<void()> body, int result = fw::IDOK) {
        QTimer::singleShot(0, [&dialog, body, result] {
            // Keys go to the focus widget of the active window, as for a user.
            QApplication::setActiveWindow(dialog.GetWidget());
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.GetWidget()));
            body();
            if (dialog.GetWidget() && dialog.GetWidget()->isVisible())
                dialog.EndDialog(result);
        });
        return dialog.DoModal();
    }

    std::unique_ptr<fw::MessagePump> m_pump;
    fw::HMODULE m_module;
};

} // namespace fwtest
