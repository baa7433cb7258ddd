// The simulated PLC of --simulate behind the real main dialog: the panel
// points at it and the upload page's check reaches it through libtarvo.so.
#include "DemoPlc.h"
#include "AppTestSupport.h"
#include "Format.h"
#include "MainDlg.h"
#include "PlcLink.h"
#include "Strings.h"

#include "IpAddressEdit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using apptest::Control;

class DemoPlcTest : public testing::Test {
protected:
    void SetUp() override {
        apptest::InstallModule("korvane_en");
        previousMachine = fw::SetMachineSettings(&machine);
    }
    void TearDown() override { fw::SetMachineSettings(previousMachine); }

    // Presses Check with `queue` picked in the panel; returns the status line.
    std::string Check(QWidget* window, int queue) {
        auto* queues = qobject_cast<QComboBox*>(Control(window, 1015));
        queues->setCurrentIndex(queue);
        emit queues->activated(queue);
        qobject_cast<QPushButton*>(Control(window, 1002))->click();
        return qobject_cast<QLabel*>(Control(window, 1023))->text().toStdString();
    }

    apptest::ScratchProfile profile;
    apptest::RecordingPresenter presenter;
    apptest::WritableMachineSettings machine;
    fw::IMachineSettings* previousMachine = nullptr;
    PlcLink link;
};

TEST_F(DemoPlcTest, ThePanelPointsAtTheSimulatorAndTheDemoQueuesAnswer) {
    DemoPlc demo;
    ASSERT_NE(demo.Port(), 0);
    ASSERT_TRUE(demo.PresetPanel());

    CMainDlg dlg(link);
    apptest::WhenWindowShows([&](QWidget* window) {
        EXPECT_EQ(qobject_cast<fw::IpAddressEdit*>(Control(window, 1003))->text().toStdString(), "127.0.0.1");
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(window, 1004))->text().toStdString(),
                  std::to_string(demo.Port()));

        EXPECT_EQ(Check(window, 1), ">> " + fw::Format(fw::LoadString(2033), 200, 1));
        // The status words of a queue the PLC does not support.
        EXPECT_EQ(Check(window, 3), ">> " + fw::Format(fw::LoadString(2033), 0, 0));
        // Queue 2 fills by itself, two entries a second.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (demo.Plc().waiting(2) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string filling = Check(window, 2);
        EXPECT_NE(filling, ">> " + fw::Format(fw::LoadString(2033), 0, 1));
        EXPECT_NE(filling.find("(queue status 1)"), std::string::npos) << filling;
        EXPECT_TRUE(presenter.boxes.empty());
    });
    dlg.DoModal();
}

TEST_F(DemoPlcTest, StopsServingWhenItGoes) {
    // A connection made while it serves is closed when it goes; nothing
    // depends on what may listen on its port afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        DemoPlc demo;
        ASSERT_TRUE(demo.PresetPanel());
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(demo.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    pollfd closed{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 30000), 1) << "the connection stayed open";
    char byte = 0;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

} // namespace
