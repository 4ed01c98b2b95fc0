/*
 * Serves files, fixed bodies or generated bytes over HTTP on the loopback interface, and spoils
 * chosen answers on request so that a client's error handling can be tested. The setters store
 * rules by path; for each request handleOne records it, takes a copy of the path's rules through
 * plan and then answers without holding the lock. The accept loop hands each connection to a
 * thread running serve, which repeats handleOne until it returns false. The destructor sets a stop
 * flag that all waiting loops watch, then joins the threads.
 */
#include "support/HttpTestServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>
#include <QtEndian>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The server is plain blocking sockets: the accept loop runs in a QThread, and each connection
// gets a thread of its own that reads requests and writes answers with send()/recv(). That keeps
// the misbehaviours (slow, stalled, dropped answers) simple and independent of any event loop.

namespace {

// One kind of misbehaviour with the number of requests it is still due for; which of the value
// fields count depends on the kind.
struct Behaviour
{
    int remaining = 0;  // requests it still applies to; -1: every request
    qint64 bytes = 0;   // drop/stall: body bytes sent first; slow: chunk size
    int number = 0;     // status code, redirect status, slow delay
    QString text;       // redirect location

    // Uses up one request and tells whether the rule applies to it: with remaining 2 it is true
    // twice and then false, while -1 is never counted down. It changes the rule, so the caller
    // must hold the mutex.
    bool take()
    {
        if (remaining == 0)
            return false;
        if (remaining > 0)
            --remaining;
        return true;
    }
};

// The content comes from body, from the generated stream or, when hasBody is false and
// generatedSize is negative, from a file. setBody and setGenerated each switch the other source
// off.
struct PathRules
{
    Behaviour status, drop, noLength, slow, stall, redirect, reset;
    bool hasBody = false;
    QByteArray body;
    qint64 generatedSize = -1;
    bool ignoreRange = false;
};

// What one request gets, decided under the lock from the rules of its path.
struct Plan
{
    int status = 0;            // forced error status, 0: none
    int redirectStatus = 0;
    QString location;
    // Here -1 means off, because 0 is a real value: the headers are sent but not one byte of the
    // body.
    qint64 dropAfter = -1;
    qint64 stallAfter = -1;
    bool reset = false;        // the connection is closed without an answer
    bool noLength = false;
    int slowChunk = 0;
    int slowDelayMs = 0;
    bool hasBody = false;
    QByteArray body;
    qint64 generatedSize = -1;
    bool ignoreRange = false;
};

// The result depends on x alone, so any part of the generated stream can be computed without the
// bytes before it, and a resumed download continues with the same data. The unsigned arithmetic
// wraps around by definition.
quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Fills out with the generated stream from offset on: byte i is byte (i % 8), least significant
// first, of mix(i / 8).
void fillGenerated(char* out, qint64 offset, qint64 length)
{
    // Works in three steps: single bytes up to a multiple of 8, whole words, then the rest. For
    // offset 5 and length 20, bytes 5 to 7 come from word 0, bytes 8 to 23 from words 1 and 2, and
    // byte 24 from word 3.
    qint64 pos = offset;
    const qint64 end = offset + length;
    while (pos < end && (pos % 8 != 0 || end - pos < 8)) {
        const quint64 word = mix(quint64(pos / 8));
        const int first = int(pos % 8);
        const qint64 n = qMin<qint64>(8 - first, end - pos);
        for (qint64 k = 0; k < n; ++k)
            out[pos - offset + k] = char((word >> (8 * (first + k))) & 0xFF);
        pos += n;
    }
    for (; end - pos >= 8; pos += 8)
        qToLittleEndian<quint64>(mix(quint64(pos / 8)), out + (pos - offset));
    if (pos < end) {
        const quint64 word = mix(quint64(pos / 8));
        for (qint64 k = 0; pos + k < end; ++k)
            out[pos - offset + k] = char((word >> (8 * k)) & 0xFF);
    }
}

// The C locale keeps day and month names English whatever the system's language, as HTTP requires.
// The time is turned into UTC first because the GMT at the end is fixed text.
QByteArray httpDate(const QDateTime& t)
{
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any other code still gets a phrase, so setStatus can be used with codes not listed here.
    default: return "Status";
    }
}

}  // namespace

