#include "download/CDownloadManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QUrl>

#include "download/CDownloadProgress.h"
#include "strings/AddedStrings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The reply holds at most this much unread data; the network thread waits while it is full, so
// memory stays bounded whatever the size of the download.
constexpr qint64 ReadBufferSize = 1024 * 1024;
constexpr int ChunkSize = 256 * 1024;
constexpr qint64 HashPiece = 64 * 1024;
// Answers of one download that may be cut for holding too much unread.
constexpr int MaxContinuations = 3;

QByteArray ExpectedDigest(const QByteArray& expected)
{
    if (expected.size() == 64)
        return QByteArray::fromHex(expected);
    return expected;
}

// "bytes <first>-<last>/<size>" of a partial answer that runs to the end of the file.
bool ContentRangeToEnd(const QByteArray& value, qint64* first)
{
    const QByteArray v = value.trimmed();
    const int dash = v.indexOf('-');
    const int slash = v.indexOf('/');
    if (!v.startsWith("bytes ") || dash < 0 || slash < dash)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    *first = v.mid(6, dash - 6).trimmed().toLongLong(&ok1);
    const qint64 last = v.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&ok2);
    const QByteArray size = v.mid(slash + 1).trimmed();
    return ok1 && ok2 && (size == "*" || size.toLongLong() == last + 1);
}

// Gives the memory freed by a download back to the system. The network layer hands the body
// over in blocks of a MiB and more, made on its own thread: once one such block has been freed,
// the allocator serves them from that thread's heap, which then keeps a burst of them resident
// long after it was written to disk.
void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int HttpStatus(const QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 200;  // not HTTP: the data is the file
}

} // namespace

CDownloadManager::CDownloadManager(QObject* parent) : QObject(parent)
{
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &CDownloadManager::stalled);
    connect(&m_rateTimer, &QTimer::timeout, this, &CDownloadManager::checkRate);
}

CDownloadManager::~CDownloadManager()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        disconnect(m_reply, nullptr, &m_stallTimer, nullptr);
        m_reply->abort();
        delete m_reply;
        m_reply = nullptr;
    }
    discardPartFile();
}

QString CDownloadManager::RateText(double bytesPerSecond)
{
    double value = bytesPerSecond;
    QString unit;
    if (bytesPerSecond < 1024) {
        unit = GetAddedString("rate.bytes");
    } else if (bytesPerSecond < 1024 * 1024) {
        value /= 1024;
        unit = QStringLiteral("kB/s");
    } else {
        value /= 1024 * 1024;
        unit = QStringLiteral("MB/s");
    }
    return QStringLiteral("%1 %2").arg(value, 3, 'f', 1).arg(unit);
}

QString CDownloadManager::SavePath(const QString& dir, const QString& urlPath)
{
    const QFileInfo info(urlPath);
    QString name = info.completeBaseName();
    const QString suffix = info.suffix();
    if (name.isEmpty())
        name = QStringLiteral("download");
    QString base = dir + name;
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    QString candidate = base + ext;
    if (!QFileInfo::exists(candidate))
        return candidate;
    base += QLatin1Char('.');
    for (int i = 1;; ++i) {
        candidate = base + QString::number(i) + ext;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

void CDownloadManager::execute()
{
    if (!m_idle)
        return;
    const QUrl url(m_file, QUrl::TolerantMode);
    m_idle = false;
    m_succeeded = false;
    m_notify = true;
    m_sha256.clear();
    m_digestMismatch = false;
    m_httpStatus = 0;
    m_hashing = m_computeSha256 || !m_expectedSha256.isEmpty();
    m_failure = Failure::None;
    m_failureDetail.clear();
    m_bodyStarted = false;
    m_answerBytes = 0;
    m_answerLength = -1;
    m_tooLarge = false;
    m_rateBytes = 0;
    m_continuations = 0;

    if (m_progress)
        m_progress->Begin();

    if (!openPartFile()) {
        // The destination folder does not take the file: a failed download, with m_file naming
        // the file that could not be written.
        m_file = SavePath(m_dir, url.path(QUrl::FullyDecoded));
        setFailure(Failure::CannotWrite, m_dir);
        logRequest(url.toString(), 0, QStringLiteral("cannot write into ") + m_dir);
        endDownload();
        return;
    }

    m_requestUrl = url;
    m_firstRangeStart = m_rangeStart;
    sendRequest();
    m_time = QTime::currentTime();
    m_elapsed.start();
    m_stallTimer.start(m_stallLimitMs);
    if (m_minBytesPerSecond > 0)
        m_rateTimer.start(m_stallLimitMs);
}

void CDownloadManager::sendRequest()
{
    QNetworkRequest request(m_requestUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_rangeStart > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_rangeStart) + '-');
        request.setRawHeader("If-Range", m_resumeValidator);
    }
    m_reply = m_network.get(request);
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CDownloadManager::downloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &CDownloadManager::downloadFinished);
    connect(m_reply, &QIODevice::readyRead, this, &CDownloadManager::readyRead);
    connect(m_reply, &QNetworkReply::metaDataChanged, &m_stallTimer, QOverload<>::of(&QTimer::start));
}

