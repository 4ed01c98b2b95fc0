// The time-left estimate of a run: fed with the state of a simulated run, it must name the time
// that run really still takes, count the unpacking and placing after the downloads, and say
// nothing while it cannot know.

#include <QtTest>

#include <cmath>

#include "install/CTimeLeft.h"

namespace {

constexpr qint64 MB = 1024 * 1024;

// A run that downloads total bytes at a fixed rate per ms (ratePerMs until switchAt, then
// laterRate), unpacking beside the downloads at unpackRate bytes per ms of one thread, then the
// last archive and a copy of placementShare of everything. Steps of 250 ms, as the line is renewed.
struct SimulatedRun
{
    qint64 total = 60 * MB;
    double rate = 3.0 * MB / 1000;
    qint64 switchAt = -1;
    double laterRate = 0;
    double unpackRate = 50.0 * MB / 1000;
    qint64 lastArchive = 2 * MB;
    double placementShare = 0;

    // Download time of the bytes up to b.
    double DownloadMsFor(qint64 bytes) const
    {
        if (switchAt < 0 || bytes <= switchAt)
            return bytes / rate;
        return switchAt / rate + (bytes - switchAt) / laterRate;
    }
    qint64 DownloadMs() const { return qint64(DownloadMsFor(total)); }
    // Everything after the downloads: the last archive, then the copy.
    qint64 TailMs() const { return qint64((lastArchive + total * placementShare) / unpackRate); }
    qint64 RunMs() const { return DownloadMs() + TailMs(); }

    CTimeLeft::State At(qint64 ms) const
    {
        CTimeLeft::State state;
        state.ms = ms;
        state.total = total;
        state.lastArchive = lastArchive;
        state.placementShare = placementShare;
        const qint64 downloadMs = DownloadMs();
        if (ms < downloadMs) {
            const double switchMs = switchAt < 0 ? ms : DownloadMsFor(switchAt);
            state.downloaded = ms <= switchMs ? qint64(ms * rate) : switchAt + qint64((ms - switchMs) * laterRate);
            // The worker keeps up: all but the package in flight is unpacked.
            state.unpacked = qMax<qint64>(0, state.downloaded - 4 * MB);
            state.unpackBusyMs = qint64(state.unpacked / unpackRate);
            return state;
        }
        state.downloaded = total;
        state.unpackTotal = total;
        const qint64 after = ms - downloadMs;
        const qint64 lastMs = qint64(lastArchive / unpackRate);
        state.unpacked = qMin(total, total - lastArchive + qint64(after * unpackRate));
        state.unpackBusyMs = qint64(qMin<qint64>(after, lastMs) + (total - lastArchive) / unpackRate);
        return state;
    }
};

}  // namespace

class TestTimeLeft : public QObject
{
    Q_OBJECT

private slots:
    void followsTheRealRemainingTime_data()
    {
        QTest::addColumn<double>("laterRate");   // MB/s once half the bytes are there; 0: no change
        QTest::addColumn<double>("placementShare");
        QTest::addColumn<double>("unpackMBps");
        QTest::newRow("steady downloads") << 0.0 << 0.0 << 50.0;
        QTest::newRow("copy into place after the downloads") << 0.0 << 1.0 << 3.0;
        QTest::newRow("rate falls by a third halfway") << 2.0 << 0.0 << 50.0;
    }

