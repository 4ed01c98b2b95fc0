/*
 * Turns a run's messages, its download progress and a one-second timer into the progress line and
 * percentages. OnMessage() spots a new run or package and OnProgress() records the bytes of the
 * package in flight; both, like the timer, lead to Update(), which works out done, total and time
 * left and emits the line. OverallPercent() reads what the last Update() stored. An m_index of -1
 * means no package is being followed and keeps Update() and the percentages idle. ListedTotal()
 * must run before PlacementShare(), which divides by its result.
 */
#include "install/CRunProgress.h"

#include "config/SharedState.h"
#include "install/CPackageChecks.h"
#include "install/CSetupManager.h"
#include "strings/AddedStrings.h"

#include <QUrl>

#include <algorithm>

namespace {

// Once this much of the run has passed, its rate is steady enough for a time-left estimate.
constexpr qint64 EstimateAfterMs = 2000;

QString OneUnit(double value, const char* unit)
{
    // One decimal below ten, none from there on: 1.2 GB, but 412 MB.
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(unit));
}

} // namespace

CRunProgress::CRunProgress(CSetupManager& manager, QObject* parent) : QObject(parent), m_manager(manager)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CRunProgress::Update);
    connect(&manager, &CSetupManager::message, this, &CRunProgress::OnMessage);
    connect(&manager, &CSetupManager::done, this, &CRunProgress::OnDone);
    // The hook is not a Qt connection, so it does not end with this object; the destructor has to
    // clear it.
    manager.m_downloader.m_progressHook = [this](qint64 received, qint64 total) { OnProgress(received, total); };
}

QString CRunProgress::SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return GetAddedString("size.bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return OneUnit(double(bytes) / 1024, "kB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return OneUnit(double(bytes) / (1024 * 1024), "MB");
    return OneUnit(double(bytes) / (1024.0 * 1024 * 1024), "GB");
}

QString CRunProgress::TimeLeftText(qint64 seconds)
{
    if (seconds < 0)
        return QString();
    // The last moment reads as 1 second, not 0.
    if (seconds < 60)
        return GetAddedString("progress.seconds").arg(qMax<qint64>(seconds, 1));
    // Rounded up to whole minutes: 60 s gives 1, 61 s gives (61 + 59) / 60 = 2.
    return GetAddedString("progress.minutes").arg((seconds + 59) / 60);
}

QString CRunProgress::LineText(int package, int packages, qint64 done, qint64 total, qint64 secondsLeft)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    QString line = GetAddedString("progress.package").arg(package).arg(packages);
    if (total >= 0)
        line += dot + GetAddedString("progress.sizes").arg(SizeText(done), SizeText(total));
    if (secondsLeft >= 0)
        line += dot + TimeLeftText(secondsLeft);
    return line;
}

CRunProgress::~CRunProgress()
{
    m_manager.m_downloader.m_progressHook = nullptr;
}

int CRunProgress::FilePercent() const
{
    const qint64 size = m_sizes.value(m_index, 0);
    if (m_manager.m_unpacked.Percent() >= 0)
        return -1;  // the downloads are over
    // Capped at the size, since m_received keeps its highest value and could pass a total
    // announced later.
    return m_index < 0 || size <= 0 ? -1 : int(qMin(m_received, size) * 100 / size);
}

int CRunProgress::OverallPercent() const
{
    if (m_index < 0 || m_fixedTotal <= 0)
        return -1;
    // The latest phase is asked first. With shares of 80 and 15, half the downloads give 40,
    // unpacking at 40% gives 80 + 6 = 86, and a final 50% gives 95 + 2 = 97.
    const int final = m_timeLeft.FinalPercent();
    if (final >= 0)
        return DownloadShare + UnpackShare + final * (100 - DownloadShare - UnpackShare) / 100;
    const int unpacking = m_manager.m_unpacked.Percent();
    if (unpacking >= 0)
        return DownloadShare + unpacking * UnpackShare / 100;
    return int(qMin(m_done, m_fixedTotal) * DownloadShare / m_fixedTotal);
}

void CRunProgress::OnMessage()
{
    const int index = m_manager.m_packageIndex;
    if (index < 0 || index >= m_manager.m_packages.size()) {
        // The package list is not being worked through (yet), or its archives are unpacked.
        if (m_index >= 0 && m_manager.m_unpacked.Percent() >= 0)
            Update();
        return;
    }
    // After OnDone() m_index is -1, so the next package message starts afresh; an index that falls
    // back also means a new run.
    if (index < m_index || m_index < 0) {
        // A new run.
        m_sizes.clear();
        m_elapsed.start();
        m_fixedTotal = ListedTotal();
        m_placementShare = PlacementShare();
        m_timeLeft.Reset();
    }
    // Another message about the same package keeps the bytes counted so far.
    if (index != m_index)
        m_received = 0;
    m_index = index;
    if (!m_timer.isActive())
        m_timer.start();
    Update();
}

void CRunProgress::OnProgress(qint64 received, qint64 total)
{
    // The same downloader also fetches the checksum list and its signature before the packages;
    // those bytes do not count.
    if (m_index < 0)
        return;
    // What has arrived of a package never shrinks in the line: a transfer started again from
    // an earlier point is counted once it passes what was there.
    m_received = qMax(m_received, received);
    if (total > 0)
        m_sizes[m_index] = total;
    // Renewed at most a few times a second, and at the end of each file; the timer covers
    // quiet spells.
    if (m_timer.remainingTime() < 750 || received == total)
        Update();
}

