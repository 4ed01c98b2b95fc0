// The elevated shell on its own: a sudo stand-in first on PATH that checks the password (when it
// asks for one) and then runs the shell as it is, so that the shell's own "sudo" for the
// scripts, its answers and its stopping are the real ones.

#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include "install/unix/CElevatedRunner.h"
#include "support/TestFiles.h"

namespace {

const QString Password = QStringLiteral("pa$$ \\n \"w\"");

} // namespace

class TestElevatedRunner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandsKeepTheirWords_data();
    void commandsKeepTheirWords();
    void scriptsRunTheirSudoLinesInside();
    void passwordReachesSudoOnly_data();
    void passwordReachesSudoOnly();
    void stoppedCommandTakesItsChildren();

private:
    // Installs the stand-in: asks for the password unless cached, counts its starts.
    void installSudo(bool cached);
    int starts() const { return readAll(m_dir->filePath(QStringLiteral("starts"))).count('\n'); }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    QTemporaryDir* m_dir = nullptr;
    QByteArray m_oldPath;
};

void TestElevatedRunner::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(path(QStringLiteral("bin"))) + ':' + m_oldPath);
}

void TestElevatedRunner::cleanup()
{
    qputenv("PATH", m_oldPath);
    delete m_dir;
    m_dir = nullptr;
}

void TestElevatedRunner::installSudo(bool cached)
{
    QByteArray script = "#!/bin/sh\necho >> '" + QFile::encodeName(path(QStringLiteral("starts"))) + "'\n";
    script += "[ \"$1\" = -S ] && shift\n[ \"$1\" = -p ] && { prompt=$2; shift 2; }\n";
    if (!cached) {
        script += "printf '%s' \"$prompt\" >&2\nIFS= read -r pw\n";
        script += "while [ \"$pw\" != \"$(cat '" + QFile::encodeName(path(QStringLiteral("password"))) + "')\" ]; do\n";
        script += "  echo 'Sorry, try again.' >&2; printf '%s' \"$prompt\" >&2; IFS= read -r pw || exit 1\ndone\n";
    }
    script += "exec \"$@\"\n";
    QVERIFY(writeAll(path(QStringLiteral("bin/sudo")), script, true));
    QVERIFY(writeAll(path(QStringLiteral("password")), Password.toUtf8()));
}

void TestElevatedRunner::commandsKeepTheirWords_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("leading sudo") << "sudo printf '%s|' a 'b c'" << QByteArray("a|b c|") << 0;
    QTest::newRow("line break in a word") << "printf '%s|' \"one\ntwo\"" << QByteArray("one\ntwo|") << 0;
    QTest::newRow("backslashes stay") << "printf '%s|' '\\n' '\\c' '\\\\'" << QByteArray("\\n|\\c|\\\\|") << 0;
    QTest::newRow("quotes and dollars") << "printf '%s|' \"\\$HOME\" '\"'" << QByteArray("$HOME|\"|") << 0;
    QTest::newRow("no trailing line break, failure") << "printf 'x'; exit 7" << QByteArray("x") << 7;
    QTest::newRow("binary output") << "printf '\\000\\377\\n\\n'" << QByteArray("\0\377\n\n", 4) << 0;
}

// What a command prints and its status come back as they are, whatever its words hold, and
// one sudo serves every command.
void TestElevatedRunner::commandsKeepTheirWords()
{
    QFETCH(QString, commandLine);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    installSudo(false);

    CElevatedRunner runner;
    for (int round = 0; round < 2; ++round) {
        const CElevatedRunner::Result result = runner.Run(commandLine, Password, 30000);
        QVERIFY(result.finished);
        QCOMPARE(result.output, output);
        QCOMPARE(result.exitCode, exitCode);
    }
    const CElevatedRunner::Result errors = runner.Run(QStringLiteral("sudo ls /nonexistent-folder"), Password, 30000);
    QVERIFY(errors.exitCode != 0);
    QVERIFY(errors.output.isEmpty());
    QVERIFY(errors.errors.contains("nonexistent-folder"));
    QCOMPARE(starts(), 1);
    QCOMPARE(runner.Starts(), 1);
}

// A script's own "sudo" lines run inside the shell: sudo is not started again, and the
// "sudo" they meet is the shell's, gone with the shell.
void TestElevatedRunner::scriptsRunTheirSudoLinesInside()
{
    installSudo(false);
    const QString script = path(QStringLiteral("step.sh"));
    QVERIFY(writeAll(script, "#!/bin/sh\nsudo mkdir \"$(dirname \"$0\")/made\"\nsudo sh -c 'echo $PPID' >/dev/null\n"
                             "command -v sudo\n", true));
    QString shim;
    {
        CElevatedRunner runner;
        const CElevatedRunner::Result result = runner.Run(script, Password, 30000);
        QCOMPARE(result.exitCode, 0);
        shim = QString::fromLocal8Bit(result.output).trimmed();
        QVERIFY(QFileInfo(path(QStringLiteral("made"))).isDir());
        QVERIFY2(shim.endsWith(QStringLiteral("/bin/sudo")) && shim != path(QStringLiteral("bin/sudo")), qPrintable(shim));
        QCOMPARE(starts(), 1);
    }
    QTRY_VERIFY(!QFileInfo::exists(shim));
}

void TestElevatedRunner::passwordReachesSudoOnly_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("runs");

    QTest::newRow("asked, right") << false << Password << true;
    QTest::newRow("asked, wrong") << false << QStringLiteral("wrong") << false;
    QTest::newRow("cached: never sent") << true << Password << true;
}

// The password is written only when sudo asks for it: with cached credentials it would reach
// the shell as a command. A refused one is not offered again.
void TestElevatedRunner::passwordReachesSudoOnly()
{
    QFETCH(bool, cached);
    QFETCH(QString, given);
    QFETCH(bool, runs);
    installSudo(cached);

    CElevatedRunner runner;
    const QString record = path(QStringLiteral("ran"));
    const QString command = QStringLiteral("sudo sh -c 'cat >> %1; echo ok >> %1'").arg(record);
    for (int round = 0; round < 2; ++round) {
        const CElevatedRunner::Result result = runner.Run(command, given, 30000);
        QCOMPARE(result.exitCode == 0, runs);
    }
    QCOMPARE(readOrMissing(record), runs ? QByteArray("ok\nok\n") : QByteArray("<missing>"));
    QCOMPARE(starts(), 1);
    QCOMPARE(runner.IsRunning(), runs);
}

// Past the limit the command and what it started are stopped; what it printed so far comes
// back, and the next command gets a new shell.
void TestElevatedRunner::stoppedCommandTakesItsChildren()
{
    installSudo(false);
    const QString done = path(QStringLiteral("done"));
    const QString slow = path(QStringLiteral("slow.sh"));
    QVERIFY(writeAll(slow, "#!/bin/sh\necho early\n(sleep 1; : > '" + QFile::encodeName(done) + "') &\nsleep 1\n"
                           "echo late\n", true));

    CElevatedRunner runner;
    const CElevatedRunner::Result stopped = runner.Run(slow, Password, 300);
    QVERIFY(!stopped.finished);
    QCOMPARE(stopped.exitCode, -1);
    QCOMPARE(stopped.output, QByteArray("early\n"));
    QTest::qWait(1500);
    QVERIFY(!QFile::exists(done));

    const CElevatedRunner::Result next = runner.Run(QStringLiteral("sudo echo again"), Password, 30000);
    QCOMPARE(next.output, QByteArray("again\n"));
    QCOMPARE(starts(), 2);
}

QTEST_MAIN(TestElevatedRunner)
#include "tst_elevatedrunner.moc"