bool CDownloadManager::canContinue() const
{
    return m_continuations < MaxContinuations && m_partFile && !m_resumeValidator.isEmpty() && m_resumeUrl == m_file
           && m_answerLength >= 0 && m_answerBytes < m_answerLength && !m_reply->isFinished();
}

void CDownloadManager::continueTransfer(qint64 unread)
{
    QNetworkReply* reply = m_reply;
    disconnect(reply, nullptr, this, nullptr);
    disconnect(reply, nullptr, &m_stallTimer, nullptr);
    // Everything the network layer still holds for this answer goes with it.
    reply->abort();
    reply->deleteLater();
    ++m_continuations;
    if (m_log)
        m_log(QStringLiteral("GET %1: %2 bytes arrived faster than they were written; asking for the rest from byte %3")
                  .arg(m_requestUrl.toString(), QString::number(unread), QString::number(m_partBytes)));
    m_rangeStart = m_partBytes;
    m_bodyStarted = false;
    m_answerBytes = 0;
    m_answerLength = -1;
    sendRequest();
    m_stallTimer.start();
}

void CDownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_reply && sender() == m_reply)
        m_stallTimer.start();
    // A resumed transfer counts the bytes it kept from the earlier attempt.
    const qint64 kept = m_reply && HttpStatus(m_reply) == 206 ? m_rangeStart : 0;
    if (m_progressHook)
        m_progressHook(bytesReceived + kept, bytesTotal > 0 ? bytesTotal + kept : bytesTotal);
    if (!m_progress)
        return;
    // The speed of this download, over every answer it took.
    const qint64 received = qMax<qint64>(0, bytesReceived + kept - m_firstRangeStart);
    const double speed = double(received) * 1000.0 / double(qMax<qint64>(1, m_elapsed.elapsed()));
    m_progress->SetStatus(bytesReceived + kept, bytesTotal > 0 ? bytesTotal + kept : bytesTotal, RateText(speed));
}

void CDownloadManager::readyRead()
{
    if (!m_reply || m_failure == Failure::DiskError || m_failure == Failure::FolderFull || m_failure == Failure::TooLarge)
        return;
    m_stallTimer.start();
    const qint64 unread = m_reply->bytesAvailable();
    m_rateBytes += unread;
    if (!beginBody()) {
        // An error page or an answer that does not fit the part file: not part of the file.
        m_reply->readAll();
        return;
    }
    if (passesMaxBytes()) {
        setFailure(Failure::TooLarge);
        m_reply->abort();  // ends the download through downloadFinished()
        return;
    }
    // Read through one block of our own: no allocation per read, whatever the reply holds.
    if (m_block.size() != ChunkSize)
        m_block = QByteArray(ChunkSize, Qt::Uninitialized);
    while (m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(m_block.data(), m_block.size());
        if (n <= 0)
            break;
        if (!writeBody(m_block.constData(), n)) {
            setWriteFailure();
            m_reply->abort();  // ends the download through downloadFinished()
            return;
        }
    }
    if (unread > m_maxUnread && canContinue())
        continueTransfer(unread);
}

