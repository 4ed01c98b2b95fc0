#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// tools/demo.sh checks what it needs before it builds anything: a run that cannot succeed
// stops at once with a message saying what to do, and leaves the build folder unconfigured.
// The whole demo (build, server, headless walk-through) runs in CI through tools/check_demo.sh.

class TestDemoScript : public QObject
{
    Q_OBJECT

private slots:
    void StopsBeforeTheBuild_data();
    void StopsBeforeTheBuild();
};

void TestDemoScript::StopsBeforeTheBuild_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("cachedSource");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unknown mode") << "sideways" << "lumivex" << QString()
                                  << "DEMO_MODE must be auto, interactive or headless, not 'sideways'";
    QTest::newRow("build folder of another tree")
        << "interactive" << "lumivex" << "/nonexistent/other clone"
        << "was configured for another source tree (/nonexistent/other clone)";
    QTest::newRow("unknown brand") << "interactive" << "nosuchbrand" << QString()
                                   << "unknown brand 'nosuchbrand'; the brands are: oem lumivex ";
}

void TestDemoScript::StopsBeforeTheBuild()
{
    QFETCH(QString, mode);
    QFETCH(QString, brand);
    QFETCH(QString, cachedSource);
    QFETCH(QString, expected);

    // A build folder with a blank in its path, started from another working folder.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString build = dir.path() + QStringLiteral("/demo build");
    QVERIFY(QDir().mkpath(build));
    if (!cachedSource.isEmpty()) {
        QFile cache(build + QStringLiteral("/CMakeCache.txt"));
        QVERIFY(cache.open(QIODevice::WriteOnly));
        cache.write("CMAKE_HOME_DIRECTORY:INTERNAL=" + cachedSource.toUtf8() + "\n");
    }

    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEMO_MODE"), mode);
    env.insert(QStringLiteral("DEMO_BRAND"), brand);
    env.insert(QStringLiteral("DEMO_BUILD_DIR"), build);
    env.insert(QStringLiteral("DEMO_SKIP_DEPS"), QStringLiteral("1"));
    demo.setProcessEnvironment(env);
    demo.setWorkingDirectory(dir.path());
    demo.start(QStringLiteral("bash"), {QStringLiteral(SETUP_SOURCE_DIR "/tools/demo.sh")});
    QVERIFY(demo.waitForFinished(60000));

    const QString errors = QString::fromUtf8(demo.readAllStandardError());
    QCOMPARE(demo.exitCode(), 1);
    QVERIFY2(errors.contains(expected), qPrintable(errors));
    QVERIFY2(!QString::fromUtf8(demo.readAllStandardOutput()).contains(QStringLiteral("==> Build")),
             "the build started");
    QVERIFY(!QFile::exists(build + QStringLiteral("/build.ninja")));
}

QTEST_GUILESS_MAIN(TestDemoScript)
#include "tst_demo_script.moc"
