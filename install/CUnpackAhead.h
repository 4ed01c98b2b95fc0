#pragma once

#include <QHash>
#include <QString>
#include <QThreadPool>

#include <future>

// Unpacks the checked archives of a run on a worker thread while the next packages download,
// one archive after the other in the order they were handed in (the download needs the other
// core); once the downloads are over, two at a time. The results wait in private folders until
// the run changes the computer; the archive itself is left as it is.
class CUnpackCounter;

class CUnpackAhead
{
public:
    CUnpackAhead();
    ~CUnpackAhead();
    CUnpackAhead(const CUnpackAhead&) = delete;
    CUnpackAhead& operator=(const CUnpackAhead&) = delete;

    // Queues the unpacking of archive into folder (made afresh); the bytes written are added to
    // counter when it is given (it must outlive the unpacking).
    void Start(const QString& archive, const QString& folder, CUnpackCounter* counter = nullptr);
    // Waits for the archive handed in, the application's events (timers, painting; no user
    // input) going on meanwhile; true when it was unpacked whole and without a skipped
    // entry. Its folder is removed otherwise. False for an archive that was not handed in.
    bool Take(const QString& archive);
    // The downloads are over: the archives still queued are unpacked two at a time.
    void UseBothCores();
    // Waits for every unpacking and forgets them (their folders stay where they are); back to
    // one at a time.
    void WaitAll();

private:
    struct Job
    {
        QString folder;
        std::shared_future<bool> result;
    };
    QHash<QString, Job> m_jobs;
    QThreadPool m_pool;  // one long-lived worker (each thread would keep its own heap)
};

// Moves the files below from into the folder to, merging with what is there: folders are merged,
// files of the same name replaced. A file that cannot be renamed (another file system) is copied.
// from is left without files. False, with the reason in error, when an entry could not be placed.
bool MoveTreeInto(const QString& from, const QString& to, QString* error = nullptr);
