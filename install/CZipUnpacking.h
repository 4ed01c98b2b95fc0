#pragma once

#include <QMutex>
#include <QString>

#include <atomic>

class CUnpackCounter;
class CZipReader;
class QByteArray;

// The unpacking of one archive into a folder, by one thread or by several at once: each thread
// that calls Work() reads the archive through a reader of its own and takes the next entry no
// thread has taken yet, so every thread that helps shares the entries of a large archive. The
// first failure that stops the unpacking stops every thread. The checks are those of
// ExtractZipTo() (see ZipArchive.h), which is this unpacking on one thread.
class CZipUnpacking
{
public:
    CZipUnpacking(const QString& archive, const QString& folder, CUnpackCounter* counter = nullptr);
    CZipUnpacking(const CZipUnpacking&) = delete;
    CZipUnpacking& operator=(const CZipUnpacking&) = delete;

    // Unpacks entries until none is left or the unpacking has stopped. Threads may join while
    // others work.
    void Work();
    // Whether an entry is left for a thread that would join.
    bool HasWorkLeft() const;
    // Once every Work() has returned: true when every entry was written, else false with the
    // first failure's reason in error.
    bool Result(QString* error = nullptr) const;

private:
    bool UnpackEntry(CZipReader& zip, const QString& name, quint32 mode, QByteArray& buffer, QString& knownFolder);
    bool CopyEntry(CZipReader& zip, const QString& path, quint32 mode, QByteArray& buffer);
    // A failure that leaves the other entries to unpack, and one that stops the unpacking.
    void Skip(const QString& reason);
    void Stop(const QString& reason);

    const QString m_archive;
    const QString m_folder;
    CUnpackCounter* const m_counter;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_listEnded{false};
    mutable QMutex m_lock;  // guards the two below
    bool m_allWritten = true;
    QString m_error;
};
