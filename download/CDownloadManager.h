#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTime>

class QFile;
class QNetworkReply;
class QWidget;
class CDlProgressBarWnd;
class CDlProgressBarDlg;

// Downloads one file at a time over HTTP(S) into a destination folder.
//
// The owner sets m_file (the URL) and m_dir (the folder, with a trailing "/"), queues execute()
// with a zero-delay single-shot timer and waits for finished() (then m_succeeded tells success
// from failure, and m_file holds the saved path after a success) or canceled().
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
    bool m_showDialog = false;
    QString m_file;
    QString m_dir;
    QTime m_time;
    QWidget* m_parentWidget = nullptr;
    CDlProgressBarWnd* m_progressWnd = nullptr;
    CDlProgressBarDlg* m_dialog = nullptr;
    bool m_succeeded = false;

    // Transfer-rate text for a speed in bytes per second ("%1 %2": "12.3 kB/s").
    static QString RateText(double bytesPerSecond);

    // Save path for a URL path in folder dir: the file name from the URL, numbered when a file
    // of that name already exists (Common.zip, Common.1.zip, ...; "download" without a name).
    static QString SavePath(const QString& dir, const QString& urlPath);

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

private:
    void closeDialog();
    void discardPartFile();

    QFile* m_partFile = nullptr;  // the body as it arrives, beside the final file
    bool m_writeFailed = false;
    QElapsedTimer m_elapsed;
};