void CDownloadManager::stalled()
{
    if (!m_reply)
        return;
    setFailure(Failure::Stalled);
    m_reply->abort();  // ends the download through downloadFinished()
}

// A transfer that stays below the rate floor for a whole stall period counts as stalled.
void CDownloadManager::checkRate()
{
    const qint64 received = m_rateBytes;
    m_rateBytes = 0;
    if (received < m_minBytesPerSecond * m_stallLimitMs / 1000)
        stalled();
}

bool CDownloadManager::passesMaxBytes() const
{
    if (m_maxBytes < 0)
        return false;
    const qint64 announced = m_answerLength >= 0 ? m_rangeStart + m_answerLength : -1;
    return announced > m_maxBytes || m_partBytes + m_reply->bytesAvailable() > m_maxBytes;
}

void CDownloadManager::downloadCanceled()
{
    m_stallTimer.stop();
    m_rateTimer.stop();
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        disconnect(reply, nullptr, &m_stallTimer, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    discardPartFile();
    if (m_progress)
        m_progress->End();
    m_succeeded = false;
    setFailure(Failure::Cancelled);
    m_idle = true;
    if (m_log)
        m_log(QStringLiteral("cancelled: ") + m_file);
    emit canceled();
}

void CDownloadManager::downloadFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || (sender() && sender() != reply))
        return;
    m_stallTimer.stop();
    m_rateTimer.stop();
    if (reply->error() == QNetworkReply::NoError)
        readyRead();  // whatever arrived with the end

    if (m_progress) {
        m_progress->Clear();
        // Refreshing the window runs pending events: a cancel may have ended this download.
        if (m_reply != reply)
            return;
    }

    const int status = HttpStatus(reply);
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool transferred = reply->error() == QNetworkReply::NoError && m_failure == Failure::None && beginBody()
                             && m_partFile && (m_answerLength < 0 || m_answerBytes == m_answerLength);
    if (!transferred) {
        if (reply->error() != QNetworkReply::NoError)
            setFailure(Failure::Network, reply->errorString());
        else if (!beginBody())
            setFailure(Failure::Refused, QString::number(status));
        fail(Failure::Incomplete);
    } else {
        m_partFile->close();
        const QByteArray digest = m_hashing ? m_hash.Result() : QByteArray();
        if (m_partFile->error() != QFileDevice::NoError) {
            setWriteFailure();
            fail(Failure::DiskError);
        } else if (!m_expectedSha256.isEmpty() && digest != ExpectedDigest(m_expectedSha256)) {
            fail(Failure::DigestMismatch);
        } else {
            // The name comes from the URL that was asked for, not from where a redirect led.
            const QString savePath = SavePath(m_dir, m_requestUrl.path(QUrl::FullyDecoded));
            delete m_partFile;
            m_partFile = nullptr;
            if (QFile::rename(m_partPath, savePath)) {
                m_partPath.clear();
                m_resumeUrl.clear();
                m_resumeValidator.clear();
                m_sha256 = digest;
            } else {
                setFailure(Failure::CannotSave, savePath);
                discardPartFile();
            }
            m_file = savePath;
        }
    }

    if (m_log) {
        const bool networkError = reply->error() != QNetworkReply::NoError;
        const QVariant answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        logRequest(m_requestUrl.toString(), answered.isValid() ? status : 0,
                   m_failure == Failure::None ? QStringLiteral("saved")
                   : networkError             ? reply->errorString()
                                              : QStringLiteral("failed"));
    }
    reply->deleteLater();
    m_reply = nullptr;
    endDownload();
}

void CDownloadManager::endDownload()
{
    m_stallTimer.stop();
    m_rateTimer.stop();
    ReleaseFreedMemory();
    if (m_progress)
        m_progress->End();
    m_succeeded = m_failure == Failure::None;
    m_idle = true;
    if (m_notify) {
        m_notify = false;
        emit finished();
    }
}