// Two locks split the shared state: mutex guards root, rules and requests, connMutex guards
// connThreads and openFds. They are never held together, so they need no order. The stop flag is
// atomic because the loops read it without a lock.
class HttpTestServer::Private
{
public:
    mutable QMutex mutex;
    QString root;
    QMap<QString, PathRules> rules;
    QList<Request> requests;
    // The modification date of content that is not a file. It is fixed for the server's life, so
    // an If-Range with this date still matches on a later request.
    QDateTime startTime = QDateTime::currentDateTimeUtc().addSecs(-3600);

    int listenFd = -1;
    quint16 port = 0;
    QThread* acceptThread = nullptr;
    std::atomic<bool> stopping{false};

    QMutex connMutex;
    std::vector<std::thread> connThreads;
    QList<int> openFds;

    // Rules may be set with or without the leading slash: a.zip and /a.zip are the same key, the
    // form in which request paths arrive.
    static QString key(const QString& path) { return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path; }

    void acceptLoop();
    void serve(int fd);
    bool handleOne(int fd, QByteArray& buffer);
    Plan plan(const QString& path);

    bool readMore(int fd, QByteArray& buffer);
    bool sendAll(int fd, const char* data, qint64 length);
    bool sleepUnlessStopping(int ms);
    void waitForPeerClose(int fd);
};

void HttpTestServer::Private::acceptLoop()
{
    while (!stopping) {
        pollfd p{listenFd, POLLIN, 0};
        // The wait ends after 50 ms at the latest, so the loop notices the stop flag even when
        // nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        // The sending and receiving code relies on blocking calls, so the flag is cleared in case
        // the new socket has it set.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // Without this, small pieces could be held back and merged, which would blur the timing of
        // slow answers.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The descriptor is listed and its thread started under one lock. serve needs the same
        // lock to remove the descriptor, so even a very short connection cannot do so before it
        // was added.
        QMutexLocker lock(&connMutex);
        if (stopping) {
            ::close(fd);
            break;
        }
        openFds.append(fd);
        connThreads.emplace_back([this, fd] { serve(fd); });
    }
}

// Answers requests until one of them ends the connection. The buffer outlives the single request
// because a read may already bring in the start of the next one.
void HttpTestServer::Private::serve(int fd)
{
    QByteArray buffer;
    while (!stopping && handleOne(fd, buffer)) {
    }
    // Removing and closing happen under the lock, so the destructor cannot shut down a descriptor
    // number that was closed here and given out again.
    QMutexLocker lock(&connMutex);
    openFds.removeAll(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Appends at least one byte and returns true, or returns false when the peer has closed, an error
// occurred or the server is stopping. It waits in steps of 50 ms to see the stop flag.
bool HttpTestServer::Private::readMore(int fd, QByteArray& buffer)
{
    char chunk[16384];
    for (;;) {
        if (stopping)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r == 0)
            continue;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, int(n));
        return true;
    }
}

