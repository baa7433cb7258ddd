#pragma once
// The monitor page's rate plot: entries per second over the last ten minutes,
// one point a second, the moments of link loss and reconnection marked and
// the time the link was down shaded, the current rate and the run's total in
// the legend. A small painted widget: it follows the palette (light or dark),
// and a repaint once a second is a polyline of at most 600 points.
//
// It sits below the page's list in the room the list had; its header button
// folds it to a single line (the legend stays) and gives the room back.
#include "RateHistory.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>
#include <vector>

class QToolButton;

class RatePlot : public QWidget {
public:
    // `received` gives the run's received count; it is read on the UI thread
    // once a second while a run goes on, and at the marks.
    RatePlot(QWidget* parent, std::function<long long()> received);

    // A run starts (the history is cleared) or ends (the picture stays).
    void Begin();
    void End();
    void LinkLost();
    void Reconnected();

    // Takes the room of `list` (its present geometry) and shares it: the list
    // above, the plot below. Fit() shares it again after a resize, in which
    // the list grew or shrank and the plot moved with the bottom edge.
    void ShareRoomWith(QWidget* list);
    void Fit();
    // The handle between the list and the plot was dragged by `dy` pixels.
    void DragSplit(int dy);

    // Unfolded (the plot shown) or folded to its legend line; kept in the
    // profile for the next start.
    bool IsUnfolded() const { return m_unfolded; }
    void SetUnfolded(bool unfolded);

    // Tests and the benchmark give the time (the steady clock the seconds are
    // counted by, and the wall clock the time axis is labelled from).
    std::function<RateHistory::Clock::time_point()> m_now = [] { return RateHistory::Clock::now(); };
    std::function<std::time_t()> m_wallNow = [] { return std::time(nullptr); };

    // A mark of the time axis: how many seconds before the newest point, and
    // its clock time (whole minutes as HH:MM, 10-second steps as HH:MM:SS).
    struct TimeTick {
        int secondsAgo = 0;
        QString label;
    };
    // The marks for a view of `shown` seconds whose newest point is at
    // `newest`: every 10 s on a view of a minute or less, else every whole
    // minute (every second one beyond five minutes), at whole clock times.
    static std::vector<TimeTick> TimeTicks(std::time_t newest, int shown);
    std::vector<TimeTick> Ticks() const { return TimeTicks(m_newestTime, ShownSeconds()); }
    // The seconds the view spans: whole minutes, from one up to ten.
    int ShownSeconds() const;
    // The top of the rate axis: a round number above what three quarters of
    // the last two minutes' seconds held (with a quarter more) and above the
    // last ten seconds, at least 10. A burst that is neither (a start-up
    // backlog) does not flatten the rest: it is cut at the top edge and
    // marked there.
    static int ScaleTop(const RateHistory& history);

    const RateHistory& History() const { return m_history; }
    // What the timer does once a second: takes the count, repaints.
    void Tick();
    // The legend's text: the current rate and the total.
    QString LegendText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int HeaderHeight() const;
    QRect Room() const;
    long long Received() const { return m_received ? m_received() : 0; }
    void UpdateDescription();

    RateHistory m_history;
    std::function<long long()> m_received;
    QTimer m_timer;
    QToolButton* m_toggle = nullptr;
    QPointer<QWidget> m_list;
    QPointer<QWidget> m_handle;   // between the list and the plot: drag to share the room
    double m_share = 0.5;         // the plot's part of the room, unfolded
    int m_areaTop = 0;            // the list's top: the room's
    std::time_t m_newestTime = 0; // the wall-clock time of the newest point
    bool m_unfolded = true;
    QString m_title, m_legendFormat, m_lostText, m_reconnectedText, m_axisTitle;
};