void CRunProgress::OnDone()
{
    m_timer.stop();
    // Makes the next package message count as a new run, which clears the sizes and totals left
    // here.
    m_index = -1;
    m_done = 0;
    m_secondsLeft = -1;
    m_text.clear();
    emit changed(m_text);
}

qint64 CRunProgress::ListedTotal() const
{
    if (m_manager.m_listedSizes.isEmpty() || m_manager.m_packages.isEmpty())
        return -1;
    qint64 total = 0;
    for (const QString& url : m_manager.m_packages) {
        // The default of -1 tells an unlisted package from one listed with size 0. One unlisted
        // package voids the sum, which would otherwise come out too small.
        const qint64 size = m_manager.m_listedSizes.value(CPackageChecks::RelativePath(url, BaseUrl), -1);
        if (size < 0)
            return -1;
        total += size;
    }
    return total;
}

double CRunProgress::PlacementShare() const
{
    if (m_fixedTotal <= 0)
        return 0;
    qint64 copied = 0;
    for (const QString& url : m_manager.m_packages) {
        if (m_manager.StagesPackage(QUrl(url).fileName()))
            copied += m_manager.m_listedSizes.value(CPackageChecks::RelativePath(url, BaseUrl), 0);
    }
    // With 300 of 400 listed bytes staged and a cost of 1, the share is 0.75.
    return m_manager.PlacementCost() * double(copied) / m_fixedTotal;
}

CTimeLeft::State CRunProgress::EstimateState(qint64 elapsedMs, qint64 done) const
{
    CTimeLeft::State state;
    state.ms = elapsedMs;
    state.downloaded = done;
    state.total = m_fixedTotal;
    state.unpacked = m_manager.m_unpacked.Done();
    state.unpackBusyMs = m_manager.m_unpacked.BusyMs();
    // The manager's index passes the last package when its attempt ends; the size to unpack is
    // only set after that, so until then it is given as -1.
    const bool downloadsOver = m_manager.m_packageIndex >= m_manager.m_packages.size();
    state.unpackTotal = downloadsOver ? m_manager.m_unpacked.Total() : -1;
    qint64 packed = 0;
    qint64 unpacked = 0;
    m_manager.ArrivedArchiveSizes(&packed, &unpacked);
    // Without an arrived archive to measure, the ratio keeps its default from CTimeLeft::State.
    if (packed > 0)
        state.unpackRatio = double(unpacked) / packed;
    const QString last = m_manager.m_packages.value(m_manager.m_packages.size() - 1);
    // An archive in last place can only be unpacked once no download is left to run beside it, so
    // its size is passed on separately.
    if (CSetupManager::IsArchiveName(last))
        state.lastArchive = m_manager.m_listedSizes.value(CPackageChecks::RelativePath(last, BaseUrl), 0);
    else if (!std::any_of(m_manager.m_packages.cbegin(), m_manager.m_packages.cend(), CSetupManager::IsArchiveName))
        state.unpackRatio = 0;
    state.placementShare = m_placementShare;
    return state;
}

void CRunProgress::Update()
{
    if (m_index < 0)
        return;
    const int packages = m_manager.m_packages.size();
    qint64 done = 0;
    qint64 known = 0;
    for (auto it = m_sizes.constBegin(); it != m_sizes.constEnd(); ++it) {
        known += it.value();
        if (it.key() < m_index)
            done += it.value();
    }
    // A package without an announced size counts with what has arrived. With sizes 100 and 300,
    // the second in flight and 120 received, done is 100 + 120 = 220.
    done += qMin(m_received, m_sizes.value(m_index, m_received));
    m_done = done;
    qint64 total = m_fixedTotal;
    // lastKey() is the latest package with a known size. Two sizes adding up to 400 in a run of
    // nine give 400 + 200 * 7 = 1800.
    if (total < 0 && !m_sizes.isEmpty())
        total = known + known / m_sizes.size() * qMax(0, packages - 1 - m_sizes.lastKey());

    const int unpacking = m_manager.m_unpacked.Percent();
    qint64 secondsLeft = -1;
    const qint64 elapsed = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    if (m_fixedTotal > 0)
        secondsLeft = m_timeLeft.Update(EstimateState(elapsed, done));
    else if (unpacking < 0 && total > 0 && done > 0 && elapsed >= EstimateAfterMs)
        secondsLeft = (total - done) * elapsed / done / 1000;  // the downloads only
    m_secondsLeft = secondsLeft;

    // Once the downloads are over, how far the unpacking has come comes before the time left.
    m_text = LineText(qMin(m_index + 1, packages), packages, done, total, unpacking >= 0 ? -1 : secondsLeft);
    if (unpacking >= 0) {
        m_text += QStringLiteral(" \u00b7 ") + GetAddedString("progress.unpacking").arg(unpacking);
        if (secondsLeft >= 0)
            m_text += QStringLiteral(" \u00b7 ") + TimeLeftText(secondsLeft);
    }
    emit changed(m_text);
}