// send() may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// vanished client into an error return; otherwise SIGPIPE would end the test program by default.
bool HttpTestServer::Private::sendAll(int fd, const char* data, qint64 length)
{
    while (length > 0) {
        if (stopping)
            return false;
        const ssize_t n = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// Sleeps in steps of at most 20 ms, so 50 ms becomes 20, 20 and 10, and a long delay does not hold
// up the destructor. False means the server is stopping.
bool HttpTestServer::Private::sleepUnlessStopping(int ms)
{
    while (ms > 0 && !stopping) {
        const int step = qMin(ms, 20);
        QThread::msleep(ulong(step));
        ms -= step;
    }
    return !stopping;
}

// A stalled answer keeps the socket open and silent until the client gives up or the server
// stops.
void HttpTestServer::Private::waitForPeerClose(int fd)
{
    char sink[4096];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR)
            return;
        // Bytes that still arrive are thrown away; only a close or an error ends the wait.
        if (r > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
}

// Copies all that the answer needs, so that it can be sent without the lock and a setter called
// meanwhile affects only later requests. An unknown path gets the defaults, which means a file
// below the root.
Plan HttpTestServer::Private::plan(const QString& path)
{
    Plan p;
    QMutexLocker lock(&mutex);
    auto it = rules.find(path);
    if (it == rules.end())
        return p;
    PathRules& r = *it;
    // Each rule is counted down here even if another one decides the answer: with a status and a
    // drop both set for one request, that request gets the status and the drop is used up as well.
    if (r.status.take())
        p.status = r.status.number;
    if (r.redirect.take()) {
        p.redirectStatus = r.redirect.number;
        p.location = r.redirect.text;
    }
    if (r.drop.take())
        p.dropAfter = r.drop.bytes;
    if (r.stall.take())
        p.stallAfter = r.stall.bytes;
    if (r.noLength.take())
        p.noLength = true;
    if (r.reset.take())
        p.reset = true;
    if (r.slow.take()) {
        // At least 1, since a slowChunk of 0 stands for an answer that is not slow.
        p.slowChunk = int(qMax<qint64>(1, r.slow.bytes));
        p.slowDelayMs = r.slow.number;
    }
    p.hasBody = r.hasBody;
    p.body = r.body;
    p.generatedSize = r.generatedSize;
    p.ignoreRange = r.ignoreRange;
    return p;
}

// Reads one request from the connection and answers it. Returns whether the connection may
// carry another request.
bool HttpTestServer::Private::handleOne(int fd, QByteArray& buffer)
{
    int headerEnd;
    // The buffer is searched before reading, as it may already hold a whole request. A header
    // still without its end after more than 65536 bytes closes the connection.
    while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > 65536 || !readMore(fd, buffer))
            return false;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    buffer.remove(0, headerEnd + 4);

    // Lines were split at the line feed, so trimming also removes the carriage return left at
    // their end.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3)
        return false;
    Request request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const int query = target.indexOf('?');
    // The query is cut off and the rest decoded, so a request for /a%20b?x=1 is recorded and
    // matched against the rules as "/a b".
    request.path = QUrl::fromPercentEncoding(query < 0 ? target : target.left(query));
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Names are stored in lower case because HTTP ignores their case; the lookups below rely
        // on it. Lines without a name before a colon are skipped.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    {
        // Recorded before any rule is applied, so requests that are reset or refused also show up
        // in requests().
        QMutexLocker lock(&mutex);
        requests.append(request);
    }

    // A request body (not expected, but allowed) is read and dropped.
    qint64 requestBody = request.headers.value("content-length").toLongLong();
    // The body must be consumed, or its bytes would be taken for the start of the next request.
    // Without a Content-Length the value is 0 and the loop does nothing.
    while (requestBody > 0) {
        if (buffer.isEmpty() && !readMore(fd, buffer))
            return false;
        const int n = int(qMin<qint64>(requestBody, buffer.size()));
        buffer.remove(0, n);
        requestBody -= n;
    }

    const bool head = request.method == "HEAD";
    const bool clientKeepAlive = requestLine[2] == "HTTP/1.1"
        && request.headers.value("connection").toLower() != "close";
    const Plan p = plan(request.path);
    // Returning false makes serve close the connection, so the client sees it end without a single
    // byte of an answer.
    if (p.reset)
        return false;

    // Sends a short text answer and returns whether the connection can stay open. For HEAD the
    // Content-Length still names the size of the body that is left out.
    auto sendSimple = [&](int status, const QByteArray& extraHeaders, const QByteArray& body) {
        QByteArray head_ = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
            + extraHeaders + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n" + (clientKeepAlive ? "" : "Connection: close\r\n") + "\r\n";
        if (!head)
            head_ += body;
        return sendAll(fd, head_.constData(), head_.size()) && clientKeepAlive;
    };

    // The order sets the precedence: a reset comes before a forced status, that before a redirect,
    // and the content comes last.
    if (p.status)
        return sendSimple(p.status, QByteArray(), QByteArray::number(p.status) + ' ' + reasonPhrase(p.status) + '\n');
    if (p.redirectStatus)
        return sendSimple(p.redirectStatus, "Location: " + p.location.toUtf8() + "\r\n", "moved\n");

    // The content: an in-memory body, a generated stream or a file below the root.
    qint64 size = 0;
    QByteArray etag;
    QDateTime modified = startTime;
    std::unique_ptr<QFile> file;
    if (p.hasBody) {
        size = p.body.size();
        // The tag is derived from the bytes, so after setBody with other content an If-Range with
        // the old tag no longer matches and the whole new body is sent.
        etag = '"' + QCryptographicHash::hash(p.body, QCryptographicHash::Sha1).toHex().left(16) + '"';
    } else if (p.generatedSize >= 0) {
        size = p.generatedSize;
        etag = "\"gen-" + QByteArray::number(size) + '"';
    } else {
        QString rootDir;
        {
            // The lock is held only for the copy, not during the file access that follows.
            QMutexLocker lock(&mutex);
            rootDir = root;
        }
        const QString rootClean = QDir::cleanPath(rootDir);
        const QString full = QDir::cleanPath(rootClean + QLatin1Char('/') + request.path);
        const QFileInfo info(full);
        // Cleaning resolves ".." parts before the comparison. With the root /srv/w, the path
        // /../w2/x becomes /srv/w2/x, which begins with /srv/w but not with /srv/w/, and so gets
        // 404, as does everything when no root is set.
        if (rootDir.isEmpty() || !full.startsWith(rootClean + QLatin1Char('/')) || !info.isFile())
            return sendSimple(404, QByteArray(), "404 Not Found\n");
        file.reset(new QFile(full));
        if (!file->open(QIODevice::ReadOnly))
            return sendSimple(403, QByteArray(), "403 Forbidden\n");
        size = file->size();
        modified = info.lastModified();
        // Size and modification time together form the tag, so a file changed between two requests
        // no longer matches the old one.
        etag = "\"f-" + QByteArray::number(size) + '-' + QByteArray::number(modified.toMSecsSinceEpoch()) + '"';
    }
    const QByteArray lastModified = httpDate(modified);

    // Range: one range of bytes, honoured unless the path ignores ranges or If-Range does not
    // match the current validator.
    qint64 first = 0;
    // For empty content last is -1, which makes the length below come out as 0.
    qint64 last = size - 1;
    int status = 200;
    const QByteArray range = request.headers.value("range");
    // A request for several ranges, or in another unit, gets the whole content with status 200.
    if (!range.isEmpty() && !p.ignoreRange && range.startsWith("bytes=") && !range.contains(',')) {
        const QByteArray ifRange = request.headers.value("if-range");
        const bool validatorMatches = ifRange.isEmpty() || ifRange == etag || ifRange == lastModified;
        if (validatorMatches) {
            const QByteArray spec = range.mid(6).trimmed();
            const int dash = spec.indexOf('-');
            const QByteArray a = spec.left(dash).trimmed();
            const QByteArray b = spec.mid(dash + 1).trimmed();
            bool ok = dash >= 0;
            qint64 from = 0;
            qint64 to = size - 1;
            // A range without a start asks for the last bytes: for size 2000, "-500" gives 1500 to
            // 1999, and "-5000" is cut to begin at 0.
            if (ok && a.isEmpty()) {
                const qint64 suffix = b.toLongLong(&ok);
                from = qMax<qint64>(0, size - suffix);
            } else if (ok) {
                from = a.toLongLong(&ok);
                // An end past the content is clipped: for size 1000, "900-2000" gives 900 to 999.
                // Without an end, "900-" gives the same.
                if (ok && !b.isEmpty())
                    to = qMin(size - 1, b.toLongLong(&ok));
            }
            // A start at or past the end, such as 1000 for size 1000, is answered with 416 and the
            // real size. Numbers that cannot be parsed leave the full answer with status 200.
            if (ok && from < size && from <= to) {
                first = from;
                last = to;
                status = 206;
            } else if (ok) {
                return sendSimple(416, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n", QByteArray());
            }
        }
    }
    const qint64 length = last - first + 1;
    // Without a length only the close marks the end of the body, and after a cut body the next
    // answer could not be told from the missing bytes, so these connections cannot be reused.
    const bool keepAlive = clientKeepAlive && !p.noLength && p.dropAfter < 0 && p.stallAfter < 0;

    QByteArray header = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Accept-Ranges: bytes\r\n"
        "ETag: " + etag + "\r\n"
        "Last-Modified: " + lastModified + "\r\n";
    if (status == 206)
        header += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
            + QByteArray::number(size) + "\r\n";
    // The full length is announced even if a drop or stall will cut the body short; that is how
    // the client can tell that bytes are missing.
    if (!p.noLength)
        header += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (!keepAlive)
        header += "Connection: close\r\n";
    header += "\r\n";
    if (!sendAll(fd, header.constData(), header.size()))
        return false;
    if (head)
        return keepAlive;

    // The smaller limit wins, and a limit beyond the length changes nothing: for 1000 bytes, a
    // drop at 300 and a stall at 5000 send 300.
    qint64 limit = length;
    if (p.dropAfter >= 0)
        limit = qMin(limit, p.dropAfter);
    if (p.stallAfter >= 0)
        limit = qMin(limit, p.stallAfter);
    if (file && !file->seek(first))
        return false;

    // Slow answers use their own chunk size, but no chunk is larger than 256 KiB, so even an
    // endless stream needs little memory.
    const qint64 chunkSize = p.slowChunk > 0 ? p.slowChunk : 256 * 1024;
    QByteArray chunk(int(qMin<qint64>(chunkSize, 256 * 1024)), Qt::Uninitialized);
    qint64 sent = 0;
    while (sent < limit) {
        const qint64 n = qMin<qint64>(chunk.size(), limit - sent);
        // Bodies and the generated stream are addressed by absolute position. A file is not: it
        // was moved to the start once and is then read on in sequence.
        const qint64 at = first + sent;
        if (p.hasBody)
            std::memcpy(chunk.data(), p.body.constData() + at, size_t(n));
        else if (p.generatedSize >= 0)
            fillGenerated(chunk.data(), at, n);
        else if (file->read(chunk.data(), n) != n)
            return false;
        if (!sendAll(fd, chunk.constData(), n))
            return false;
        sent += n;
        // No pause follows the last chunk, so three chunks take two delays.
        if (p.slowDelayMs > 0 && sent < limit && !sleepUnlessStopping(p.slowDelayMs))
            return false;
    }

    // A stall at or past the end has nothing to hold back, so the answer is then simply complete.
    // A dropped answer needs no step here, since keepAlive is already false and serve closes the
    // connection.
    if (p.stallAfter >= 0 && p.stallAfter < length) {
        waitForPeerClose(fd);
        return false;
    }
    return keepAlive;
}

// Only stores the root; no socket or thread exists until start().
HttpTestServer::HttpTestServer(const QString& rootDir) : d(new Private)
{
    d->root = rootDir;
}

// The order matters. The accept thread is ended first, so no connection can be added any more;
// then the open ones are woken and joined, and only after that are the listening socket and the
// shared data released.
HttpTestServer::~HttpTestServer()
{
    d->stopping = true;
    if (d->acceptThread) {
        d->acceptThread->wait();
        delete d->acceptThread;
    }
    std::vector<std::thread> threads;
    {
        QMutexLocker lock(&d->connMutex);
        // Shutting down wakes a thread blocked on the socket but leaves the descriptor open, since
        // serve closes it.
        for (int fd : qAsConst(d->openFds))
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(d->connThreads);
    }
    // Joined after the lock is released, because serve takes connMutex at its end and would
    // otherwise wait forever.
    for (std::thread& t : threads)
        t.join();
    if (d->listenFd >= 0)
        ::close(d->listenFd);
    delete d;
}

bool HttpTestServer::start()
{
    // A second call on a running server changes nothing and reports success.
    if (d->listenFd >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports, so several
    // servers can run side by side.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    d->listenFd = fd;
    d->port = ntohs(addr.sin_port);
    // Started after the descriptor and port are stored, because the loop reads listenFd at once.
    d->acceptThread = QThread::create([this] { d->acceptLoop(); });
    d->acceptThread->setObjectName(QStringLiteral("HttpTestServer"));
    d->acceptThread->start();
    return true;
}

quint16 HttpTestServer::port() const
{
    return d->port;
}

QString HttpTestServer::baseUrl() const
{
    // The address ends with a slash, so paths are appended without one. Before start() the port in
    // it is 0.
    return QStringLiteral("http://127.0.0.1:%1/").arg(d->port);
}

void HttpTestServer::setRoot(const QString& dir)
{
    QMutexLocker lock(&d->mutex);
    d->root = dir;
}

void HttpTestServer::setStatus(const QString& path, int status, int times)
{
    QMutexLocker lock(&d->mutex);
    // Creates the rules of the path if there are none. Setting the same kind again replaces its
    // count and value instead of adding to them; the other setters work alike, and a count of 0
    // turns the rule off.
    Behaviour& b = d->rules[Private::key(path)].status;
    b.remaining = times;
    b.number = status;
}

void HttpTestServer::setDropAfter(const QString& path, qint64 bytes, int times)
{
    QMutexLocker lock(&d->mutex);
    Behaviour& b = d->rules[Private::key(path)].drop;
    b.remaining = times;
    b.bytes = bytes;
}

void HttpTestServer::setReset(const QString& path, int times)
{
    QMutexLocker lock(&d->mutex);
    d->rules[Private::key(path)].reset.remaining = times;
}

void HttpTestServer::setNoContentLength(const QString& path, int times)
{
    QMutexLocker lock(&d->mutex);
    d->rules[Private::key(path)].noLength.remaining = times;
}

void HttpTestServer::setSlow(const QString& path, int chunkBytes, int delayMs, int times)
{
    QMutexLocker lock(&d->mutex);
    Behaviour& b = d->rules[Private::key(path)].slow;
    b.remaining = times;
    // For this kind, bytes is the chunk size and number the pause in milliseconds between chunks.
    b.bytes = chunkBytes;
    b.number = delayMs;
}

void HttpTestServer::setStallAfter(const QString& path, qint64 bytes, int times)
{
    QMutexLocker lock(&d->mutex);
    Behaviour& b = d->rules[Private::key(path)].stall;
    b.remaining = times;
    b.bytes = bytes;
}

void HttpTestServer::setRedirect(const QString& path, const QString& location, int status, int times)
{
    QMutexLocker lock(&d->mutex);
    Behaviour& b = d->rules[Private::key(path)].redirect;
    b.remaining = times;
    b.number = status;
    b.text = location;
}

void HttpTestServer::setBody(const QString& path, const QByteArray& body)
{
    QMutexLocker lock(&d->mutex);
    PathRules& r = d->rules[Private::key(path)];
    r.hasBody = true;
    r.body = body;
    // Switches the generated stream off, while misbehaviours set for the path stay in force.
    r.generatedSize = -1;
}

void HttpTestServer::setGenerated(const QString& path, qint64 size)
{
    QMutexLocker lock(&d->mutex);
    PathRules& r = d->rules[Private::key(path)];
    r.hasBody = false;
    r.body.clear();
    r.generatedSize = size;
}

void HttpTestServer::setEndless(const QString& path)
{
    // The largest size possible stands in for endless; last is then one less than it, so adding 1
    // for the length does not overflow.
    setGenerated(path, std::numeric_limits<qint64>::max());
    setNoContentLength(path);
}

// Gives the same bytes that the server sends at that offset, so a test can check any part of a
// download without keeping a copy.
QByteArray HttpTestServer::generatedBytes(qint64 offset, qint64 length)
{
    QByteArray out(int(length), Qt::Uninitialized);
    fillGenerated(out.data(), offset, length);
    return out;
}

void HttpTestServer::setIgnoreRange(const QString& path, bool ignore)
{
    QMutexLocker lock(&d->mutex);
    d->rules[Private::key(path)].ignoreRange = ignore;
}

void HttpTestServer::clearBehaviours()
{
    QMutexLocker lock(&d->mutex);
    // This also removes the bodies, generated sizes and ignored ranges, so each path is served
    // from the root again. The recorded requests stay.
    d->rules.clear();
}

QList<HttpTestServer::Request> HttpTestServer::requests() const
{
    QMutexLocker lock(&d->mutex);
    // The caller gets a copy made under the lock, so requests arriving later do not change it.
    return d->requests;
}

QStringList HttpTestServer::requestedPaths() const
{
    QMutexLocker lock(&d->mutex);
    QStringList out;
    for (const Request& r : d->requests)
        out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    return out;
}

void HttpTestServer::clearRequests()
{
    QMutexLocker lock(&d->mutex);
    d->requests.clear();
}
