#pragma once

#include <QString>
#include <QtGlobal>

// What a download shows of itself while it runs, supplied by the front end that owns the
// downloader (a window, a dialog with a Cancel button); the downloader only calls it. For each
// download: Begin once, SetStatus as data arrives, Clear when the transfer's answer has ended,
// End once the download has ended or was cancelled.
class CDownloadProgress
{
public:
    virtual ~CDownloadProgress() = default;

    // A download starts.
    virtual void Begin() {}
    // The bytes of the file so far, its announced size (-1: unknown) and the transfer rate as
    // text (CDownloadManager::RateText).
    virtual void SetStatus(qint64 received, qint64 total, const QString& message) = 0;
    // The transfer's answer has ended. It may run pending events, so a cancel can come in.
    virtual void Clear() = 0;
    // The download has ended, well or not, or was cancelled.
    virtual void End() {}
};
