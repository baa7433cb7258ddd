// The yardstick for Korvane's start-up: the least a Qt Widgets program with
// a similar window does (a dialog with a tab widget and a table view). It
// prints one line at its first paint and quits.
#include <QApplication>
#include <QDialog>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

class FirstPaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            // Report after the paint has been carried out.
            QTimer::singleShot(0, [] {
                std::fputs("first paint\n", stdout);
                std::fflush(stdout);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(700, 522);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    auto* table = new QTableView;
    auto* model = new QStandardItemModel(0, 20, table);
    table->setModel(model);
    tabs->addTab(table, QStringLiteral("Upload"));
    tabs->addTab(new QWidget, QStringLiteral("Monitor"));
    layout->addWidget(tabs);
    FirstPaintReporter reporter;
    dialog.installEventFilter(&reporter);
    dialog.show();
    return app.exec();
}
