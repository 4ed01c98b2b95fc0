#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests. It serves the files of a
// folder and, per path, can misbehave in the ways a real server or network does. It runs in a
// thread of its own, so a test may block its own thread while a transfer goes on. Every
// request is recorded, in order. All members may be called from the test's thread.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;                        // decoded URL path, e.g. "/Setup_install/Common.zip"
        QMap<QByteArray, QByteArray> headers;  // header names in lower case
    };

    explicit HttpTestServer(const QString& rootDir = QString());
    ~HttpTestServer() override;

    bool start();                 // listens on 127.0.0.1, port chosen by the system
    quint16 port() const;
    QString baseUrl() const;      // "http://127.0.0.1:<port>/"
    void setRoot(const QString& dir);

    // Per-path behaviour. 'times' limits a behaviour to the first N requests of that path
    // (-1: every request); afterwards the path is served normally.
    void setStatus(const QString& path, int status, int times = -1);        // error status, small body
    void setDropAfter(const QString& path, qint64 bytes, int times = -1);   // close mid-body
    void setNoContentLength(const QString& path, int times = -1);           // body ended by closing
    void setSlow(const QString& path, int chunkBytes, int delayMs, int times = -1);
    void setStallAfter(const QString& path, qint64 bytes, int times = -1);  // send, then go silent
    void setRedirect(const QString& path, const QString& location, int status = 302, int times = -1);
    void setBody(const QString& path, const QByteArray& body);              // served instead of a file
    void setGenerated(const QString& path, qint64 size);                    // pseudo-random bytes made on the fly
    static QByteArray generatedBytes(qint64 offset, qint64 length);          // what setGenerated serves
    void setIgnoreRange(const QString& path, bool ignore = true);           // answer 200 to Range requests
    void clearBehaviours();

    QList<Request> requests() const;
    QStringList requestedPaths() const;   // "GET /path" for each request, in order
    void clearRequests();

private:
    class Private;
    Private* d;
};