void CDownloadManager::logRequest(const QString& url, int status, const QString& outcome)
{
    if (!m_log)
        return;
    QString check = QStringLiteral("not checked");
    if (m_failure == Failure::DigestMismatch)
        check = QStringLiteral("SHA-256 MISMATCH");
    else if (!m_expectedSha256.isEmpty())
        check = m_failure == Failure::None ? QStringLiteral("SHA-256 ok") : QStringLiteral("SHA-256 not reached");
    m_log(QStringLiteral("GET %1 status %2, %3 bytes, %4 ms, %5: %6")
              .arg(url, status > 0 ? QString::number(status) : QStringLiteral("none"), QString::number(m_answerBytes),
                   QString::number(m_elapsed.elapsed()), check, outcome));
}

void CDownloadManager::setFailure(Failure kind, const QString& detail)
{
    if (m_failure != Failure::None)
        return;
    m_failure = kind;
    m_failureDetail = detail;
    m_tooLarge = kind == Failure::TooLarge;
    m_digestMismatch = kind == Failure::DigestMismatch;
}

void CDownloadManager::setWriteFailure()
{
    // Measured while the part file still holds what was written: a folder with less room
    // than one block left is full.
    const qint64 free = QStorageInfo(m_dir).bytesAvailable();
    if (free >= 0 && free < ChunkSize)
        setFailure(Failure::FolderFull, QString::number(free));
    else
        setFailure(Failure::DiskError);
}

void CDownloadManager::fail(Failure kind)
{
    setFailure(kind);
    m_succeeded = false;
    // A dropped or stalled transfer is resumed by the owner's next execute(). A server that no
    // longer has the range, or a part file that does not fit, is not.
    const bool brokeOff = m_failure == Failure::Network || m_failure == Failure::Refused
                          || m_failure == Failure::Stalled || m_failure == Failure::Incomplete;
    const bool keepPart =
        brokeOff && !(m_reply && HttpStatus(m_reply) == 416) && (m_answerLength < 0 || m_answerBytes < m_answerLength);
    if (keepPart && m_partBytes > 0 && !m_resumeValidator.isEmpty() && m_partFile) {
        m_partFile->close();
        delete m_partFile;
        m_partFile = nullptr;
        return;
    }
    discardPartFile();
}

void CDownloadManager::discardPartFile()
{
    if (m_partFile) {
        m_partFile->close();
        delete m_partFile;
        m_partFile = nullptr;
    }
    if (!m_partPath.isEmpty())
        QFile::remove(m_partPath);
    m_partPath.clear();
    m_partBytes = 0;
    m_rangeStart = 0;
    m_resumeUrl.clear();
    m_resumeValidator.clear();
}

// Opens the part file: the kept one of an earlier attempt at the same URL, re-hashed so that the
// digest covers the whole file, or a new one beside the files it will become.
bool CDownloadManager::openPartFile()
{
    m_hash.Reset();
    m_rangeStart = 0;
    if (!m_partPath.isEmpty() && m_resumeUrl == m_file && !m_resumeValidator.isEmpty() && !m_partFile) {
        auto* file = new QFile(m_partPath);
        bool ok = file->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        qint64 size = 0;
        if (ok) {
            if (m_hashing) {
                for (;;) {
                    const QByteArray chunk = file->read(ChunkSize);
                    if (chunk.isEmpty()) {
                        ok = file->error() == QFileDevice::NoError;
                        break;
                    }
                    m_hash.AddData(chunk.constData(), chunk.size());
                    size += chunk.size();
                }
            } else {
                size = file->size();
            }
        }
        if (ok && size > 0 && size == file->size() && file->seek(size)) {
            m_partFile = file;
            m_partBytes = size;
            m_rangeStart = size;
            return true;
        }
        delete file;
        m_hash.Reset();
    }

    discardPartFile();
    QString name = QFileInfo(QUrl(m_file, QUrl::TolerantMode).path(QUrl::FullyDecoded)).fileName();
    if (name.isEmpty())
        name = QStringLiteral("download");
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = m_dir + QLatin1Char('.') + name + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
        auto* file = new QFile(path);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_partFile = file;
            m_partPath = path;
            m_partBytes = 0;
            return true;
        }
        const bool exists = file->exists();
        delete file;
        if (!exists)
            return false;
    }
    return false;
}

