#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include "download/CSha256.h"

#include <functional>

class QFile;
class QNetworkReply;
class CDownloadProgress;

// Downloads one file at a time over HTTP(S) into a destination folder.
//
// The owner sets m_file (the URL) and m_dir (the folder, with a trailing "/"), queues execute()
// with a zero-delay single-shot timer and waits for finished() (then m_succeeded tells success
// from failure, and m_file holds the saved path after a success) or canceled().
//
// The body is written as it arrives to a hidden part file in the destination folder, hashed on
// the way, and gets its final name only after an error-free end; no file appears under a save
// name before then. Redirects are followed unless they lead from https to http. A transfer that
// fails after data arrived keeps its part file: executing the same URL again resumes it with a
// range request tied to the first answer's validator. Cancelling, or executing another URL,
// removes it. m_reply is null again once a download has ended.
class CDownloadManager : public QObject
{
    Q_OBJECT

public:
    explicit CDownloadManager(QObject* parent = nullptr);
    ~CDownloadManager() override;

    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    bool m_idle = true;
    bool m_notify = true;
    QString m_file;
    QString m_dir;
    QTime m_time;
    // Shows the downloads as they run, when set; the owner keeps it alive while it is set.
    CDownloadProgress* m_progress = nullptr;

    // Why the last download failed.
    enum class Failure
    {
        None,  // it succeeded (or is still running)
        Cancelled,  // cancelled by the user or the owner
        CannotWrite,  // the destination folder does not take the file
        Network,  // the connection or the server failed (m_failureDetail: the error)
        Refused,  // the server answered without the file (m_failureDetail: the status)
        Stalled,  // nothing, or too little, arrived for a whole stall period
        TooLarge,  // the body passed m_maxBytes
        BadAnswer,  // a partial answer that does not continue the part file
        Incomplete,  // the body ended before its announced length
        DiskError,  // writing the part file failed
        FolderFull,  // writing the part file failed: the folder is full (m_failureDetail: bytes free)
        DigestMismatch,  // the digest differs from m_expectedSha256
        CannotSave,  // the finished file could not take its name
    };
    Failure m_failure = Failure::None;
    QString m_failureDetail;
    // The failure as a sentence for logs and result texts; empty after a success.
    QString FailureReason() const;

    // Derived from m_failure at the end of each download: no failure, TooLarge, DigestMismatch.
    bool m_succeeded = false;

    // Transfer-rate text for a speed in bytes per second ("%1 %2": "12.3 kB/s").
    static QString RateText(double bytesPerSecond);

    // Save path for a URL path in folder dir: the file name from the URL, numbered when a file
    // of that name already exists (Common.zip, Common.1.zip, ...; "download" without a name).
    static QString SavePath(const QString& dir, const QString& urlPath);

    // Optional check: the SHA-256 the next downloads must have, as 64 hex digits or 32 raw
    // bytes (empty: no check). A download whose digest differs fails and is not saved.
    QByteArray m_expectedSha256;
    // The SHA-256 (32 raw bytes) of the last successful download; empty after a failure.
    QByteArray m_sha256;
    QByteArray Sha256Hex() const { return m_sha256.toHex(); }
    // A transfer that receives nothing for this long fails.
    int m_stallLimitMs = 60000;
    // A transfer that receives less than this many bytes per second on average over a whole
    // stall period fails as stalled too, so that a dribbling server cannot hold it for ever
    // (0: no floor).
    qint64 m_minBytesPerSecond = 1024;
    // A body larger than this is refused as soon as its announced length or the bytes received
    // pass it; nothing more is written and the download fails with m_tooLarge set (-1: no limit).
    qint64 m_maxBytes = -1;
    // The last download was refused for passing m_maxBytes.
    bool m_tooLarge = false;
    // At most this many received bytes may wait unread. The network layer learns the reply's
    // read buffer limit only after the request has gone out: when this thread is held up right
    // after asking (a busy machine), it passes on everything the server sends meanwhile, and
    // keeps that much more in hand for the rest of the transfer. A transfer found holding more
    // is cut once what arrived is written, and the rest is asked for with a range request tied
    // to the first answer's validator (a few times per download at most, and not after a
    // server ignored a range).
    qint64 m_maxUnread = 4 * 1024 * 1024;
    // Compute m_sha256 for every download. When false, the body is hashed only while an
    // expected digest is set (hashing costs throughput that an unchecked download need not pay).
    bool m_computeSha256 = true;
    // Receives one line per request (URL, status, size, time, digest check), when set.
    std::function<void(const QString&)> m_log;
    // Receives the bytes of the file so far and its announced size (-1: unknown), as
    // m_progress shows them, when set.
    std::function<void(qint64 received, qint64 total)> m_progressHook;
    // The last download failed because its digest differed from m_expectedSha256.
    bool m_digestMismatch = false;
    // The HTTP status of the last answer; 0 when no server answered (unreachable, refused, ...).
    int m_httpStatus = 0;

signals:
    void finished();
    void canceled();

public slots:
    void execute();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadCanceled();
    void downloadFinished();

private slots:
    void readyRead();
    void stalled();
    void checkRate();

private:
    void discardPartFile();
    bool openPartFile();
    bool beginBody();
    bool writeBody(const char* data, qint64 length);
    // Sends the request for m_requestUrl, from m_rangeStart on when that is not 0.
    void sendRequest();
    bool canContinue() const;
    // Ends the current answer without ending the download and asks for the rest.
    void continueTransfer(qint64 unread);
    // Records why the download failed (the first reason counts) and ends its part file: kept
    // for a resume where the transfer only broke off, removed otherwise.
    void fail(Failure kind);
    // A write of the part file failed: FolderFull when the folder has no room left, else
    // DiskError.
    void setWriteFailure();
    void setFailure(Failure kind, const QString& detail = QString());
    void endDownload();
    bool passesMaxBytes() const;
    void logRequest(const QString& url, int status, const QString& outcome);

    QFile* m_partFile = nullptr;  // the body as it arrives, beside the final file
    QByteArray m_block;           // what readyRead() takes from the reply at a time
    QString m_partPath;
    QElapsedTimer m_elapsed;

    QUrl m_requestUrl;            // the URL asked for; it names the saved file
    QTimer m_stallTimer;
    QTimer m_rateTimer;           // one tick per stall period while a transfer runs
    qint64 m_rateBytes = 0;       // bytes received since the last tick
    CSha256 m_hash;
    bool m_hashing = true;        // this download is hashed while it is written
    bool m_bodyStarted = false;  // the answer's status was checked and its body is being written
    qint64 m_rangeStart = 0;      // bytes of the part file the current request asked to skip
    qint64 m_partBytes = 0;       // bytes in the part file
    qint64 m_answerBytes = 0;     // body bytes of the current answer written so far
    qint64 m_answerLength = -1;   // body bytes the current answer announced; -1: unknown
    qint64 m_firstRangeStart = 0; // m_rangeStart of the download's first request
    int m_continuations = 0;      // answers of this download cut for holding too much unread
    // What a retry of the same URL may resume from.
    QString m_resumeUrl;
    QByteArray m_resumeValidator;
};
