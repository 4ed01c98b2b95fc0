#pragma once

#include <QtGlobal>

#include <atomic>

// How far the unpacking of a run has come: the bytes the archives announce once unpacked and
// those written so far. The threads that unpack add to it while others read it.
class CUnpackCounter
{
public:
    // A new run: nothing announced, nothing written.
    void Reset()
    {
        m_total = 0;
        m_done = 0;
        m_busyNs = 0;
    }
    // The bytes every archive of the run announces once unpacked.
    void SetTotal(qint64 bytes) { m_total = bytes; }
    void Add(qint64 bytes) { m_done.fetch_add(bytes, std::memory_order_relaxed); }
    // The time the unpacking threads spent writing, added up over the threads.
    void AddBusy(qint64 nanoseconds) { m_busyNs.fetch_add(nanoseconds, std::memory_order_relaxed); }
    qint64 Total() const { return m_total; }
    qint64 Done() const { return m_done.load(std::memory_order_relaxed); }
    qint64 BusyMs() const { return m_busyNs.load(std::memory_order_relaxed) / 1000000; }
    // 0 to 100; -1 while nothing is announced. An archive unpacked a second time (its first
    // unpacking failed) counts twice, so the figure stops at 100.
    int Percent() const
    {
        const qint64 total = Total();
        return total <= 0 ? -1 : int(qMin(Done(), total) * 100 / total);
    }

private:
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_busyNs{0};
};
