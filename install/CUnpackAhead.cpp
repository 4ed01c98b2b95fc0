#include "install/CUnpackAhead.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <memory>

#include "install/ZipArchive.h"

CUnpackAhead::CUnpackAhead()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

CUnpackAhead::~CUnpackAhead()
{
    WaitAll();
}

void CUnpackAhead::Start(const QString& archive, const QString& folder, CUnpackCounter* counter)
{
    auto promise = std::make_shared<std::promise<bool>>();
    m_jobs.insert(archive, Job{folder, promise->get_future().share()});
    m_pool.start([promise, archive, folder, counter] {
        QDir(folder).removeRecursively();
        promise->set_value(ExtractZipTo(archive, folder, nullptr, counter));
    });
}

void CUnpackAhead::UseBothCores()
{
    m_pool.setMaxThreadCount(2);
}

bool CUnpackAhead::Take(const QString& archive)
{
    const auto found = m_jobs.find(archive);
    if (found == m_jobs.end())
        return false;
    const Job job = found.value();
    m_jobs.erase(found);
    // The progress of the unpacking is shown meanwhile.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        while (job.result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    const bool unpacked = job.result.get();
    if (!unpacked)
        QDir(job.folder).removeRecursively();
    return unpacked;
}

void CUnpackAhead::WaitAll()
{
    // Archives not started yet are not unpacked any more: a run that ends early does not wait
    // for them.
    m_pool.clear();
    m_pool.waitForDone();
    m_jobs.clear();
    m_pool.setMaxThreadCount(1);
}

bool MoveTreeInto(const QString& from, const QString& to, QString* error)
{
    if (!QFileInfo(to).isDir() && !QDir().mkpath(to)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(to);
        return false;
    }
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            const QFileInfo existing(target);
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
                *error = QStringLiteral("cannot write %1").arg(target);
            return false;
        }
    }
    return true;
}
