#include "TabControl.h"

#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

namespace fw {
namespace {

// Pages go at (2, 25) inside the control, so the tabs and the frame's top
// line must fit above that.
constexpr int kMaxBarHeight = 23;

int BarHeight(const QTabBar* bar) {
    return std::min(bar->sizeHint().height(), kMaxBarHeight);
}

} // namespace

TabControl::TabControl(QWidget* parent) : QWidget(parent), m_bar(new QTabBar(this)) {
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    setFocusProxy(m_bar);
    connect(m_bar, &QTabBar::currentChanged, this, &TabControl::onBarChanged);
}

int TabControl::insertTab(int index, const QString& text) {
    const bool wasReverting = m_reverting;
    m_reverting = true; // the first tab becomes current without asking anyone
    const int at = m_bar->insertTab(index, text);
    m_reverting = wasReverting;
    m_current = m_bar->currentIndex();
    m_bar->resize(width(), BarHeight(m_bar));
    return at;
}

int TabControl::count() const {
    return m_bar->count();
}

void TabControl::setCurrentIndex(int index) {
    if (index < 0 || index >= m_bar->count())
        return;
    m_reverting = true;
    m_bar->setCurrentIndex(index);
    m_reverting = false;
    m_current = index;
}

QString TabControl::tabText(int index) const {
    return m_bar->tabText(index);
}

void TabControl::onBarChanged(int index) {
    if (m_reverting || index == m_current)
        return;
    // The bar has moved already (mouse, keys, wheel): ask, and move it back if refused.
    if (selectionChanging && selectionChanging()) {
        m_reverting = true;
        m_bar->setCurrentIndex(m_current);
        m_reverting = false;
        return;
    }
    m_current = index;
    emit selectionChanged();
}

void TabControl::resizeEvent(QResizeEvent* event) {
    m_bar->resize(width(), BarHeight(m_bar));
    QWidget::resizeEvent(event);
}

void TabControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    const int barHeight = BarHeight(m_bar);
    option.rect = rect().adjusted(0, barHeight - 1, 0, 0);
    option.tabBarSize = m_bar->size();
    option.shape = QTabBar::RoundedNorth;
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

} // namespace fw
