#include <QtTest>

#include <QMessageBox>
#include <QStyle>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "support/HttpTestServer.h"

// The brand gate: a copy of the installer that cannot tell its brand says so and ends before
// it touches the network or the disk.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void applicationLook();
    void unknownBrandEndsQuietly();
};

void TestProgram::applicationLook()
{
    ApplyApplicationLook(*qApp);
    QCOMPARE(QApplication::style()->objectName().toLower(), QStringLiteral("fusion"));
    QCOMPARE(QApplication::font().pointSize(), 12);
    QVERIFY(!QApplication::font().italic());
    QCOMPARE(QApplication::font().weight(), int(QFont::Normal));
}

void TestProgram::unknownBrandEndsQuietly()
{
    HttpTestServer server;
    QVERIFY(server.start());
    BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A marker that does not decode to its brand's phrase, and a name without a setup name.
    QFile marker(dir.filePath(QStringLiteral("lumivex.cfg")));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("00112233\n");
    marker.close();
    const QString exe = dir.filePath(QStringLiteral("Setup_Win_Lumivex.exe"));

    const QString tempFolder = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                               + QStringLiteral("/LxSetupTemp");
    QDir(tempFolder).removeRecursively();

    QString title;
    QString text;
    int buttons = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        buttons = box->buttons().size();
        box->accept();
    });
    closer.start(50);

    const int result = RunInstaller(exe, dir.path());
    closer.stop();

    QCOMPARE(result, 0);
    QCOMPARE(title, QStringLiteral("ERROR"));
    QCOMPARE(text, QStringLiteral("OEM"));
    QCOMPARE(buttons, 1);
    QVERIFY(CurrentSetupName.isEmpty());
    QVERIFY(!QFileInfo::exists(tempFolder));
    QTest::qWait(200);
    QVERIFY(server.requests().isEmpty());
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
