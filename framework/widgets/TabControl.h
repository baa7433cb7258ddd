#pragma once
// The tab control: a row of tabs over a framed area in which the host places
// its pages (child dialogs) itself. A change of tab by the user is first
// offered to the host, which may refuse it; SetCurrentIndex by the program
// asks nobody and reports nothing.
#include <QWidget>

#include <functional>

class QTabBar;

namespace fw {

class TabControl : public QWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);

    int insertTab(int index, const QString& text);
    int count() const;
    // The selected tab; while a change is offered it is still the old one.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QString tabText(int index) const;
    QTabBar* tabBar() const { return m_bar; }

    // Offered every change the user makes; returning true refuses it.
    std::function<bool()> selectionChanging;

signals:
    void selectionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onBarChanged(int index);

    QTabBar* m_bar;
    int m_current = -1;
    bool m_reverting = false;
};

} // namespace fw
