#pragma once

#include <QVector>
#include <QtGlobal>

// How long an installation run still takes, from what has been measured so far: the rate of the
// downloads over the last seconds for the bytes still to come, then the unpacking still to do and
// the steps that put the unpacked files in place (where the platform stages them: at the cost
// per byte it gives, see CSetupManager::PlacementCost()), both at the rate at which this run's
// unpacking has written so far. Fed with the run's state a few times a
// second; tells nothing until the estimate can be trusted: a tenth of the download is there,
// the download rate has been seen over a few seconds and, when the run unpacks anything, the
// unpacking has been timed.
class CTimeLeft
{
public:
    struct State
    {
        qint64 ms = 0;               // since the run started
        qint64 downloaded = 0;       // bytes of the run's packages that have arrived
        qint64 total = 0;            // bytes of all the run's packages
        qint64 unpacked = 0;         // bytes the unpacking has written
        qint64 unpackBusyMs = 0;     // time the unpacking threads took for them, added up
        qint64 unpackTotal = -1;     // bytes the archives hold, once the downloads are over; -1 before
        double unpackRatio = 1;      // bytes unpacked per byte fetched, as far as known; 0: no archives
        qint64 lastArchive = 0;      // bytes of the last package when it is an archive: it can only
                                     // be unpacked after the downloads
        double placementShare = 0;   // the steps after the unpacking, in unpacked bytes: the share
                                     // of them placing copies once more, times its cost
    };

    // A new run.
    void Reset();
    // The seconds the run still takes, or -1 while the estimate cannot be trusted (or the final
    // steps take longer than estimated).
    qint64 Update(const State& state);
    // How far the steps after the unpacking have come, 0 to 99, by the time they take against
    // their estimate (never stopping before the end); -1 before they started.
    int FinalPercent() const;

    static constexpr qint64 RateWindowMs = 8000;
    static constexpr qint64 FirstEstimateAfterMs = 2000;

private:
    struct Sample
    {
        qint64 ms;
        qint64 bytes;
    };
    // Bytes per millisecond of the downloads over the last RateWindowMs; -1 when not known.
    double DownloadRate(const State& state);
    qint64 DownloadingLeft(const State& state);
    qint64 UnpackingLeft(const State& state);
    qint64 FinalLeft(const State& state);

    QVector<Sample> m_samples;
    qint64 m_unpackStartMs = -1;   // when the downloads ended
    qint64 m_unpackedAtStart = 0;
    qint64 m_finalStartMs = -1;    // when the unpacking was complete
    qint64 m_finalEstimateMs = 0;
    qint64 m_lastMs = 0;
};
