/*
 * Archives are unpacked on pool threads while the caller goes on, and each outcome comes back
 * through a future. Start() enters a job in m_jobs, where Take() looks it up by archive, and in
 * m_queue, from which the workers choose; the last worker to leave a job takes it off the queue
 * and fulfils its promise. m_lock guards the queue, the worker counts and the state of the queued
 * jobs. m_jobs is used without it, so Start(), Take() and WaitAll() belong on one thread.
 * MoveTreeInto() stands apart: it merges one folder tree into another.
 */
#include "install/CUnpackAhead.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>

#include "install/CZipUnpacking.h"
#include "strings/AddedStrings.h"

CUnpackAhead::CUnpackAhead()
{
    m_pool.setMaxThreadCount(2);
    m_pool.setExpiryTimeout(-1);
}

CUnpackAhead::~CUnpackAhead()
{
    WaitAll();
}

void CUnpackAhead::Start(const QString& archive, const QString& folder, CUnpackCounter* counter)
{
    auto job = std::make_shared<Job>();
    job->archive = archive;
    job->folder = folder;
    job->counter = counter;
    job->result = job->promise.get_future().share();
    m_jobs.insert(archive, job);
    {
        QMutexLocker locker(&m_lock);
        m_queue.push_back(job);
    }
    AddWorkers();
}

void CUnpackAhead::UseBothCores()
{
    {
        QMutexLocker locker(&m_lock);
        m_allowed = 2;
    }
    AddWorkers();
}

void CUnpackAhead::AddWorkers()
{
    QMutexLocker locker(&m_lock);
    // With one worker running and two allowed, one more is started; while the allowed number is
    // running, a new job only waits in the queue.
    while (m_running < m_allowed) {
        ++m_running;
        m_pool.start([this] { RunWorker(); });
    }
}

void CUnpackAhead::RunWorker()
{
    for (;;) {
        JobPointer job;
        bool first = false;
        {
            QMutexLocker locker(&m_lock);
            job = NextJob();
            if (!job) {
                // Done under the same lock as the search that found nothing, so a job queued
                // afterwards makes AddWorkers() start a new worker.
                --m_running;
                return;
            }
            first = !job->started;
            job->started = true;
            ++job->workers;
        }
        if (first) {
            // The folder is emptied before any thread writes into it.
            QDir(job->folder).removeRecursively();
            auto unpacking = std::make_unique<CZipUnpacking>(job->archive, job->folder, job->counter);
            // The folder was emptied without the lock; storing the unpacking under it is what lets
            // a second worker join.
            QMutexLocker locker(&m_lock);
            job->unpacking = std::move(unpacking);
        }
        job->unpacking->Work();
        QMutexLocker locker(&m_lock);
        if (--job->workers == 0)
            Finish(job);
    }
}

CUnpackAhead::JobPointer CUnpackAhead::NextJob()
{
    for (const JobPointer& job : m_queue) {
        // A started job without an unpacking is still having its folder emptied, so a second
        // worker passes on to the next archive.
        if (!job->started || (job->unpacking && job->unpacking->HasWorkLeft()))
            return job;
    }
    return JobPointer();
}

// Called with m_lock held.
void CUnpackAhead::Finish(const JobPointer& job)
{
    // No thread joins an unpacking that has no entry left, so the last one out has the result.
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
    job->promise.set_value(job->unpacking->Result());
}

bool CUnpackAhead::Take(const QString& archive)
{
    const auto found = m_jobs.find(archive);
    if (found == m_jobs.end())
        return false;
    const JobPointer job = found.value();
    // From here a second Take() of the same archive returns false; the local pointer keeps the job
    // alive during the wait.
    m_jobs.erase(found);
    // The progress of the unpacking is shown meanwhile.
    const QCoreApplication* app = QCoreApplication::instance();
    // Only the application's thread waits in slices of 100 ms to process events; another thread
    // blocks in get().
    if (app && app->thread() == QThread::currentThread()) {
        while (job->result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    const bool unpacked = job->result.get();
    if (!unpacked)
        QDir(job->folder).removeRecursively();
    return unpacked;
}

void CUnpackAhead::WaitAll()
{
    // Archives not started yet are not unpacked any more: a run that ends early does not wait
    // for them.
    {
        QMutexLocker locker(&m_lock);
        for (auto job = m_queue.begin(); job != m_queue.end();) {
            if ((*job)->started) {
                ++job;
                continue;
            }
            (*job)->promise.set_value(false);
            job = m_queue.erase(job);
        }
    }
    // Waits with m_lock released, because the workers need it to finish their jobs and leave.
    m_pool.waitForDone();
    m_jobs.clear();
    QMutexLocker locker(&m_lock);
    m_allowed = 1;
}

bool MoveTreeInto(const QString& from, const QString& to, QString* error)
{
    if (!QFileInfo(to).isDir() && !QDir().mkpath(to)) {
        if (error)
            *error = GetAddedString("zip.cannot.create").arg(to);
        return false;
    }
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            const QFileInfo existing(target);
            // A folder with no counterpart moves whole in one rename. exists() is false for a link
            // whose target is gone, hence the separate link test.
            if (!existing.exists() && !existing.isSymLink() && QDir().rename(entry.filePath(), target))
                continue;
            if (!MoveTreeInto(entry.filePath(), target, error))
                return false;
            continue;
        }
        // A fresh file: whatever held that name (a file or a link) is replaced.
        QFile::remove(target);
        if (!QFile::rename(entry.filePath(), target) && !QFile::copy(entry.filePath(), target)) {
            if (error)
                *error = GetAddedString("zip.cannot.write").arg(target);
            return false;
        }
    }
    return true;
}