    // From 20 % of the run on, within a quarter of the real time left (a rate change is only
    // followed once the window has seen it).
    void followsTheRealRemainingTime()
    {
        QFETCH(double, laterRate);
        QFETCH(double, placementShare);
        QFETCH(double, unpackMBps);
        SimulatedRun run;
        run.placementShare = placementShare;
        run.unpackRate = unpackMBps * MB / 1000;
        if (laterRate > 0) {
            run.switchAt = run.total / 2;
            run.laterRate = laterRate * MB / 1000;
        }
        CTimeLeft estimate;
        estimate.Reset();
        const qint64 runMs = run.RunMs();
        const qint64 changeMs = run.switchAt < 0 ? -1 : qint64(run.DownloadMsFor(run.switchAt));
        int checked = 0;
        for (qint64 ms = 0; ms < runMs; ms += 250) {
            const qint64 shown = estimate.Update(run.At(ms));
            const double real = (runMs - ms) / 1000.0;
            if (ms < runMs / 5 || real < 3)
                continue;
            if (changeMs >= 0 && ms >= changeMs && ms < changeMs + CTimeLeft::RateWindowMs)
                continue;
            if (shown < 0 && ms >= run.DownloadMs())
                continue;  // the final steps may outlast their estimate: then nothing is said
            QVERIFY2(shown >= 0, qPrintable(QStringLiteral("nothing shown at %1 ms").arg(ms)));
            QVERIFY2(std::abs(shown - real) <= real / 4 + 1,
                     qPrintable(QStringLiteral("at %1 ms: %2 s shown, %3 s real").arg(ms).arg(shown).arg(real)));
            ++checked;
        }
        QVERIFY(checked > 20);
    }

    // Nothing before a tenth has arrived, before the rate was seen for a while, or before the
    // unpacking was timed; a run of plain files needs no unpacking rate.
    void saysNothingUntilItCanKnow()
    {
        CTimeLeft estimate;
        CTimeLeft::State state;
        state.total = 100 * MB;
        state.ms = 0;
        QCOMPARE(estimate.Update(state), -1);
        state.ms = 1000;
        state.downloaded = 20 * MB;  // a cached package: much at once, but too early to tell
        QCOMPARE(estimate.Update(state), -1);
        state.ms = 3000;
        state.downloaded = 26 * MB;
        QCOMPARE(estimate.Update(state), -1);  // nothing unpacked yet
        state.unpackRatio = 0;  // no archives in the run
        QVERIFY(estimate.Update(state) > 0);
        state.unpackRatio = 1;
        state.unpacked = 10 * MB;
        state.unpackBusyMs = 100;
        QVERIFY(estimate.Update(state) > 0);

        estimate.Reset();
        state.ms = 4000;
        state.downloaded = 5 * MB;  // a new run, under a tenth
        QCOMPARE(estimate.Update(state), -1);
    }

    // The steps after the unpacking: counted down from their estimate, then silent once they
    // outlast it; the bar's part for them moves on all the time and never reaches its end.
    void finalStepsCountDownAndTheBarKeepsMoving()
    {
        CTimeLeft estimate;
        CTimeLeft::State state;
        state.total = 100 * MB;
        state.downloaded = state.total;
        state.unpackTotal = 100 * MB;
        state.unpacked = 100 * MB;
        state.unpackBusyMs = 2000;  // 50 MB/s
        state.placementShare = 1;       // the copy: about 2 s
        QCOMPARE(estimate.FinalPercent(), -1);
        state.ms = 10000;
        QCOMPARE(estimate.Update(state), 2);
        QCOMPARE(estimate.FinalPercent(), 0);
        QList<int> percents;
        for (qint64 ms = 10500; ms <= 40000; ms += 500) {
            state.ms = ms;
            const qint64 shown = estimate.Update(state);
            QCOMPARE(shown, ms < 12000 ? (12000 - ms + 999) / 1000 : qint64(-1));
            percents << estimate.FinalPercent();
            QVERIFY(percents.last() >= percents.value(percents.size() - 2));
            if (ms == 12000)
                QVERIFY2(percents.last() >= 70, qPrintable(QString::number(percents.last())));
        }
        QVERIFY(percents.last() > 95 && percents.last() < 100);
    }

    // After the downloads, the unpacking still to do at the rate seen since they ended.
    void unpackingLeftAtItsOwnRate()
    {
        CTimeLeft estimate;
        CTimeLeft::State state;
        state.total = 100 * MB;
        state.downloaded = state.total;
        state.unpackTotal = 120 * MB;
        state.unpacked = 20 * MB;
        state.unpackBusyMs = 200;
        state.ms = 50000;
        estimate.Update(state);
        state.ms = 52000;
        state.unpacked = 40 * MB;  // 10 MB/s on a loaded machine: 8 s left
        QCOMPARE(estimate.Update(state), 8);
    }
};

QTEST_GUILESS_MAIN(TestTimeLeft)
#include "tst_timeleft.moc"
