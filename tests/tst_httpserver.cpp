/*
 * Checks a local HTTP test server by talking to it over plain TCP and comparing status, headers
 * and body with exact values. Before each test or data row, init builds a fresh folder with one
 * 16-byte file and starts a server on it, so recorded requests and configured behaviours don't
 * carry over. Most tests configure the server through its setters, then call fetch, which sends
 * one GET and parses the reply into a Response. Exchanges that fetch can't end by itself, the
 * endless body and the reused connection, drive a socket directly.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/HttpTestServer.h"

// The test server is what every network test stands on, so its own behaviour is checked here
// with a raw socket client, byte for byte.
class TestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void servesFilesAndRecordsRequests();
    void ranges_data();
    void ranges();
    void misbehaviours();
    void keepAliveCarriesSeveralRequests();
    void generatedBytesAreDeterministic();

private:
    struct Response
    {
        // Stays 0 when the connection failed or no complete header block arrived, so a comparison
        // with a real status fails.
        int status = 0;
        // Keys are lower-cased by fetch, so look them up in lower case; a repeated header keeps
        // its last value.
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
        bool closed = false;  // the server closed the connection
    };
    // Sends one request and reads until the server closes or waitMs passes without data.
    Response fetch(const QString& path, const QByteArray& extraHeaders = QByteArray(), int waitMs = 3000);

    // The served folder has to outlive the server, which is why cleanup deletes the server first.
    QTemporaryDir* m_root = nullptr;
    HttpTestServer* m_server = nullptr;
};

void TestHttpServer::init()
{
    m_root = new QTemporaryDir;
    // The spaces in folder and file name make the tests cover percent-encoding in request paths.
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("Setup_install/sub dir")));
    QFile f(m_root->path() + QStringLiteral("/Setup_install/sub dir/a file.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Each byte is the hex digit of its own offset, so an expected range can be read off directly:
    // offset 10 is "a", offset 15 is "f".
    f.write("0123456789abcdef");
    f.close();
    m_server = new HttpTestServer(m_root->path());
    QVERIFY(m_server->start());
    QVERIFY(m_server->port() != 0);
}

void TestHttpServer::cleanup()
{
    delete m_server;
    m_server = nullptr;
    delete m_root;
    m_root = nullptr;
}

// The socket waits block without running this thread's event loop, so the server has to answer
// without relying on it. Extra headers must each end with CRLF, because the blank line that ends
// the request is appended right after them.
TestHttpServer::Response TestHttpServer::fetch(const QString& path, const QByteArray& extraHeaders, int waitMs)
{
    Response r;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    if (!socket.waitForConnected(3000))
        return r;
    socket.write("GET " + QUrl(path).toEncoded() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders
                 + "\r\n");
    QByteArray data;
    for (;;) {
        if (!socket.waitForReadyRead(waitMs)) {
            // The wait fails both when the peer closes and when waitMs passes in silence; the
            // socket state tells the two apart.
            r.closed = socket.state() != QAbstractSocket::ConnectedState;
            break;
        }
        data += socket.readAll();
    }
    data += socket.readAll();
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // from the header values.
    const QList<QByteArray> lines = data.left(end).split('\n');
    r.status = lines[0].split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        r.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    r.body = data.mid(end + 4);
    return r;
}

void TestHttpServer::servesFilesAndRecordsRequests()
{
    const Response ok = fetch(QStringLiteral("/Setup_install/sub dir/a file.txt"), "X-Test: Yes\r\n");
    QCOMPARE(ok.status, 200);
    QCOMPARE(ok.body, QByteArray("0123456789abcdef"));
    QCOMPARE(ok.headers.value("content-length"), QByteArray("16"));
    QVERIFY(!ok.headers.value("etag").isEmpty());
    QVERIFY(!ok.headers.value("last-modified").isEmpty());

    QCOMPARE(fetch(QStringLiteral("/missing")).status, 404);
    QCOMPARE(fetch(QStringLiteral("/../etc/passwd")).status, 404);

    m_server->setBody(QStringLiteral("/mem"), "in memory");
    QCOMPARE(fetch(QStringLiteral("/mem")).body, QByteArray("in memory"));

    const QList<HttpTestServer::Request> requests = m_server->requests();
    // The two 404 answers are recorded as well: file, missing, parent path and memory body make
    // four.
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    // The path is recorded decoded, with spaces, although fetch sent it percent-encoded.
    QCOMPARE(requests[0].path, QStringLiteral("/Setup_install/sub dir/a file.txt"));
    QCOMPARE(requests[0].headers.value("x-test"), QByteArray("Yes"));
    QCOMPARE(m_server->requestedPaths().last(), QStringLiteral("GET /mem"));
    m_server->clearRequests();
    QVERIFY(m_server->requests().isEmpty());
}

void TestHttpServer::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QString>("ifRange");  // "etag", "date", "stale" or empty
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");

    QTest::newRow("open end") << QByteArray("bytes=10-") << QString() << false << 206 << QByteArray("abcdef")
                              << QByteArray("bytes 10-15/16");
    QTest::newRow("closed") << QByteArray("bytes=2-4") << QString() << false << 206 << QByteArray("234")
                            << QByteArray("bytes 2-4/16");
    // A suffix range counts from the end: 16 - 3 = 13, so bytes 13 to 15 are sent.
    QTest::newRow("suffix") << QByteArray("bytes=-3") << QString() << false << 206 << QByteArray("def")
                            << QByteArray("bytes 13-15/16");
    QTest::newRow("if-range etag") << QByteArray("bytes=14-") << "etag" << false << 206 << QByteArray("ef")
                                   << QByteArray("bytes 14-15/16");
    QTest::newRow("if-range date") << QByteArray("bytes=14-") << "date" << false << 206 << QByteArray("ef")
                                   << QByteArray("bytes 14-15/16");
    // A validator that doesn't match turns the range request into a full 200 answer without
    // Content-Range.
    QTest::newRow("if-range stale") << QByteArray("bytes=14-") << "stale" << false << 200
                                    << QByteArray("0123456789abcdef") << QByteArray();
    QTest::newRow("ignored") << QByteArray("bytes=14-") << QString() << true << 200
                             << QByteArray("0123456789abcdef") << QByteArray();
    // The last valid offset is 15, so 16 is the first start that can't be satisfied.
    QTest::newRow("past the end") << QByteArray("bytes=16-") << QString() << false << 416 << QByteArray()
                                  << QByteArray("bytes */16");
}

