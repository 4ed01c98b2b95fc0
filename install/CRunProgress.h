#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include "install/CTimeLeft.h"

class CSetupManager;

// Follows an installation run across all its packages and describes it in one line:
// "Package 3 of 9 · 412 MB of 1.2 GB · about 1 min left". When the run's package list
// publishes the size of every package, the total is their sum, known before the first package
// is fetched and fixed for the whole run. Otherwise the sizes are those the server announces
// as each package starts, and until every package has started the packages still to come are
// counted at the average size of those announced so far. The time left appears once the run
// has gone on long enough to estimate it; with a fixed total it counts the unpacking and placing
// after the downloads too (see CTimeLeft). Once the downloads are over, the line tells how far
// the unpacking of the archives has come: "Package 9 of 9 · 1.2 GB of 1.2 GB · unpacking 45%",
// followed by the time left when the total is fixed. The line is renewed at least once a second
// while a run goes on, and at every message of the manager (unpacking included).
class CRunProgress : public QObject
{
    Q_OBJECT

public:
    // Follows manager's runs; the manager must outlive this object.
    explicit CRunProgress(CSetupManager& manager, QObject* parent = nullptr);
    ~CRunProgress() override;

    // The current line; empty before the first package of a run has started.
    QString Text() const { return m_text; }
    // How much of the file in flight has arrived, 0 to 100; -1 when its size is not known or
    // the downloads are over.
    int FilePercent() const;
    // How far the whole run has come, 0 to 100, when its total is fixed (see above): the
    // downloads take the first DownloadShare, the unpacking the next UnpackShare, the steps
    // after it the rest. -1 otherwise.
    int OverallPercent() const;
    static constexpr int DownloadShare = 80;
    static constexpr int UnpackShare = 15;
    // The time left the line shows, in seconds; -1 while it shows none.
    qint64 SecondsLeft() const { return m_secondsLeft; }

    // "412 MB", "1.2 GB", "800 kB", "12 bytes".
    static QString SizeText(qint64 bytes);
    // "about 1 min left", "about 40 s left"; empty for a negative time.
    static QString TimeLeftText(qint64 seconds);
    // The whole line; secondsLeft < 0 leaves the time out, total < 0 the sizes.
    static QString LineText(int package, int packages, qint64 done, qint64 total, qint64 secondsLeft);

signals:
    void changed(const QString& line);

private:
    void OnMessage();
    void OnProgress(qint64 received, qint64 total);
    void OnDone();
    void Update();
    // The sum of the sizes the package list publishes for the run's packages; -1 when one of
    // them is not listed.
    qint64 ListedTotal() const;
    // The share of the listed bytes that the platform stages and then places, times the cost
    // of placing them.
    double PlacementShare() const;
    // What the time-left estimate is fed with at elapsedMs, done bytes having arrived.
    CTimeLeft::State EstimateState(qint64 elapsedMs, qint64 done) const;

    CSetupManager& m_manager;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    QMap<int, qint64> m_sizes;  // announced size of each package index that has started
    int m_index = -1;
    qint64 m_received = 0;      // of the package in flight
    qint64 m_fixedTotal = -1;   // ListedTotal() of the run, -1: none
    qint64 m_done = 0;          // bytes of the run that have arrived, at the last Update()
    qint64 m_secondsLeft = -1;
    double m_placementShare = 0;
    CTimeLeft m_timeLeft;
    QString m_text;
};
