#include "RatePlot.h"

#include "Format.h"
#include "Profile.h"
#include "StringIds.h"
#include "Strings.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickMs = 1000;
constexpr int kGap = 4;             // between the list and the plot
constexpr int kPlotMinHeight = 160; // unfolded, when the room allows it
constexpr int kListMinHeight = 60;
constexpr double kLeastShare = 0.15, kMostShare = 0.85; // of the room, as the user drags it
constexpr int kScaleSeconds = 120;                      // the scale follows the last two minutes
constexpr int kRecentSeconds = 10;                      // and never cuts the last ten seconds
constexpr int kShortestSpan = 60; // a run's first minute fills the plot, not a sliver of it
constexpr const char* kProfileKey = "RatePlot";

QString Text(unsigned id) {
    return QString::fromStdString(fw::LoadString(id));
}

// 1, 2 or 5 times a power of ten, at least `value`.
int NiceCeiling(int value) {
    int step = 1;
    for (;;) {
        for (int factor : {1, 2, 5}) {
            if (step * factor >= value)
                return step * factor;
        }
        if (step > 100000000)
            return value;
        step *= 10;
    }
}

bool IsDark(const QColor& color) {
    return color.lightness() < 128;
}

// `front` laid over `back` with the given opacity, as an opaque colour.
QColor Blend(const QColor& front, const QColor& back, double opacity) {
    return QColor::fromRgbF(static_cast<float>(front.redF() * opacity + back.redF() * (1 - opacity)),
                            static_cast<float>(front.greenF() * opacity + back.greenF() * (1 - opacity)),
                            static_cast<float>(front.blueF() * opacity + back.blueF() * (1 - opacity)));
}

// The handle between the list and the plot: dragged up or down, it moves the
// border between them.
class SplitHandle : public QWidget {
public:
    SplitHandle(QWidget* parent, RatePlot& plot) : QWidget(parent), m_plot(plot) {
        setCursor(Qt::SplitVCursor);
        setAccessibleName(QStringLiteral("splitter"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        m_lastY = static_cast<int>(event->globalPosition().y());
        m_dragging = event->button() == Qt::LeftButton;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_dragging)
            return;
        const int y = static_cast<int>(event->globalPosition().y());
        m_plot.DragSplit(y - m_lastY);
        m_lastY = y;
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_dragging = false; }

private:
    RatePlot& m_plot;
    int m_lastY = 0;
    bool m_dragging = false;
};

QString ClockText(std::time_t time, bool seconds) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, seconds ? "%H:%M:%S" : "%H:%M", &local);
    return QString::fromLatin1(text);
}

} // namespace

RatePlot::RatePlot(QWidget* parent, std::function<long long()> received)
    : QWidget(parent), m_received(std::move(received)) {
    m_title = Text(IDS_RATE_TITLE);
    m_legendFormat = Text(IDS_RATE_LEGEND);
    m_lostText = Text(IDS_RATE_LINK_LOST);
    m_reconnectedText = Text(IDS_RATE_RECONNECTED);
    m_axisTitle = Text(IDS_RATE_AXIS);
    setAccessibleName(m_title);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Follows the bottom edge and the width; Fit() shares the height.
    setProperty("anchor", QStringLiteral("lrb"));

    m_toggle = new QToolButton(this);
    m_toggle->setText(m_title);
    m_toggle->setAccessibleName(Text(IDS_RATE_TOGGLE));
    m_toggle->setToolTip(Text(IDS_RATE_TOGGLE));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAutoRaise(true);
    m_toggle->setCheckable(true);
    m_toggle->setFocusPolicy(Qt::StrongFocus);
    // Only the user's fold or unfold is kept: the profile gains no key by a mere start.
    connect(m_toggle, &QToolButton::clicked, this, [this](bool on) {
        SetUnfolded(on);
        fw::WriteProfileInt("Config", kProfileKey, on ? 1 : 0);
    });
    m_unfolded = fw::GetProfileInt("Config", kProfileKey, 1) != 0;
    m_toggle->setChecked(m_unfolded);
    m_toggle->setArrowType(m_unfolded ? Qt::DownArrow : Qt::RightArrow);

    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_newestTime = m_wallNow();
    UpdateDescription();
}

void RatePlot::Begin() {
    m_history.Begin(m_now(), Received());
    m_newestTime = m_wallNow();
    m_timer.start(kTickMs);
    UpdateDescription();
    update();
}

