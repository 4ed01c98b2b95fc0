#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <future>
#include <memory>
#include <vector>

// Unpacks the checked archives of a run on a worker thread while the next packages download,
// one archive after the other in the order they were handed in (the download needs the other
// core); once the downloads are over, on two threads that share the entries of each archive.
// The results wait in private folders until the run changes the computer; the archive itself is
// left as it is.
class CUnpackCounter;
class CZipUnpacking;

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
    // The downloads are over: the archive being unpacked and those still queued are unpacked
    // by two threads at once.
    void UseBothCores();
    // Waits for every unpacking and forgets them (their folders stay where they are); back to
    // one at a time.
    void WaitAll();

private:
    struct Job
    {
        QString archive;
        QString folder;
        CUnpackCounter* counter = nullptr;
        std::unique_ptr<CZipUnpacking> unpacking;  // once a thread has emptied the folder
        bool started = false;
        int workers = 0;
        std::promise<bool> promise;
        std::shared_future<bool> result;
    };
    using JobPointer = std::shared_ptr<Job>;

    // Starts worker threads up to the number allowed.
    void AddWorkers();
    // One worker: helps with the oldest archive that has entries left until none has.
    void RunWorker();
    // The next archive a worker can help with (m_lock held); empty when there is none.
    JobPointer NextJob();
    void Finish(const JobPointer& job);

    QHash<QString, JobPointer> m_jobs;  // by archive, until taken
    QMutex m_lock;                      // guards the members below
    std::vector<JobPointer> m_queue;    // archives not finished yet, in the order handed in
    int m_allowed = 1;
    int m_running = 0;
    QThreadPool m_pool;  // long-lived workers (each thread would keep its own heap)
};

// Moves the files below from into the folder to, merging with what is there: folders are merged,
// files of the same name replaced. A file that cannot be renamed (another file system) is copied.
// from is left without files. False, with the reason in error, when an entry could not be placed.
bool MoveTreeInto(const QString& from, const QString& to, QString* error = nullptr);
