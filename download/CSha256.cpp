#include "download/CSha256.h"

// The plain digest functions: they need none of the crypto library's provider set-up, which
// would cost the process a few MiB of memory for nothing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace {

// Enough to keep the hashing thread busy while the caller writes, little enough to keep the
// memory of a download small.
constexpr qint64 MaxQueuedBytes = 2 * 1024 * 1024;

SHA256_CTX* Context(void* context)
{
    return static_cast<SHA256_CTX*>(context);
}

} // namespace

CSha256::CSha256() : m_context(new SHA256_CTX)
{
    SHA256_Init(Context(m_context));
    m_worker = std::thread([this] { Run(); });
}

CSha256::~CSha256()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
    delete Context(m_context);
}

void CSha256::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;  // stopping, and nothing left
        const QByteArray block = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        SHA256_Update(Context(m_context), block.constData(), size_t(block.size()));
        lock.lock();
        m_busy = false;
        m_queuedBytes -= block.size();
        m_progress.notify_all();
    }
}

void CSha256::WaitUntilIdle(std::unique_lock<std::mutex>& lock)
{
    m_progress.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void CSha256::Reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_queuedBytes = 0;
    WaitUntilIdle(lock);
    SHA256_Init(Context(m_context));
}

void CSha256::AddData(const QByteArray& block)
{
    if (block.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_progress.wait(lock, [this] { return m_queuedBytes < MaxQueuedBytes; });
    m_queue.push_back(block);
    m_queuedBytes += block.size();
    lock.unlock();
    m_wake.notify_one();
}

void CSha256::AddData(const char* data, qint64 length)
{
    if (length > 0)
        AddData(QByteArray(data, int(length)));
}

QByteArray CSha256::Result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitUntilIdle(lock);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, Context(m_context));
    SHA256_Init(Context(m_context));
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH);
}