void TestHttpServer::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(QString, ifRange);
    QFETCH(bool, ignore);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);

    const QString path = QStringLiteral("/Setup_install/sub dir/a file.txt");
    // A plain request first obtains the file's current ETag and date, which the matching If-Range
    // rows send back.
    const Response full = fetch(path);
    QByteArray extra = "Range: " + range + "\r\n";
    if (ifRange == QLatin1String("etag"))
        extra += "If-Range: " + full.headers.value("etag") + "\r\n";
    else if (ifRange == QLatin1String("date"))
        extra += "If-Range: " + full.headers.value("last-modified") + "\r\n";
    else if (ifRange == QLatin1String("stale"))
        extra += "If-Range: \"other\"\r\n";
    m_server->setIgnoreRange(path, ignore);

    const Response r = fetch(path, extra);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, body);
    QCOMPARE(r.headers.value("content-range"), contentRange);
}

void TestHttpServer::misbehaviours()
{
    const QString path = QStringLiteral("/Setup_install/sub dir/a file.txt");

    // An error status applies to the first request only; then the file is served again.
    m_server->setStatus(path, 503, 1);
    QCOMPARE(fetch(path).status, 503);
    QCOMPARE(fetch(path).status, 200);

    m_server->setRedirect(QStringLiteral("/old"), QStringLiteral("/new"), 301);
    const Response moved = fetch(QStringLiteral("/old"));
    QCOMPARE(moved.status, 301);
    QCOMPARE(moved.headers.value("location"), QByteArray("/new"));

    m_server->setDropAfter(path, 5, 1);
    const Response dropped = fetch(path);
    // The full length is still announced while only 5 bytes arrive, so a client can recognise the
    // cut.
    QCOMPARE(dropped.headers.value("content-length"), QByteArray("16"));
    QCOMPARE(dropped.body, QByteArray("01234"));
    QVERIFY(dropped.closed);

    m_server->setNoContentLength(path, 1);
    const Response unsized = fetch(path);
    QVERIFY(!unsized.headers.contains("content-length"));
    QCOMPARE(unsized.body, QByteArray("0123456789abcdef"));

    // A stalled answer sends its first bytes and then keeps the connection open and silent.
    m_server->setStallAfter(path, 4, 1);
    // The short wait ends fetch by silence, since this connection is never closed by the server.
    const Response stalled = fetch(path, QByteArray(), 400);
    QCOMPARE(stalled.body, QByteArray("0123"));
    QVERIFY(!stalled.closed);

    m_server->setSlow(path, 4, 60, 1);
    QElapsedTimer timer;
    timer.start();
    const Response slow = fetch(path);
    QCOMPARE(slow.body, QByteArray("0123456789abcdef"));
    // The lower bound shows that the body was spread over time; fetch's idle limit starts anew
    // with each piece received.
    QVERIFY(timer.elapsed() >= 150);

    m_server->setGenerated(QStringLiteral("/gen.bin"), 100000);
    // Starting at 99990 of 100000 leaves the last 10 bytes, which must match the generator at that
    // same offset.
    const Response generated = fetch(QStringLiteral("/gen.bin"), "Range: bytes=99990-\r\n");
    QCOMPARE(generated.status, 206);
    QCOMPARE(generated.body, HttpTestServer::generatedBytes(99990, 10));

    // An endless answer has no length and is still sending after megabytes.
    m_server->setEndless(QStringLiteral("/endless"));
    // fetch would never return here, because it reads until the data stops.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(socket.waitForConnected(3000));
    socket.write("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray head;
    qint64 received = 0;
    while (received < 8 * 1024 * 1024 && socket.waitForReadyRead(3000)) {
        const QByteArray data = socket.readAll();
        // Only the beginning is kept, at most 8191 bytes, enough for the headers and the first
        // body bytes.
        if (head.size() < 4096)
            head += data.left(4096);
        received += data.size();
    }
    QVERIFY(received >= 8 * 1024 * 1024);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    const QByteArray headers = head.left(head.indexOf("\r\n\r\n")).toLower();
    QVERIFY(headers.startsWith("http/1.1 200"));
    QVERIFY(!headers.contains("content-length"));
    QCOMPARE(head.mid(head.indexOf("\r\n\r\n") + 4, 16), HttpTestServer::generatedBytes(0, 16));
    socket.abort();

    m_server->clearBehaviours();
    // Clearing also removes generated content, so the path is unknown again.
    QCOMPARE(fetch(QStringLiteral("/gen.bin")).status, 404);
}

void TestHttpServer::keepAliveCarriesSeveralRequests()
{
    m_server->setBody(QStringLiteral("/a"), "first");
    m_server->setBody(QStringLiteral("/b"), "second");
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(socket.waitForConnected(3000));
    QByteArray data;
    socket.write("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    // Without a close to wait for, the body text marks the end of the answer; the second request
    // is written only after that.
    while (!data.endsWith("first") && socket.waitForReadyRead(3000))
        data += socket.readAll();
    socket.write("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    while (!data.endsWith("second") && socket.waitForReadyRead(3000))
        data += socket.readAll();
    QVERIFY(data.endsWith("second"));
    // Both answers gather in one buffer, so two status lines prove that the same connection
    // carried them.
    QCOMPARE(data.count("HTTP/1.1 200"), 2);
    QCOMPARE(m_server->requestedPaths(), QStringList({QStringLiteral("GET /a"), QStringLiteral("GET /b")}));
}

void TestHttpServer::generatedBytesAreDeterministic()
{
    const QByteArray whole = HttpTestServer::generatedBytes(0, 4096);
    QCOMPARE(whole.size(), 4096);
    QCOMPARE(HttpTestServer::generatedBytes(0, 4096), whole);
    // A piece generated from the middle must equal the same slice of the whole, which the range
    // checks on generated content depend on.
    for (qint64 offset : {1, 7, 8, 13, 1000})
        QCOMPARE(HttpTestServer::generatedBytes(offset, 29), whole.mid(int(offset), 29));
    // Evenly spread values would give about 4096 / 256 = 16 occurrences, so 100 leaves ample room.
    QVERIFY(whole.count(whole.at(0)) < 100);  // not a constant fill
    // The offset, 3221225472, exceeds a signed 32-bit integer; the cast comes before the shift so
    // that it is computed in 64 bits.
    QVERIFY(HttpTestServer::generatedBytes(qint64(3) << 30, 16) != whole.left(16));
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
