#include "install/CTimeLeft.h"

#include <algorithm>

namespace {

// Bytes per millisecond one unpacking thread writes; -1 before anything was timed.
double ThreadRate(const CTimeLeft::State& state)
{
    return state.unpackBusyMs > 0 && state.unpacked > 0 ? double(state.unpacked) / state.unpackBusyMs : -1;
}

}  // namespace

void CTimeLeft::Reset()
{
    m_samples.clear();
    m_unpackStartMs = -1;
    m_unpackedAtStart = 0;
    m_finalStartMs = -1;
    m_finalEstimateMs = 0;
    m_lastMs = 0;
}

qint64 CTimeLeft::Update(const State& state)
{
    m_lastMs = state.ms;
    qint64 leftMs = -1;
    if (state.unpackTotal < 0)
        leftMs = DownloadingLeft(state);
    else if (state.unpacked < state.unpackTotal && m_finalStartMs < 0)
        leftMs = UnpackingLeft(state);
    else
        leftMs = FinalLeft(state);
    return leftMs < 0 ? -1 : (leftMs + 999) / 1000;
}

double CTimeLeft::DownloadRate(const State& state)
{
    m_samples.append({state.ms, state.downloaded});
    while (m_samples.size() > 2 && m_samples.at(1).ms <= state.ms - RateWindowMs)
        m_samples.removeFirst();
    const Sample& first = m_samples.constFirst();
    if (state.ms - first.ms >= FirstEstimateAfterMs)
        return double(state.downloaded - first.bytes) / (state.ms - first.ms);
    return -1;
}

qint64 CTimeLeft::DownloadingLeft(const State& state)
{
    const double rate = DownloadRate(state);
    if (rate <= 0 || state.total <= 0 || state.downloaded * 10 < state.total)
        return -1;
    const double downloadMs = (state.total - state.downloaded) / rate;
    const double unpackTotal = state.total * state.unpackRatio;
    const double threadRate = ThreadRate(state);
    if (unpackTotal <= 0)
        return qint64(downloadMs);
    if (threadRate <= 0)
        return -1;  // nothing unpacked yet: how long the unpacking takes is not known
    // The unpacking goes on beside the downloads; what it cannot finish before they end (the
    // last archive at least) and the copy into place come after them.
    const double behind = unpackTotal - state.unpacked - threadRate * downloadMs;
    const double after = std::max(behind, state.lastArchive * state.unpackRatio);
    return qint64(downloadMs + (after + unpackTotal * state.placementShare) / threadRate);
}

qint64 CTimeLeft::UnpackingLeft(const State& state)
{
    if (m_unpackStartMs < 0) {
        m_unpackStartMs = state.ms;
        m_unpackedAtStart = state.unpacked;
    }
    // Once the downloads are over the unpacking has the processor to itself: its rate since
    // then, when it has been seen long enough, else that of one thread so far.
    double rate = ThreadRate(state);
    const qint64 spent = state.ms - m_unpackStartMs;
    if (spent >= 1000 && state.unpacked > m_unpackedAtStart)
        rate = double(state.unpacked - m_unpackedAtStart) / spent;
    if (rate <= 0)
        return -1;
    const double threadRate = ThreadRate(state);
    const double copyRate = threadRate > 0 ? threadRate : rate;
    return qint64((state.unpackTotal - state.unpacked) / rate + state.unpackTotal * state.placementShare / copyRate);
}

qint64 CTimeLeft::FinalLeft(const State& state)
{
    if (m_finalStartMs < 0) {
        m_finalStartMs = state.ms;
        const double rate = ThreadRate(state);
        m_finalEstimateMs = rate > 0 ? qint64(state.unpackTotal * state.placementShare / rate) : 0;
    }
    const qint64 left = m_finalEstimateMs - (state.ms - m_finalStartMs);
    return left > 0 ? left : -1;
}

int CTimeLeft::FinalPercent() const
{
    if (m_finalStartMs < 0)
        return -1;
    // Three quarters of the bar's part at the estimated end, creeping on after it.
    const double spent = double(m_lastMs - m_finalStartMs);
    const double quarter = std::max<qint64>(m_finalEstimateMs, 1000) / 3.0;
    return std::min(99, int(100 * spent / (spent + quarter)));
}
