/*
 * Runs CDownloadManager and its progress widgets against a local HTTP server, and once against a
 * small TLS server, all on the event loop of the test process. Qt Test calls init() before and
 * cleanup() after each data row, so a row starts with a new server, a new served folder and an
 * empty destination folder. Most tests go through run(), which puts a URL in m_file, queues
 * execute() and spins a loop until the downloader signals its end. The test then compares the
 * downloader's flags, the destination folder and the requests the server recorded. m_file changes
 * its meaning on the way: it holds the URL before a download and the path of the saved file after
 * a successful one.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>

#include "download/CDlProgressBarDlg.h"
#include "download/CDlProgressBarWnd.h"
#include "download/CDownloadManager.h"
#include "support/HttpTestServer.h"
#include "support/TestFiles.h"
#include "support/TestFixture.h"

namespace {

// Returns the 32 raw bytes, the form m_sha256 is compared in; callers that want text add toHex().
QByteArray Sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}


// Every entry of a folder, hidden ones included, so that a left-over part file shows.
QStringList Entries(const QString& dir)
{
    // Sorting by name gives a fixed order, so that tests can compare the whole list with a literal
    // one. Folders are listed too, so a stray one breaks such a comparison as a stray file does.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// A self-signed certificate for 127.0.0.1, made with the crypto library.
bool MakeCertificate(QSslCertificate* certificate, QSslKey* key)
{
    // The key type has to agree with the QSsl::Ec passed to QSslKey further down.
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    if (!pkey || !x)
        return false;
    // The version field counts from zero: 2 means X.509 version 3, the version that allows the
    // extension added below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // The validity starts an hour in the past and ends a day ahead, so the certificate is already
    // valid at the first handshake.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name and the certificate's own key signs it, so https() can
    // add this one certificate as the authority that vouches for it.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // The address is listed both as an IP and as a DNS entry, so a host check that reads either
    // kind finds it.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1");
    // The certificate takes a copy of the extension, hence the free that follows; -1 appends it at
    // the end.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers the fields set above; a later change to one
    // of them would invalidate it.
    X509_sign(x, pkey, EVP_sha256());

    BIO* certBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, x);
    // Without a cipher the key is written unencrypted, so QSslKey can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer. QByteArray copies the bytes, so the BIO may be
    // freed once both objects are built.
    long n = BIO_get_mem_data(certBio, &data);
    *certificate = QSslCertificate(QByteArray(data, int(n)));
    n = BIO_get_mem_data(keyBio, &data);
    *key = QSslKey(QByteArray(data, int(n)), QSsl::Ec);
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(x);
    EVP_PKEY_free(pkey);
    // PEM text that Qt cannot parse gives a null object, which is how a failure of the steps above
    // reaches the caller.
    return !certificate->isNull() && !key->isNull();
}

// A one-answer https server on 127.0.0.1 that runs on the test's event loop.
class TlsServer : public QTcpServer
{
public:
    QSslCertificate m_certificate;
    QSslKey m_key;
    // Read only when a request is complete, so a test can change it between two downloads from the
    // same server, as https() does for its redirect.
    QByteArray m_answer;

protected:
    // QTcpServer would wrap the descriptor in a plain QTcpSocket. Overriding this puts a
    // QSslSocket on it instead, and the connection is served here without going through
    // nextPendingConnection().
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent, so a socket that is still open when the server goes is deleted
        // with it.
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // On the server side this means that no certificate is requested from the client; the
        // client's own check of the server is not affected.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            // A request may arrive in several pieces. They are collected in a dynamic property of
            // the socket until the blank line that ends the request head is there.
            socket->setProperty("request", socket->property("request").toByteArray() + socket->readAll());
            if (socket->property("request").toByteArray().contains("\r\n\r\n")) {
                socket->write(m_answer);
                // Closes only after the pending answer has been written out, so the client gets
                // the whole of it.
                socket->disconnectFromHost();
            }
        });
        // Deferred, because the socket is still emitting this signal and must not be destroyed
        // inside it.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Started after the certificate and key are set, since the handshake presents them, and
        // after the signals are connected.
        socket->startServerEncryption();
    }
};

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order of declaration. A
// slot with the suffix _data fills the table for the test of the same name, which then runs once
// per row. A new test has to be declared in this section to be run.
class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rateText_data();
    void rateText();
    void savePath_data();
    void savePath();
    void percentage_data();
    void percentage();
    void progressWindowTexts();
    void dialog();
    void metaMethods();

    void downloadsAndNumbersNameClashes();
    void failedDownloadsLeaveTheUrl_data();
    void failedDownloadsLeaveTheUrl();
    void bodyWithoutLength();
    void progressWithKnownLength();
    void redirects();
    void https();
    void cancelDuringTransfer();
    void cancelWhileIdle();
    void ownDialogCancels();
    void secondExecuteIsIgnored();
    void unwritableDestination();
    void shortWriteFails();
    void largeBody();

    void expectedDigest_data();
    void expectedDigest();
    void stallFailsAndResumes();
    void droppedTransferResumes_data();
    void droppedTransferResumes();
    void keptPartIsRemovedByCancelOrAnotherUrl();
    void unreadBacklogIsCutAndContinued_data();
    void unreadBacklogIsCutAndContinued();
    void rateFloorAndSizeLimit_data();
    void rateFloorAndSizeLimit();

private:
    // Starts a download the way the owners do and waits for its end; returns the signal that
    // ended it ("finished", "canceled" or "timeout").
    QString run(CDownloadManager& dl, const QString& url, int timeoutMs = 15000);
    // Callers leave out the leading slash here, while the server's set-up calls take the path with
    // it, as in "/Setup_install/Common.zip".
    QString url(const QString& path) const { return m_server->baseUrl() + path; }

    // The folder that m_server serves. All three objects are made in init() and deleted in
    // cleanup(), so nothing carries over from one row to the next.
    QTemporaryDir* m_root = nullptr;
    // Where downloads are saved. It starts empty, which lets tests compare Entries() with an exact
    // list.
    QTemporaryDir* m_dest = nullptr;
    HttpTestServer* m_server = nullptr;
    // The content of the served Common.zip, 300000 bytes, kept for comparison with what was saved.
    QByteArray m_common;
};

// A QVERIFY that fails in here makes Qt Test skip the test function, so the tests can rely on a
// running server and a served Common.zip.
void TestDownload::init()
{
    m_root = new QTemporaryDir;
    m_dest = new QTemporaryDir;
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("Setup_install")));
    m_common = HttpTestServer::generatedBytes(12345, 300000);
    QFile f(m_root->path() + QStringLiteral("/Setup_install/Common.zip"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(m_common);
    f.close();
    m_server = new HttpTestServer(m_root->path());
    QVERIFY(m_server->start());
}

void TestDownload::cleanup()
{
    // The server goes before the folder it serves. Deleting a QTemporaryDir also removes its
    // content, so tests need not tidy up their downloads.
    delete m_server;
    m_server = nullptr;
    delete m_root;
    m_root = nullptr;
    delete m_dest;
    m_dest = nullptr;
}

QString TestDownload::run(CDownloadManager& dl, const QString& url, int timeoutMs)
{
    // Keeps this value if the timer below ends the loop before either signal arrives.
    QString result = QStringLiteral("timeout");
    QEventLoop loop;
    // The loop is the context object of both connections, so these lambdas, which refer to locals,
    // cannot run once the function has returned.
    auto f = connect(&dl, &CDownloadManager::finished, &loop, [&] { result = QStringLiteral("finished"); loop.quit(); });
    auto c = connect(&dl, &CDownloadManager::canceled, &loop, [&] { result = QStringLiteral("canceled"); loop.quit(); });
    // Bound to the loop as well: when a download ends early, the pending timer dies with the loop
    // and does not disturb the next run.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    dl.m_file = url;
    // Queued instead of called, so that execute() starts inside loop.exec(). A download that fails
    // at once would otherwise signal before the loop runs, and a quit() at that time has no
    // effect, leaving the test to wait for the timeout.
    QTimer::singleShot(0, &dl, &CDownloadManager::execute);
    loop.exec();
    disconnect(f);
    disconnect(c);
    return result;
}

// The rows sit on both sides of the unit changes at 1024 and 1048576 bytes per second.
void TestDownload::rateText_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0.0 bytes/sec";
    QTest::newRow("just below a kB") << 1023.9 << "1023.9 bytes/sec";
    QTest::newRow("one kB") << 1024.0 << "1.0 kB/s";
    // 12.3 * 1024 = 12595.2.
    QTest::newRow("12.3 kB") << 12595.2 << "12.3 kB/s";
    // 1048575 / 1024 is 1023.999, which prints as 1024.0. The unit follows from the unrounded
    // speed, so the text stays in kB/s.
    QTest::newRow("just below a MB") << 1048575.0 << "1024.0 kB/s";
    QTest::newRow("one MB") << 1048576.0 << "1.0 MB/s";
    // MB/s is the largest unit; higher speeds just get more digits.
    QTest::newRow("large") << 1234.5 * 1048576 << "1234.5 MB/s";
}

void TestDownload::rateText()
{
    QFETCH(double, speed);
    QFETCH(QString, text);
    QCOMPARE(CDownloadManager::RateText(speed), text);
}

void TestDownload::savePath_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    const QStringList none;
    QTest::newRow("free") << "/Setup_install/Common.zip" << none << "Common.zip";
    // The number goes in front of the last dot, and counting starts at 1.
    QTest::newRow("taken once") << "/Setup_install/Common.zip" << QStringList{"Common.zip"} << "Common.1.zip";
    QTest::newRow("taken twice") << "/Setup_install/Common.zip" << QStringList{"Common.zip", "Common.1.zip"}
                                 << "Common.2.zip";
    // Only the last dot separates the extension, so the earlier one stays part of the name.
    QTest::newRow("several dots") << "/Firmwares.beta.ini" << QStringList{"Firmwares.beta.ini"}
                                  << "Firmwares.beta.1.ini";
    QTest::newRow("no dot") << "/README" << none << "README";
    QTest::newRow("no dot taken") << "/README" << QStringList{"README"} << "README.1";
    // A path that ends in a slash has no file name, and "download" takes its place; it is numbered
    // like any other name without a dot.
    QTest::newRow("no name") << "/" << none << "download";
    QTest::newRow("no name taken") << "/dir/" << QStringList{"download"} << "download.1";
    // The trailing slash in the list tells savePath() to create a folder. A folder occupies the
    // name just as a file does.
    QTest::newRow("a folder of that name") << "/Lin" << QStringList{"Lin/"} << "Lin.1";
}

void TestDownload::savePath()
{
    QFETCH(QString, urlPath);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    const QString dir = m_dest->path() + QLatin1Char('/');
    for (const QString& name : existing) {
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(dir).mkdir(name));
            continue;
        }
        QFile f(dir + name);
        // Opening for writing is enough to create an empty file; f closes it at the end of each
        // pass.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The folder is given with its trailing slash, as m_dir is in the other tests, and the result
    // is that string with the chosen name appended.
    QCOMPARE(CDownloadManager::SavePath(dir, urlPath), dir + expected);
}

void TestDownload::percentage_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("one third") << qint64(1) << qint64(3) << 33;
    // 200 / 3 = 66.7 is cut to 66, not rounded up, so the bar does not reach 100 before the last
    // byte.
    QTest::newRow("two thirds truncate") << qint64(2) << qint64(3) << 66;
    QTest::newRow("complete") << qint64(3) << qint64(3) << 100;
    // -1 is the value for a length the server did not announce. The bar then stays at 0, and a
    // total of zero, which could not be divided by, is treated the same way.
    QTest::newRow("unknown total") << qint64(500) << qint64(-1) << 0;
    QTest::newRow("zero total") << qint64(500) << qint64(0) << 0;
    // 3 << 30 is 3221225472, more than a signed 32-bit integer can hold. One byte short of it
    // still has to give 99, which needs 64-bit arithmetic all the way.
    QTest::newRow("beyond 2 GiB") << (qint64(3) << 30) - 1 << (qint64(3) << 30) << 99;
    QTest::newRow("half of 6 GiB") << (qint64(3) << 30) << (qint64(6) << 30) << 50;
}

void TestDownload::percentage()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    CDlProgressBarWnd wnd;
    wnd.SetStatus(received, total, QStringLiteral("1.0 kB/s"));
    QCOMPARE(wnd.m_bar->value(), percent);
    QCOMPARE(wnd.m_label->text(), QStringLiteral("1.0 kB/s"));
}

void TestDownload::progressWindowTexts()
{
    CDlProgressBarWnd wnd;
    QCOMPARE(wnd.m_label->text(), QStringLiteral("..."));
    QCOMPARE(wnd.m_label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(wnd.m_bar->minimum(), 0);
    QCOMPARE(wnd.m_bar->maximum(), 100);
    // Until the first SetStatus() the total counts as unknown.
    QCOMPARE(wnd.m_total, qint64(-1));

    // Gives the label, the bar and the total values other than their initial ones, so that the
    // checks after Clear() prove a reset.
    wnd.SetStatus(50, 100, QStringLiteral("3.0 MB/s"));
    wnd.Clear();
    // Clear() leaves an empty label, not the "..." of a new window; bodyWithoutLength() relies on
    // both texts when it filters its samples.
    QCOMPARE(wnd.m_label->text(), QString());
    QCOMPARE(wnd.m_bar->value(), 0);
    QCOMPARE(wnd.m_total, qint64(-1));
    QCOMPARE(wnd.m_received, qint64(0));
}

void TestDownload::dialog()
{
    CDlProgressBarDlg dlg;
    QVERIFY(dlg.windowFlags() & Qt::CustomizeWindowHint);
    QVERIFY(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    // Without a close button, title or system menu, the window frame offers no way to dismiss the
    // dialog beside the Cancel button.
    QVERIFY(!(dlg.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(dlg.size(), QSize(300, 130));
    QVERIFY(dlg.m_wnd);
    QCOMPARE(dlg.m_wnd->parentWidget(), &dlg);

    QPushButton* button = dlg.findChild<QPushButton*>();
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Cancel"));
    dlg.show();
    // The button's geometry below means something only once the dialog has been shown and laid
    // out.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(button->geometry().center().x() > dlg.width() / 2);  // the button sits at the right

    QSignalSpy spy(&dlg, &CDlProgressBarDlg::cancel);
    QTest::mousePress(button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);  // on the press already
    QTest::mouseRelease(button, Qt::LeftButton);
    // The release must not emit a second time, or one click would cancel twice.
    QCOMPARE(spy.count(), 1);
}

// Owners queue execute() and connect by these signatures; their order is part of the interface.
void TestDownload::metaMethods()
{
    // methodOffset() skips the methods inherited from the base classes, so index 0 is the first
    // one the class declares itself.
    const QMetaObject& dl = CDownloadManager::staticMetaObject;
    // moc numbers signals before slots, each group in declaration order. A new signal therefore
    // shifts the index of every slot and fails this test. In these signatures a signed 64-bit
    // argument reads qlonglong.
    const QStringList expected{"finished()", "canceled()", "execute()", "downloadProgress(qlonglong,qlonglong)",
                               "downloadCanceled()", "downloadFinished()"};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(QString::fromLatin1(dl.method(dl.methodOffset() + i).methodSignature()), expected.at(i));
    const QMetaObject& dlg = CDlProgressBarDlg::staticMetaObject;
    // The signal cancel() and the method Cancel() differ only in the case of one letter, so the
    // exact spelling is compared.
    QCOMPARE(dlg.method(dlg.methodOffset()).methodSignature(), QByteArray("cancel()"));
    QCOMPARE(dlg.method(dlg.methodOffset() + 1).methodSignature(), QByteArray("Cancel()"));
}

void TestDownload::downloadsAndNumbersNameClashes()
{
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QSignalSpy finished(&dl, &CDownloadManager::finished);

    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    QVERIFY(dl.m_idle);
    // The URL in m_file has been replaced by the saved path, which is why run() sets the URL anew
    // for each download.
    QCOMPARE(dl.m_file, dl.m_dir + QStringLiteral("Common.zip"));
    QCOMPARE(readOrMissing(dl.m_file), m_common);
    QCOMPARE(dl.m_sha256, Sha256(m_common));
    QCOMPARE(dl.Sha256Hex(), Sha256(m_common).toHex());

    // The same URL again with Common.zip in place: the second copy gets a number and the first is
    // not overwritten.
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    QCOMPARE(dl.m_file, dl.m_dir + QStringLiteral("Common.1.zip"));
    QCOMPARE(readOrMissing(dl.m_file), m_common);

    // The name is the decoded file name of the URL.
    m_server->setBody(QStringLiteral("/Setup_install/Usb Drivers.exe"), "exe");
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Usb%20Drivers.exe"))), QStringLiteral("finished"));
    QCOMPARE(dl.m_file, dl.m_dir + QStringLiteral("Usb Drivers.exe"));

    // One signal per download, three downloads.
    QCOMPARE(finished.count(), 3);
    QCOMPARE(Entries(m_dest->path()),
             QStringList({"Common.1.zip", "Common.zip", "Usb Drivers.exe"}));
    // A plain GET: no range, no conditions.
    const HttpTestServer::Request first = m_server->requests().first();
    QVERIFY(!first.headers.contains("range"));
    QVERIFY(!first.headers.contains("if-range"));
}

// The failure kind travels as an int, so the column needs no metatype for the enum. The reason is
// only a prefix, because the text after it varies with the error.
void TestDownload::failedDownloadsLeaveTheUrl_data()
{
    using Failure = CDownloadManager::Failure;
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << "404" << int(Failure::Network) << "The transfer failed: ";
    QTest::newRow("500") << "500" << int(Failure::Network) << "The transfer failed: ";
    QTest::newRow("dropped connection") << "drop" << int(Failure::Network) << "The transfer failed: ";
    QTest::newRow("dropped before the body") << "drop0" << int(Failure::Network) << "The transfer failed: ";
}

void TestDownload::failedDownloadsLeaveTheUrl()
{
    QFETCH(QString, failure);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    if (failure == QLatin1String("404"))
        m_server->setStatus(path, 404, 1);
    else if (failure == QLatin1String("500"))
        m_server->setStatus(path, 500, 1);
    else if (failure == QLatin1String("drop"))
        m_server->setDropAfter(path, 100000, -1);
    else
        m_server->setDropAfter(path, 0, -1);  // the network layer's own resend is dropped too

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QSignalSpy finished(&dl, &CDownloadManager::finished);
    QSignalSpy canceled(&dl, &CDownloadManager::canceled);
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));
    // A failed download ends with finished as well; m_succeeded tells the two apart, and canceled
    // is kept for cancelling.
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    if (failure == QLatin1String("drop") && dl.m_failure == CDownloadManager::Failure::Incomplete) {
        // The network layer sometimes reports a connection closed mid-body as a clean end; the
        // byte count then names the failure.
        QCOMPARE(dl.FailureReason(), QStringLiteral("The transfer ended before the whole file arrived."));
    } else {
        QCOMPARE(int(dl.m_failure), kind);
        QVERIFY2(dl.FailureReason().startsWith(reason), qPrintable(dl.FailureReason()));
    }
    QVERIFY(dl.m_idle);
    // m_file still holds the URL, which is what lets an owner retry by calling execute() again.
    QCOMPARE(dl.m_file, source);
    QVERIFY(dl.m_sha256.isEmpty());
    // Nothing under a visible name; an error page is never saved.
    for (const QString& name : Entries(m_dest->path()))
        QVERIFY2(name.startsWith(QLatin1Char('.')), qPrintable(name));

    // The owner's retry: the same m_file, executed again, once the server answers again.
    m_server->setStatus(path, 200, 0);
    // Both faults are reset whichever row set one, so the retry below is the same for every row.
    m_server->setDropAfter(path, 0, 0);
    // Goes around run() on purpose: run() would assign m_file again and hide a downloader that had
    // lost the URL.
    QTimer::singleShot(0, &dl, &CDownloadManager::execute);
    QVERIFY(finished.wait(15000));
    QVERIFY(dl.m_succeeded);
    // The failure kind and its text are cleared by the successful retry and do not linger from the
    // first attempt.
    QCOMPARE(dl.m_failure, CDownloadManager::Failure::None);
    QCOMPARE(dl.FailureReason(), QString());
    QCOMPARE(dl.m_file, dl.m_dir + QStringLiteral("Common.zip"));
    QCOMPARE(readOrMissing(dl.m_file), m_common);
    QCOMPARE(dl.m_sha256, Sha256(m_common));
    // The exact list also shows that no hidden part file is left beside the saved one.
    QCOMPARE(Entries(m_dest->path()), QStringList{"Common.zip"});
    QCOMPARE(finished.count(), 2);
    QCOMPARE(canceled.count(), 0);
    // (After a dropped connection the network layer may send the request once more by itself.)
    const QStringList requested = m_server->requestedPaths();
    // Since the number of requests may vary, only a lower bound and the set of distinct paths are
    // checked.
    QVERIFY(requested.size() >= 2);
    QCOMPARE(QSet<QString>(requested.begin(), requested.end()), QSet<QString>{"GET " + path});
}

void TestDownload::bodyWithoutLength()
{
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    m_server->setNoContentLength(path);
    // 20000 bytes every 15 ms spreads the 300000 bytes over 15 pieces and more than 200 ms, long
    // enough for the 5 ms probe to take many samples.
    m_server->setSlow(path, 20000, 15);

    CDownloadManager dl;
    CDlProgressBarWnd wnd;
    dl.m_progress = &wnd;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QSet<int> bars;
    QSet<QString> texts;
    // Declared after the window and the sets its lambda uses, so it is destroyed first, also when
    // a failing check leaves the function early.
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        bars.insert(wnd.m_bar->value());
        texts.insert(wnd.m_label->text());
    });
    probe.start(5);
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    probe.stop();

    QVERIFY(dl.m_succeeded);
    QCOMPARE(readOrMissing(dl.m_file), m_common);
    bars.remove(-1);   // a fresh bar before its first refresh
    bars.remove(100);  // the network layer reports the final count as the total at the very end
    // With no total to divide by, the bar has to stand at 0 for the whole transfer while the label
    // still shows the rate.
    QCOMPARE(bars, QSet<int>{0});
    // The empty text and "..." belong to a cleared and a new window; what remains was written by
    // SetStatus() during the transfer.
    texts.remove(QString());
    texts.remove(QStringLiteral("..."));
    QVERIFY2(!texts.isEmpty(), "no rate text while the transfer ran");
    for (const QString& text : qAsConst(texts))
        QVERIFY2(QRegularExpression(QStringLiteral("^ *\\d+\\.\\d (bytes/sec|kB/s|MB/s)$")).match(text).hasMatch(),
                 qPrintable(text));
    // The end clears the window.
    QCOMPARE(wnd.m_label->text(), QString());
    QCOMPARE(wnd.m_total, qint64(-1));
}

void TestDownload::progressWithKnownLength()
{
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    // Each piece is 20000 of 300000 bytes, or 6.7 percent, so the bar passes through many values
    // between its ends.
    m_server->setSlow(path, 20000, 15);
    CDownloadManager dl;
    CDlProgressBarWnd wnd;
    dl.m_progress = &wnd;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QSet<int> bars;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] { bars.insert(wnd.m_bar->value()); });
    probe.start(5);
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    // 0 and 100 can also show at the start and the end; only a value in between proves that the
    // bar followed the transfer.
    bars.remove(0);
    bars.remove(100);
    QVERIFY2(!bars.isEmpty(), "the bar never showed a share between 0 and 100");
}

void TestDownload::redirects()
{
    m_server->setRedirect(QStringLiteral("/Setup_install/Latest.zip"), url(QStringLiteral("Setup_install/Common.zip")));
    // This address redirects to itself, so following it does not lead to a body.
    m_server->setRedirect(QStringLiteral("/loop"), url(QStringLiteral("loop")));

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Latest.zip"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    // Saved under the name that was asked for, with the target's bytes.
    QCOMPARE(dl.m_file, dl.m_dir + QStringLiteral("Latest.zip"));
    QCOMPARE(readOrMissing(dl.m_file), m_common);

    // A redirect that cannot be followed is a failure, not a saved redirect page.
    const QString loop = url(QStringLiteral("loop"));
    QCOMPARE(run(dl, loop), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    QCOMPARE(dl.m_file, loop);
    QCOMPARE(Entries(m_dest->path()), QStringList{"Latest.zip"});
}

void TestDownload::https()
{
    // Without a TLS library neither the server nor the downloader could complete a handshake, so
    // the test is skipped, not failed.
    if (!QSslSocket::supportsSsl())
        QSKIP("the TLS library is not available");
    TlsServer tls;
    QVERIFY(MakeCertificate(&tls.m_certificate, &tls.m_key));
    // No port is given, so the system picks a free one; serverPort() supplies it for the URL.
    QVERIFY(tls.listen(QHostAddress::LocalHost));
    const QString source = QStringLiteral("https://127.0.0.1:%1/Setup_install/Secure.ini").arg(tls.serverPort());
    tls.m_answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret";

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');

    // An untrusted certificate fails the download; it is not ignored.
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    QCOMPARE(dl.m_file, source);
    // The handshake fails before any body arrives, and not even a hidden part file may remain.
    QVERIFY(Entries(m_dest->path()).isEmpty());

    // The default configuration belongs to the whole process, so it is saved here and put back by
    // the guard below, even when a failing check returns early.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(tls.m_certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

    // A new object, so that the accepted download owes nothing to the refused one; the only other
    // difference is the added authority.
    CDownloadManager trusted;
    trusted.m_dir = m_dest->path() + QLatin1Char('/');
    QCOMPARE(run(trusted, source), QStringLiteral("finished"));
    QVERIFY(trusted.m_succeeded);
    QCOMPARE(readOrMissing(trusted.m_file), QByteArray("secret"));

    // An https answer that points to plain http is not followed.
    tls.m_answer = "HTTP/1.1 302 Found\r\nLocation: " + url(QStringLiteral("Setup_install/Common.zip")).toUtf8()
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    CDownloadManager downgraded;
    downgraded.m_dir = m_dest->path() + QLatin1Char('/');
    const QString moved = QStringLiteral("https://127.0.0.1:%1/Setup_install/Moved.zip").arg(tls.serverPort());
    QCOMPARE(run(downgraded, moved), QStringLiteral("finished"));
    QVERIFY(!downgraded.m_succeeded);
    QCOMPARE(downgraded.m_file, moved);
    // The plain server holds the redirect's target and would have answered. Its empty request list
    // shows that the redirect was refused, not that it was followed and then failed.
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(Entries(m_dest->path()), QStringList{"Secure.ini"});
}

void TestDownload::cancelDuringTransfer()
{
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    // 10000 bytes every 30 ms make the transfer last about 900 ms, which leaves time to cancel in
    // the middle.
    m_server->setSlow(path, 10000, 30, 1);
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QSignalSpy finished(&dl, &CDownloadManager::finished);
    QSignalSpy canceled(&dl, &CDownloadManager::canceled);

    // Started by hand because run() would return only at the end, and this test has to act during
    // the transfer.
    dl.m_file = url(QStringLiteral("Setup_install/Common.zip"));
    QTimer::singleShot(0, &dl, &CDownloadManager::execute);
    // Wait until part of the body has been written.
    QTRY_VERIFY_WITH_TIMEOUT(!Entries(m_dest->path()).isEmpty()
                                 && QFileInfo(m_dest->path() + QLatin1Char('/') + Entries(m_dest->path()).first()).size() > 0,
                             10000);
    QVERIFY(!dl.m_idle);
    dl.downloadCanceled();
    // The signal has been emitted by the time downloadCanceled() returns; no event loop pass is
    // needed.
    QCOMPARE(canceled.count(), 1);
    QVERIFY(dl.m_idle);
    QVERIFY(!dl.m_succeeded);
    // Gives a late end of the aborted transfer time to arrive. A finished after the canceled would
    // tell the owner twice that the download is over.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 0);
    QVERIFY(Entries(m_dest->path()).isEmpty());

    // The downloader is ready for the next one; nothing of the cancelled one is resumed.
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    QCOMPARE(readOrMissing(dl.m_file), m_common);
    QVERIFY(!m_server->requests().last().headers.contains("range"));
}

void TestDownload::cancelWhileIdle()
{
    CDownloadManager dl;
    QSignalSpy finished(&dl, &CDownloadManager::finished);
    QSignalSpy canceled(&dl, &CDownloadManager::canceled);
    // With nothing running there is nothing to abort, yet canceled is still emitted and the
    // downloader stays idle.
    dl.downloadCanceled();
    QCOMPARE(canceled.count(), 1);
    QVERIFY(dl.m_idle);

    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    dl.downloadCanceled();  // between two downloads
    QCOMPARE(canceled.count(), 2);
    QCOMPARE(finished.count(), 1);
    QVERIFY(QFile::exists(m_dest->path() + QStringLiteral("/Common.zip")));  // a saved file stays
}

void TestDownload::ownDialogCancels()
{
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    CDownloadManager dl;
    CDlProgressBarDlg dialog;
    // Attach() links the two objects; the test makes no connection between them itself.
    dialog.Attach(dl);
    dl.m_dir = m_dest->path() + QLatin1Char('/');

    // A finished download closes its dialog.
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    QVERIFY(!dialog.isVisible());

    // The next opens it again; its Cancel cancels the download.
    m_server->setSlow(path, 10000, 30, 1);
    dl.m_file = url(QStringLiteral("Setup_install/Common.zip"));
    QTimer::singleShot(0, &dl, &CDownloadManager::execute);
    // The dialog opens only once the queued execute() has run, so its visibility is polled.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 5000);
    QPushButton* button = dialog.findChild<QPushButton*>();
    QVERIFY(button);
    QSignalSpy canceled(&dl, &CDownloadManager::canceled);
    // The press alone runs the whole chain from the button through the dialog to the downloader
    // and back, so the checks that follow need no waiting.
    QTest::mousePress(button, Qt::LeftButton);
    QCOMPARE(canceled.count(), 1);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dl.m_idle);
    // Common.zip comes from the first download; the cancelled second one leaves neither a numbered
    // copy nor a part file.
    QCOMPARE(Entries(m_dest->path()), QStringList{"Common.zip"});
}

void TestDownload::secondExecuteIsIgnored()
{
    // Six pieces of 50000 bytes, 20 ms apart, keep the first download running while the other
    // calls arrive.
    m_server->setSlow(QStringLiteral("/Setup_install/Common.zip"), 50000, 20);
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    QSignalSpy finished(&dl, &CDownloadManager::finished);
    dl.m_file = url(QStringLiteral("Setup_install/Common.zip"));
    dl.execute();
    // One repeat comes directly after the first call and one through the event loop; both find a
    // download under way.
    dl.execute();
    QTimer::singleShot(0, &dl, &CDownloadManager::execute);
    QVERIFY(finished.wait(15000));
    // Leaves time for a wrong second finished before the count is checked.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    // A single request shows that the extra calls were dropped, not put in a queue for later.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(Entries(m_dest->path()), QStringList{"Common.zip"});
}

void TestDownload::unwritableDestination()
{
    // A regular file where the folder should be: nothing can be created below it, not even
    // for root.
    const QString blocker = m_dest->path() + QStringLiteral("/blocked");
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    CDownloadManager dl;
    dl.m_dir = blocker + QLatin1Char('/');
    QSignalSpy finished(&dl, &CDownloadManager::finished);
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Common.zip"))), QStringLiteral("finished"));
    // Other failures leave the URL in m_file, but here it names the target path, so a retry has to
    // set the URL again, as run() does.
    QVERIFY(!dl.m_succeeded);
    QVERIFY(dl.m_idle);
    QCOMPARE(finished.count(), 1);
    // m_file names the file that could not be written.
    QCOMPARE(dl.m_file, dl.m_dir + QStringLiteral("Common.zip"));
    QCOMPARE(Entries(m_dest->path()), QStringList{"blocked"});
}

void TestDownload::shortWriteFails()
{
    // The process may write files of at most 64 KiB while the download runs: every write past
    // that fails, as on a full disk.
    rlimit original;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the downloader can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    // Only the soft limit is lowered. The hard limit stays, so the guard can raise the soft one
    // again without special rights.
    limited.rlim_cur = 64 * 1024;
    // init() has already written the 300000-byte source file, so the limit affects the download
    // only.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);
    });

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    QCOMPARE(dl.m_file, source);
    // The bytes that did fit below the limit are removed too, unlike after a dropped connection,
    // where the part is kept.
    QVERIFY(Entries(m_dest->path()).isEmpty());
}

void TestDownload::largeBody()
{
    if (RunsApart("largeBody"))
        QSKIP("runs as a test of its own");
    // Past 2 GiB, where 32-bit sizes and offsets overflow; the body is made on the fly by the
    // server and checked piece by piece, never held whole.
    const qint64 size = (qint64(2) << 30) + 4 * 1024 * 1024 + 7;
    // The body has 2147483648 + 4194304 + 7 = 2151677959 bytes; with 1 GiB to spare that makes
    // about 3 GiB.
    const QStorageInfo storage(m_dest->path());
    if (storage.bytesAvailable() < size + (qint64(1) << 30))
        QSKIP("less than 3 GiB free where the test writes its files");
    m_server->setGenerated(QStringLiteral("/big.bin"), size);

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    // The default limit of 15 seconds in run() would be short for 2 GiB, hence two minutes.
    QCOMPARE(run(dl, url(QStringLiteral("big.bin")), 120000), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);

    QFile saved(dl.m_file);
    QCOMPARE(saved.size(), size);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const qint64 chunk = 8 * 1024 * 1024;
    QByteArray data(int(chunk), Qt::Uninitialized);
    // Fed block by block, because Sha256() would need the whole file in memory and spoil the check
    // at the end.
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
    for (qint64 offset = 0; offset < size; offset += chunk) {
        // 256 full blocks of 8 MiB cover exactly 2 GiB; the 257th holds the remaining 4194311
        // bytes.
        const qint64 n = qMin(chunk, size - offset);
        QCOMPARE(saved.read(data.data(), n), n);
        // generatedBytes() is asked for the same offset and length, so each block is compared
        // without the server's copy being stored anywhere.
        if (memcmp(data.constData(), HttpTestServer::generatedBytes(offset, n).constData(), size_t(n)) != 0)
            QFAIL(qPrintable(QStringLiteral("bytes differ in the 8 MiB block at offset %1").arg(offset)));
        EVP_DigestUpdate(hash, data.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash, digest, &length);
    EVP_MD_CTX_free(hash);
    QCOMPARE(dl.m_sha256, QByteArray(reinterpret_cast<const char*>(digest), int(length)));
    saved.close();
    QVERIFY(saved.remove());

    // The body went to disk as it came: the process never held more than a small part of it.
    rusage usage;
    QCOMPARE(getrusage(RUSAGE_SELF, &usage), 0);
    // On Linux ru_maxrss is in kB, so the limit is 256 MiB. It is the peak of the process since
    // its start, which is why earlier tests in the same process could distort it.
    QVERIFY2(usage.ru_maxrss < 256 * 1024, qPrintable(QStringLiteral("peak RSS %1 kB").arg(usage.ru_maxrss)));
}

void TestDownload::expectedDigest_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("succeeds");
    // Computed again, not taken from m_common: Qt Test calls this function before init(), which
    // fills that member. Both calls must therefore use the same offset and length.
    const QByteArray right = Sha256(HttpTestServer::generatedBytes(12345, 300000));
    QByteArray wrong = right;
    // Flips the lowest bit of the last of the 32 bytes, the smallest possible difference.
    wrong[31] = char(wrong[31] ^ 1);
    QTest::newRow("hex") << right.toHex() << true;
    QTest::newRow("upper-case hex") << right.toHex().toUpper() << true;
    QTest::newRow("raw") << right << true;
    QTest::newRow("wrong") << wrong.toHex() << false;
    // Text that is no digest at all fails the download as a mismatch; it does not switch the check
    // off.
    QTest::newRow("malformed") << QByteArray("not a digest") << false;
}

void TestDownload::expectedDigest()
{
    QFETCH(QByteArray, expected);
    QFETCH(bool, succeeds);
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    dl.m_expectedSha256 = expected;
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QCOMPARE(dl.m_succeeded, succeeds);
    QCOMPARE(dl.m_digestMismatch, !succeeds);
    QCOMPARE(dl.m_failure, succeeds ? CDownloadManager::Failure::None : CDownloadManager::Failure::DigestMismatch);
    if (succeeds) {
        QCOMPARE(readOrMissing(dl.m_file), m_common);
        QCOMPARE(dl.m_sha256, Sha256(m_common));
    } else {
        QCOMPARE(dl.m_file, source);
        // No digest is reported for a file that was refused, although one is needed to detect the
        // mismatch.
        QVERIFY(dl.m_sha256.isEmpty());
        // The bytes are dropped, so a retry begins afresh and does not build on content already
        // known to be wrong.
        QVERIFY(Entries(m_dest->path()).isEmpty());
    }
}

void TestDownload::stallFailsAndResumes()
{
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    m_server->setStallAfter(path, 120000, 1);
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    // Shortened to 400 ms so that the silent server is given up quickly.
    dl.m_stallLimitMs = 400;
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    QCOMPARE(dl.m_file, source);

    // The same downloader and the same URL: the part file kept by the first attempt is picked up
    // again.
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    QCOMPARE(readOrMissing(dl.m_file), m_common);
    QCOMPARE(dl.m_sha256, Sha256(m_common));
    QCOMPARE(m_server->requests().size(), 2);
    // Offsets count from zero, so 120000 bytes on disk mean that byte 120000 is the next one
    // wanted.
    QCOMPARE(m_server->requests().last().headers.value("range"), QByteArray("bytes=120000-"));
    QCOMPARE(Entries(m_dest->path()), QStringList{"Common.zip"});
}

void TestDownload::droppedTransferResumes_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("honours ranges") << "ranges";
    QTest::newRow("ignores ranges") << "ignore";
    QTest::newRow("file changed") << "changed";
    QTest::newRow("in-memory body") << "memory";
}

void TestDownload::droppedTransferResumes()
{
    QFETCH(QString, server);
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    QByteArray expected = m_common;
    if (server == QLatin1String("memory")) {
        expected = HttpTestServer::generatedBytes(0, 200001);
        m_server->setBody(path, expected);
    }
    if (server == QLatin1String("ignore"))
        m_server->setIgnoreRange(path);
    m_server->setDropAfter(path, 100000, 1);

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    // The network layer may have repeated the first request, so the retry's requests are counted
    // from here and not from index 1.
    const int firstRequests = m_server->requests().size();

    if (server == QLatin1String("changed")) {
        // A new file of the same size: the old validator no longer matches.
        QTest::qWait(20);
        expected = HttpTestServer::generatedBytes(999, m_common.size());
        QFile f(m_root->path() + path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(expected);
        // Ten seconds ahead, so the modification time differs even where it is stored or sent in
        // whole seconds.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        f.close();
    }

    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    // When the server sends the whole file instead of the rest, the kept part has to be replaced.
    // Appending 300000 bytes to the 100000 already there would give a file of 400000.
    QCOMPARE(readOrMissing(dl.m_file), expected);
    QCOMPARE(dl.m_sha256, Sha256(expected));
    QCOMPARE(Entries(m_dest->path()), QStringList{"Common.zip"});

    // The retry asked for the rest, tied to the first answer's validator.
    bool resumed = false;
    for (const HttpTestServer::Request& r : m_server->requests().mid(firstRequests)) {
        if (r.headers.contains("range")) {
            QCOMPARE(r.headers.value("range"), QByteArray("bytes=100000-"));
            QVERIFY(!r.headers.value("if-range").isEmpty());
            resumed = true;
        }
    }
    QVERIFY(resumed);
}

void TestDownload::keptPartIsRemovedByCancelOrAnotherUrl()
{
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    m_server->setBody(QStringLiteral("/Setup_install/Other.ini"), "other");
    // The drop stays in force for the whole test: each of the three downloads of this path below
    // is expected to fail.
    m_server->setDropAfter(path, 100000);
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));

    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    QCOMPARE(Entries(m_dest->path()).size(), 1);  // the part file, kept for a retry
    // Nothing is running at this point, so this also shows that an idle cancel removes a kept
    // part.
    dl.downloadCanceled();
    QVERIFY(Entries(m_dest->path()).isEmpty());

    // Leaves a part file again, this time for the download of another URL to clear away.
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QVERIFY(!dl.m_succeeded);
    QCOMPARE(run(dl, url(QStringLiteral("Setup_install/Other.ini"))), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    QCOMPARE(Entries(m_dest->path()), QStringList{"Other.ini"});

    // The kept part of a failed download does not outlive its downloader.
    {
        // The inner block ends the object's life before the folder is checked.
        CDownloadManager other;
        other.m_dir = m_dest->path() + QLatin1Char('/');
        QCOMPARE(run(other, source), QStringLiteral("finished"));
        QVERIFY(!other.m_succeeded);
    }
    QCOMPARE(Entries(m_dest->path()), QStringList{"Other.ini"});
}

void TestDownload::unreadBacklogIsCutAndContinued_data()
{
    QTest::addColumn<bool>("ignoresRanges");
    QTest::newRow("server honours ranges") << false;
    QTest::newRow("server ignores ranges") << true;
}

// Any backlog counts as too much here, so every answer that has more to come is cut: the file
// is still whole and its digest right, each continuation asks for the rest where the part file
// ends, and a server that ignores ranges is asked once only.
void TestDownload::unreadBacklogIsCutAndContinued()
{
    QFETCH(bool, ignoresRanges);
    const qint64 size = 16 * 1024 * 1024 + 5;
    const QString path = QStringLiteral("/big.bin");
    m_server->setGenerated(path, size);
    m_server->setIgnoreRange(path, ignoresRanges);

    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    // The limit under test; at 0 even a small amount of unread data is over it.
    dl.m_maxUnread = 0;
    QStringList log;
    dl.m_log = [&log](const QString& line) { log << line; };
    QCOMPARE(run(dl, url(QStringLiteral("big.bin")), 60000), QStringLiteral("finished"));
    QVERIFY(dl.m_succeeded);
    const QByteArray expected = HttpTestServer::generatedBytes(0, size);
    QCOMPARE(readOrMissing(dl.m_file), expected);
    QCOMPARE(dl.m_sha256, Sha256(expected));
    QCOMPARE(Entries(m_dest->path()), QStringList{"big.bin"});

    const QList<HttpTestServer::Request> requests = m_server->requests();
    QVERIFY(requests.size() >= 2);
    // A server that ignores ranges sends everything again, and cutting that answer too could go on
    // without end. So there is the first request and one more; with ranges, up to three
    // continuations are accepted.
    QVERIFY(requests.size() <= (ignoresRanges ? 2 : 4));
    QVERIFY(!requests.first().headers.contains("range"));
    qint64 from = 0;
    for (const HttpTestServer::Request& r : requests.mid(1)) {
        const QByteArray range = r.headers.value("range");
        QVERIFY(range.startsWith("bytes=") && range.endsWith('-'));
        // Cuts out the number between "bytes=" (6 characters) and the final dash: "bytes=100000-"
        // has 13 characters, so 13 - 7 = 6 digits remain.
        const qint64 start = range.mid(6, range.size() - 7).toLongLong();
        // Each continuation must start beyond the previous one, which proves that every cut answer
        // added bytes to the file.
        QVERIFY(start > from && start < size);
        from = start;
        QVERIFY(!r.headers.value("if-range").isEmpty());
    }
    // One log line for each request after the first shows that the downloader asked for the
    // continuations itself and that the network layer did not simply resend.
    QCOMPARE(log.filter(QStringLiteral("asking for the rest")).size(), requests.size() - 1);
}

// Supplies main() with the application object. The include after it is needed because the class
// with Q_OBJECT is defined in a .cpp file, so its moc code has to be compiled here.
QTEST_MAIN(TestDownload)
#include "tst_download.moc"

void TestDownload::rateFloorAndSizeLimit_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint64>("maxBytes");   // -1: no limit
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("tooLarge");

    // One byte every 40 ms is 25 bytes per second, about 10 bytes in a stall period of 400 ms.
    QTest::newRow("dribble below the rate floor") << "dribble" << qint64(-1) << false << false;
    // 20000 bytes every 50 ms is 400000 bytes per second. The 15 pieces take about 750 ms, longer
    // than one stall period, so the floor is applied while the transfer runs.
    QTest::newRow("slow above the rate floor") << "slow" << qint64(-1) << true << false;
    // One byte less than the file has; the next row shows that a body of exactly the limit is
    // accepted.
    QTest::newRow("announced length over the limit") << "" << qint64(299999) << false << true;
    QTest::newRow("length equal to the limit") << "" << qint64(300000) << true << false;
    // Nothing is announced here, so the excess can be noticed only by counting the bytes as they
    // arrive.
    QTest::newRow("no length, body over the limit") << "no length" << qint64(100000) << false << true;
    // The limit of 1 MiB has to end this transfer, since the body itself does not.
    QTest::newRow("endless body") << "endless" << qint64(1024 * 1024) << false << true;
}

// A transfer slower than the floor over a whole stall period is a stall; a body larger than the
// limit is refused, and none of it is kept.
void TestDownload::rateFloorAndSizeLimit()
{
    QFETCH(QString, fault);
    QFETCH(qint64, maxBytes);
    QFETCH(bool, succeeds);
    QFETCH(bool, tooLarge);
    const QString path = QStringLiteral("/Setup_install/Common.zip");
    if (fault == QLatin1String("dribble")) {
        m_server->setSlow(path, 1, 40);  // a byte every 40 ms: the stall timer never fires
    } else if (fault == QLatin1String("slow")) {
        m_server->setSlow(path, 20000, 50);
    } else if (fault == QLatin1String("no length")) {
        m_server->setNoContentLength(path);
    } else if (fault == QLatin1String("endless")) {
        m_server->setEndless(path);
    }
    CDownloadManager dl;
    dl.m_dir = m_dest->path() + QLatin1Char('/');
    dl.m_stallLimitMs = 400;
    dl.m_maxBytes = maxBytes;
    const QString source = url(QStringLiteral("Setup_install/Common.zip"));
    QCOMPARE(run(dl, source), QStringLiteral("finished"));
    QCOMPARE(dl.m_succeeded, succeeds);
    QCOMPARE(dl.m_tooLarge, tooLarge);
    // A row that neither succeeds nor is too large must be a stall, so the two flags are enough to
    // derive the failure kind.
    QCOMPARE(dl.m_failure, succeeds   ? CDownloadManager::Failure::None
                           : tooLarge ? CDownloadManager::Failure::TooLarge
                                      : CDownloadManager::Failure::Stalled);
    if (succeeds) {
        QCOMPARE(readOrMissing(dl.m_file), m_common);
    } else {
        QCOMPARE(dl.m_file, source);
        // Checked for the size limit only: a stalled transfer may keep its part file for a retry.
        if (tooLarge)
            QCOMPARE(Entries(m_dest->path()), QStringList());
    }
    if (fault == QLatin1String("no length")) {
        // The answer ends by closing the connection; the network layer may send the request
        // once more by itself. The downloader never does.
        QVERIFY(m_server->requests().size() >= 1 && m_server->requests().size() <= 2);
    } else {
        QCOMPARE(m_server->requests().size(), 1);
    }
}
