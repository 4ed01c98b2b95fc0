#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Incremental SHA-256 of a byte stream, computed on a thread of its own so that hashing a
// download overlaps with receiving and writing it. Blocks handed in are shared, not copied
// (QByteArray is implicitly shared); at most 2 MiB wait at a time, beyond that AddData()
// waits for the hashing to catch up. The digest is the crypto library's, which uses the
// processor's hashing instructions where there are any.
class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Reset();                         // starts a new stream, dropping what was added
    void AddData(const QByteArray& block);
    void AddData(const char* data, qint64 length);
    QByteArray Result();                  // the 32-byte digest of the stream; then Reset()s

private:
    void Run();
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_wake;      // work arrived, or the worker should stop
    std::condition_variable m_progress;  // the worker took or finished a block
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_busy = false;                 // the worker is hashing a block it took
    bool m_stop = false;
    void* m_context;                     // touched by the worker only while it is busy
    std::thread m_worker;
};