void RatePlot::End() {
    if (!m_history.Running())
        return;
    m_timer.stop();
    m_history.End(m_now(), Received());
    m_newestTime = m_wallNow();
    UpdateDescription();
    update();
}

void RatePlot::LinkLost() {
    m_history.MarkLinkLost(m_now(), Received());
}

void RatePlot::Reconnected() {
    m_history.MarkReconnected(m_now(), Received());
}

void RatePlot::Tick() {
    m_history.Advance(m_now(), Received());
    m_newestTime = m_wallNow();
    UpdateDescription();
    // The fold button stays as it is; repainting it would cost as much as a good part of the plot.
    update(QRegion(rect()).subtracted(m_toggle->geometry()));
}

QString RatePlot::LegendText() const {
    return QString::fromStdString(
        fw::Format(m_legendFormat.toStdString(), m_history.Current(), m_history.Total()));
}

void RatePlot::UpdateDescription() {
    const QString text = LegendText();
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
}

// ---- room ------------------------------------------------------------------

int RatePlot::HeaderHeight() const {
    return m_toggle->sizeHint().height() + 2;
}

void RatePlot::ShareRoomWith(QWidget* list) {
    m_list = list;
    if (!list)
        return;
    if (!m_handle && parentWidget())
        m_handle = new SplitHandle(parentWidget(), *this);
    m_areaTop = list->geometry().top();
    setGeometry(list->geometry().left(), list->geometry().bottom() + 1, list->width(), 0);
    Fit();
}

// The room from the list's top (which stays) to the plot's bottom (which
// follows the page's bottom edge), whatever the anchors made of the list.
QRect RatePlot::Room() const {
    return QRect(QPoint(geometry().left(), m_areaTop), geometry().bottomRight());
}

void RatePlot::Fit() {
    if (!m_list)
        return;
    const QRect area = Room();
    int height = HeaderHeight();
    if (m_unfolded) {
        const int room = area.height() - kGap - kListMinHeight;
        const int wanted = static_cast<int>(area.height() * m_share);
        height = std::max(height, std::min(std::max(wanted, kPlotMinHeight), room));
    }
    height = std::min(height, std::max(area.height() - kGap, 0));
    const int listHeight = std::max(area.height() - height - kGap, 0);
    m_list->setGeometry(area.left(), area.top(), area.width(), listHeight);
    setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    if (m_handle) {
        m_handle->setGeometry(area.left(), area.top() + listHeight, area.width(), kGap);
        m_handle->setVisible(m_unfolded);
    }
}

void RatePlot::DragSplit(int dy) {
    if (!m_list || !m_unfolded)
        return;
    const QRect area = Room();
    if (area.height() <= 0)
        return;
    m_share = std::clamp((height() - dy) / double(area.height()), kLeastShare, kMostShare);
    Fit();
}

void RatePlot::SetUnfolded(bool unfolded) {
    m_unfolded = unfolded;
    if (m_toggle->isChecked() != unfolded)
        m_toggle->setChecked(unfolded);
    m_toggle->setArrowType(unfolded ? Qt::DownArrow : Qt::RightArrow);
    Fit();
    update();
}

void RatePlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_toggle->move(0, 1);
}

// ---- painting ----------------------------------------------------------------

void RatePlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor window = pal.color(QPalette::Window);
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    const QColor windowText = pal.color(QPalette::WindowText);
    const bool dark = IsDark(base);
    const QColor lostColor = dark ? QColor(255, 120, 120) : QColor(200, 30, 30);
    const QColor backColor = dark ? QColor(110, 220, 130) : QColor(20, 130, 50);
    QColor lineColor = pal.color(QPalette::Highlight);
    // A highlight too close to the background (some themes) would hide the line.
    if (std::abs(lineColor.lightness() - base.lightness()) < 60)
        lineColor = dark ? QColor(120, 180, 255) : QColor(20, 90, 200);

    const QFontMetrics metrics(font());
    const int header = HeaderHeight();
    // The plot's frame: y labels on its left, clock times below it.
    // At least 10, so that the middle line's label is a whole number too.
    const int peak = ScaleTop(m_history);
    // The axis title stands on its side at the left edge, the labels beside it.
    const int titleWidth = metrics.height() + 4;
    const int labelWidth = titleWidth + metrics.horizontalAdvance(QString::number(peak)) + 8;
    const QRect frame(labelWidth, header + metrics.height() / 2, width() - labelWidth - 8,
                      height() - header - metrics.height() / 2 - metrics.height() - 6);
    const bool plotted = m_unfolded && frame.width() >= 20 && frame.height() >= 10;
    // Each pixel is filled once (a fill of the whole widget costs as much as the rest).
    if (plotted) {
        painter.fillRect(0, 0, width(), frame.top(), window);
        painter.fillRect(0, frame.top(), frame.left(), frame.height(), window);
        painter.fillRect(frame.right() + 1, frame.top(), width() - frame.right() - 1, frame.height(), window);
        painter.fillRect(0, frame.bottom() + 1, width(), height() - frame.bottom() - 1, window);
        painter.fillRect(frame, base);
    } else {
        painter.fillRect(rect(), window);
    }

    // The legend: rate and total, then the two marks' keys, right-aligned.
    {
        const int y = (header - metrics.height()) / 2 + metrics.ascent();
        int x = width() - 6;
        auto key = [&](const QString& label, const QColor& color, Qt::PenStyle style) {
            const int w = metrics.horizontalAdvance(label);
            if (x - w - 20 < m_toggle->width() + 12)
                return;
            x -= w;
            painter.setPen(windowText);
            painter.drawText(x, y, label);
            x -= 6;
            painter.setPen(QPen(color, 2, style));
            painter.drawLine(x, y - metrics.ascent() + 1, x, y + metrics.descent() - 1);
            x -= 16;
        };
        const QString legend = LegendText();
        const int legendWidth = metrics.horizontalAdvance(legend);
        const int keysRoom = x - legendWidth - 24;
        if (m_unfolded && keysRoom > m_toggle->width()) {
            key(m_reconnectedText, backColor, Qt::SolidLine);
            key(m_lostText, lostColor, Qt::DashLine);
        }
        if (x - legendWidth - 14 > m_toggle->width() + 4) {
            x -= legendWidth;
            painter.setPen(windowText);
            painter.drawText(x, y, legend);
            x -= 8;
            painter.setPen(QPen(lineColor, 2));
            painter.drawLine(x - 14, y - metrics.ascent() / 2, x, y - metrics.ascent() / 2);
        }
    }
    if (!plotted)
        return;
    const QColor grid = Blend(text, base, 0.18);
    const QColor axisText = Blend(windowText, window, 0.8);

    // The grid goes over the shaded outages, so it is drawn after them.
    QVarLengthArray<QLineF, 16> gridLines;
    painter.setPen(axisText);
    for (int i = 0; i <= 2; ++i) {
        const int value = peak * i / 2;
        const int y = frame.bottom() - static_cast<int>(std::lround(double(frame.height()) * i / 2));
        gridLines.append(QLineF(frame.left(), y, frame.right(), y));
        const QString label = QString::number(value);
        painter.drawText(frame.left() - 4 - metrics.horizontalAdvance(label), y + metrics.ascent() / 2,
                         label);
    }
    // The axis title, turned to run up the left edge beside the labels.
    if (metrics.horizontalAdvance(m_axisTitle) <= frame.height() + metrics.height()) {
        painter.save();
        painter.translate(2 + metrics.ascent(),
                          frame.center().y() + metrics.horizontalAdvance(m_axisTitle) / 2);
        painter.rotate(-90);
        painter.drawText(0, 0, m_axisTitle);
        painter.restore();
    }
    const int shown = ShownSeconds();
    const double span = shown - 1;
    auto xOf = [&](double secondsAgo) { return frame.right() - secondsAgo / span * frame.width(); };
    for (const TimeTick& tick : TimeTicks(m_newestTime, shown)) {
        const int x = static_cast<int>(std::lround(xOf(tick.secondsAgo)));
        gridLines.append(QLineF(x, frame.top(), x, frame.bottom()));
        const int w = metrics.horizontalAdvance(tick.label);
        painter.setPen(axisText);
        painter.drawText(std::clamp(x - w / 2, frame.left() - labelWidth + titleWidth, width() - w),
                         frame.bottom() + 3 + metrics.ascent(), tick.label);
    }

    const int n = m_history.Size();
    auto drawGrid = [&] {
        painter.setPen(grid);
        painter.drawLines(gridLines.constData(), static_cast<int>(gridLines.size()));
    };
    if (n == 0) {
        drawGrid();
        return;
    }
    painter.setClipRect(frame.adjusted(0, -1, 1, 1));
    const double secondWidth = frame.width() / span;
    // The link was down: a band over those seconds.
    QColor band = lostColor;
    band.setAlpha(dark ? 60 : 40);
    for (int i = 0; i < n;) {
        if (!(m_history.At(i).flags & RateHistory::LinkDown)) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && (m_history.At(j).flags & RateHistory::LinkDown))
            ++j;
        const double left = xOf(n - 1 - i) - secondWidth / 2, right = xOf(n - j) + secondWidth / 2;
        painter.fillRect(QRectF(QPointF(left, frame.top()), QPointF(right, frame.bottom())), band);
        i = j;
    }

    const double scale = frame.height() / double(peak);
    QPolygonF line;
    line.reserve(n);
    // Seconds above the scale are cut at the top edge; each run of them is
    // marked there with a small triangle and its highest value.
    struct Cut {
        double x;
        int value;
    };
    QVarLengthArray<Cut, 8> cuts;
    bool inCut = false;
    for (int i = 0; i < n; ++i) {
        const int entries = m_history.At(i).entries;
        const double x = xOf(n - 1 - i);
        line << QPointF(x, frame.bottom() - std::min(entries, peak) * scale);
        if (entries > peak) {
            if (!inCut)
                cuts.append({x, entries});
            else if (entries > cuts.back().value)
                cuts.back() = {x, entries};
        }
        inCut = entries > peak;
    }
    drawGrid();
    painter.setRenderHint(QPainter::Antialiasing);
    // Two thin lines a pixel apart: a pen as wide takes the slow path of the
    // stroker, many times the cost. The plot has no filled area below the
    // line for the same reason: filling it cost more than all the rest.
    painter.setPen(QPen(lineColor, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
    painter.translate(0, -1);
    painter.drawPolyline(line);
    painter.translate(0, 1);

    painter.setPen(Qt::NoPen);
    painter.setBrush(lineColor);
    for (const Cut& cut : cuts) {
        const QPointF tip(cut.x, frame.top() + 1);
        const QPointF triangle[] = {tip, tip + QPointF(-4, 6), tip + QPointF(4, 6)};
        painter.drawPolygon(triangle, 3);
        painter.setPen(windowText);
        painter.drawText(QPointF(cut.x + 6, frame.top() + metrics.ascent()), QString::number(cut.value));
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(Qt::NoBrush);

    // The marks, over the line so that they show where it drops.
    for (int i = 0; i < n; ++i) {
        const auto flags = m_history.At(i).flags;
        if (!(flags & (RateHistory::LinkLost | RateHistory::Reconnected)))
            continue;
        const double x = xOf(n - 1 - i);
        if (flags & RateHistory::LinkLost) {
            painter.setPen(QPen(lostColor, 2, Qt::DashLine));
            painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        }
        if (flags & RateHistory::Reconnected) {
            painter.setPen(QPen(backColor, 2, Qt::SolidLine));
            painter.drawLine(QPointF(x + 1, frame.top()), QPointF(x + 1, frame.bottom()));
        }
    }
}

// ---- scales ------------------------------------------------------------------

int RatePlot::ShownSeconds() const {
    // The time shown grows by whole minutes up to the last ten.
    return std::min(RateHistory::kSeconds, std::max(kShortestSpan, (m_history.Size() + 59) / 60 * 60));
}

std::vector<RatePlot::TimeTick> RatePlot::TimeTicks(std::time_t newest, int shown) {
    const int step = shown <= 60 ? 10 : shown <= 300 ? 60 : 120;
    std::vector<TimeTick> ticks;
    // Whole clock times: the local offset is whole minutes, so whole minutes
    // and ten seconds of the epoch are whole on the local clock too.
    for (std::time_t t = newest - newest % step; newest - t <= shown - 1; t -= step)
        ticks.push_back({static_cast<int>(newest - t), ClockText(t, step < 60)});
    return ticks;
}

int RatePlot::ScaleTop(const RateHistory& history) {
    const int n = history.Size();
    std::vector<int> recent;
    int lastSeconds = 0;
    for (int i = std::max(0, n - kScaleSeconds); i < n; ++i) {
        recent.push_back(history.At(i).entries);
        if (i >= n - kRecentSeconds)
            lastSeconds = std::max(lastSeconds, history.At(i).entries);
    }
    int usual = 0;
    if (!recent.empty()) {
        const auto at = recent.begin() + static_cast<std::ptrdiff_t>((recent.size() - 1) * 3 / 4);
        std::nth_element(recent.begin(), at, recent.end());
        usual = static_cast<int>(std::ceil(*at * 1.25));
    }
    return NiceCeiling(std::max({usual, lastSeconds, 10}));
}
