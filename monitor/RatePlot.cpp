#include "RatePlot.h"

#include "Format.h"
#include "Profile.h"
#include "StringIds.h"
#include "Strings.h"

#include <QPainter>
#include <QToolButton>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickMs = 1000;
constexpr int kGap = 4;             // between the list and the plot
constexpr int kPlotMinHeight = 120; // unfolded, when the room allows it
constexpr int kListMinHeight = 60;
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
    m_newestTime = std::time(nullptr);
    UpdateDescription();
}

void RatePlot::Begin() {
    m_history.Begin(m_now(), Received());
    m_newestTime = std::time(nullptr);
    m_timer.start(kTickMs);
    UpdateDescription();
    update();
}

void RatePlot::End() {
    if (!m_history.Running())
        return;
    m_timer.stop();
    m_history.End(m_now(), Received());
    m_newestTime = std::time(nullptr);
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
    m_newestTime = std::time(nullptr);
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
    setGeometry(list->geometry().left(), list->geometry().bottom() + 1, list->width(), 0);
    Fit();
}

void RatePlot::Fit() {
    if (!m_list)
        return;
    const QRect area = m_list->geometry().united(geometry());
    int height = HeaderHeight();
    if (m_unfolded) {
        const int room = area.height() - kGap - kListMinHeight;
        height = std::max(height, std::min(std::max(area.height() * 2 / 5, kPlotMinHeight), room));
    }
    height = std::min(height, std::max(area.height() - kGap, 0));
    m_list->setGeometry(area.left(), area.top(), area.width(), std::max(area.height() - height - kGap, 0));
    setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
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
    const int peak = NiceCeiling(std::max(m_history.Peak(), 10));
    const int labelWidth = metrics.horizontalAdvance(QString::number(peak)) + 8;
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
    // The time shown grows by whole minutes up to the last ten.
    const int shown =
        std::min(RateHistory::kSeconds, std::max(kShortestSpan, (m_history.Size() + 59) / 60 * 60));
    const int step = shown <= 60 ? 15 : shown <= 300 ? 60 : 120;
    const double span = shown - 1;
    auto xOf = [&](double secondsAgo) { return frame.right() - secondsAgo / span * frame.width(); };
    for (int ago = 0; ago <= shown; ago += step) {
        const int x = static_cast<int>(std::lround(xOf(std::min<double>(ago, span))));
        gridLines.append(QLineF(x, frame.top(), x, frame.bottom()));
        const QString label = ClockText(m_newestTime - ago, step < 60);
        const int w = metrics.horizontalAdvance(label);
        painter.setPen(axisText);
        painter.drawText(std::clamp(x - w / 2, 0, width() - w), frame.bottom() + 3 + metrics.ascent(), label);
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
    for (int i = 0; i < n; ++i)
        line << QPointF(xOf(n - 1 - i), frame.bottom() - m_history.At(i).entries * scale);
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