QString CDownloadManager::FailureReason() const
{
    switch (m_failure) {
    case Failure::None: return QString();
    case Failure::Cancelled: return GetAddedString("download.cancelled");
    case Failure::CannotWrite: return GetAddedString("download.cannot.write").arg(m_failureDetail);
    case Failure::Network: return GetAddedString("download.network").arg(m_failureDetail);
    case Failure::Refused:
        return GetAddedString("download.status").arg(m_failureDetail);
    case Failure::Stalled: return GetAddedString("download.stalled");
    case Failure::TooLarge: return GetAddedString("download.too.large").arg(m_maxBytes);
    case Failure::BadAnswer: return GetAddedString("download.bad.answer");
    case Failure::Incomplete: return GetAddedString("download.incomplete");
    case Failure::DiskError: return GetAddedString("download.disk");
    case Failure::FolderFull: return GetAddedString("temp.full").arg(QDir::cleanPath(m_dir), m_failureDetail);
    case Failure::DigestMismatch: return GetAddedString("download.digest");
    case Failure::CannotSave: return GetAddedString("download.cannot.save").arg(m_failureDetail);
    }
    return QString();
}

// Checks the answer before its first byte is written: only a successful answer is the file, and
// a partial one must continue the part file where it ends.
bool CDownloadManager::beginBody()
{
    if (m_bodyStarted)
        return m_failure != Failure::BadAnswer;
    // An error page, or a redirect on the way to the file, is not the file.
    const int status = HttpStatus(m_reply);
    if (status < 200 || status >= 300)
        return false;
    m_bodyStarted = true;
    // The announced length, checked at the end: the network layer can report a connection
    // closed early as a complete answer. A transformed body (content coding) has another
    // length than the one announced.
    const QByteArray coding = m_reply->rawHeader("Content-Encoding");
    bool known = false;
    m_answerBytes = 0;
    m_answerLength = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    if (!known || (!coding.isEmpty() && coding != "identity"))
        m_answerLength = -1;
    if (status == 206) {
        qint64 start = -1;
        if (!ContentRangeToEnd(m_reply->rawHeader("Content-Range"), &start) || start != m_rangeStart) {
            setFailure(Failure::BadAnswer);
            return false;
        }
        return true;
    }
    if (m_rangeStart > 0) {
        // The whole file came again (the range was ignored or the file changed): start over.
        if (!m_partFile->resize(0) || !m_partFile->seek(0)) {
            setFailure(Failure::BadAnswer);
            return false;
        }
        m_hash.Reset();
        m_partBytes = 0;
        m_rangeStart = 0;
        m_firstRangeStart = 0;
        // Cutting this answer would only bring the whole file again.
        m_continuations = MaxContinuations;
    }
    // What a retry needs to ask for the rest of this very file. A transformed body (content
    // coding) has no byte ranges that match what is written, so it is not resumed.
    const QByteArray etag = m_reply->rawHeader("ETag");
    m_resumeUrl = m_file;
    m_resumeValidator = !etag.isEmpty() && !etag.startsWith("W/") ? etag : m_reply->rawHeader("Last-Modified");
    if (!coding.isEmpty() && coding != "identity")
        m_resumeValidator.clear();
    return true;
}

// Writes a block to the part file and hashes it, piece by piece, each piece right after writing
// it, while it is still in the processor's cache: hashing it later, or on another thread,
// costs more than the hashing itself.
bool CDownloadManager::writeBody(const char* data, qint64 length)
{
    if (!m_partFile)
        return false;
    for (qint64 at = 0; at < length; at += HashPiece) {
        const qint64 n = qMin(HashPiece, length - at);
        if (m_partFile->write(data + at, n) != n)
            return false;
        if (m_hashing)
            m_hash.AddData(data + at, n);
        m_partBytes += n;
        m_answerBytes += n;
    }
    return true;
}
