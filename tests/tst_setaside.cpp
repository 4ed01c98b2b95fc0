// Keeping aside what a run changes and putting it back: the scripts run for real on a folder
// tree (their root commands through the fake sudo, inside the test's folder), and the journal
// that the next start reads.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "install/unix/CSetAside.h"
#include "support/FakeSudo.h"
#include "support/TestFiles.h"

class TestSetAside : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failedRunIsPutBack_data();
    void failedRunIsPutBack();
    void goodRunKeepsItsFiles();
    void journalReadsBack();
    void journalThatCannotBeFollowed_data();
    void journalThatCannotBeFollowed();

private:
    // The installation folder, a folder of single files and a folder the run creates.
    void layOut();
    CSetAside areas() const;
    // What a run does: replaces, removes, adds, writes one file in place.
    void change();
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    // Runs the script text with sh; what it printed, or "<exit N>" when it failed.
    QByteArray run(const QString& script);

    QTemporaryDir* m_dir = nullptr;
    FakeSudo* m_sudo = nullptr;
};

void TestSetAside::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_sudo = new FakeSudo;
    m_sudo->setSandbox(m_dir->path());
    layOut();
}

void TestSetAside::cleanup()
{
    delete m_sudo;
    delete m_dir;
}

void TestSetAside::layOut()
{
    QVERIFY(writeAll(path("suite/Showrun"), "old program", true));
    QVERIFY(writeAll(path("suite/System/fixtures.db"), "old db"));
    QVERIFY(writeAll(path("suite/notes.txt"), "the user's"));
    QVERIFY(QFile::link(path("suite/Showrun"), path("suite/link")));
    QVERIFY(writeAll(path("etc/60-Brand.rules"), "old rules"));
    QVERIFY(writeAll(path("etc/other.rules"), "not ours"));
    QVERIFY(writeAll(path("lib/libftd2xx.so.1"), "old ftdi"));
    QVERIFY(QDir().mkpath(path("share")));
}

CSetAside TestSetAside::areas() const
{
    CSetAside aside(QStringLiteral(".Brand-aside"));
    aside.AddFolder(path("suite"), true);
    aside.AddNames(path("etc"), {QStringLiteral("60-Brand.rules")});
    aside.AddNames(path("lib"), {QStringLiteral("libftd2xx.*")});
    aside.AddNames(path("share/new"), {QStringLiteral("entry")});
    return aside;
}

void TestSetAside::change()
{
    // The installation's files are replaced by new ones, never written into.
    QVERIFY(QFile::remove(path("suite/Showrun")));
    QVERIFY(writeAll(path("suite/Showrun"), "new program"));
    QVERIFY(QDir(path("suite/System")).removeRecursively());
    QVERIFY(writeAll(path("suite/Tools/tool"), "new tool"));
    // A script copies onto the rules file: the same file, written in place.
    QFile rules(path("etc/60-Brand.rules"));
    QVERIFY(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write("new rules");
    rules.close();
    QVERIFY(QFile::remove(path("lib/libftd2xx.so.1")));
    QVERIFY(writeAll(path("lib/libftd2xx.so.2"), "new ftdi"));
    QVERIFY(writeAll(path("share/new/entry"), "new entry"));
}

QByteArray TestSetAside::run(const QString& script)
{
    const QString file = path("script.sh");
    if (!writeAll(file, script.toUtf8(), true))
        return "<not written>";
    QProcess process;
    process.start(QStringLiteral("sh"), {file});
    process.waitForFinished(20000);
    QFile::remove(file);
    if (process.exitCode() != 0)
        return "<exit " + QByteArray::number(process.exitCode()) + ">" + process.readAllStandardError();
    return process.readAllStandardOutput();
}

void TestSetAside::failedRunIsPutBack_data()
{
    QTest::addColumn<bool>("cutOff");
    QTest::newRow("restored") << false;
    // A restore killed before it removed the journal is run again from the start.
    QTest::newRow("restore cut off and run again") << true;
}

void TestSetAside::failedRunIsPutBack()
{
    QFETCH(bool, cutOff);
    const QStringList before = fileTree(m_dir->path());
    const QString journal = path("Brand.journal");
    QVERIFY(writeAll(journal, "journal"));
    const CSetAside aside = areas();
    QCOMPARE(run(aside.SetAsideScript()), QByteArray());
    change();

    QString restore = aside.RestoreScript(journal);
    if (cutOff) {
        const QString partial = restore.left(restore.indexOf(QStringLiteral("sudo rm -f ")));
        QCOMPARE(run(partial + QStringLiteral("exit 0\n")), QByteArray());
        QVERIFY(QFile::exists(journal));
        QVERIFY(writeAll(path("suite/Showrun2"), "placed again before the next crash"));
    }
    QCOMPARE(run(restore), QByteArray());

    QCOMPARE(fileTree(m_dir->path()), before);
    QCOMPARE(readAll(path("suite/Showrun")), QByteArray("old program"));
    QVERIFY(QFileInfo(path("suite/Showrun")).isExecutable());
    QCOMPARE(readAll(path("suite/System/fixtures.db")), QByteArray("old db"));
    QCOMPARE(readAll(path("suite/notes.txt")), QByteArray("the user's"));
    QCOMPARE(QFileInfo(path("suite/link")).symLinkTarget(), path("suite/Showrun"));
    QCOMPARE(readAll(path("etc/60-Brand.rules")), QByteArray("old rules"));
    QCOMPARE(readAll(path("etc/other.rules")), QByteArray("not ours"));
    QCOMPARE(readAll(path("lib/libftd2xx.so.1")), QByteArray("old ftdi"));
    QVERIFY(!QFile::exists(journal));
}

void TestSetAside::goodRunKeepsItsFiles()
{
    const QString journal = path("Brand.journal");
    QVERIFY(writeAll(journal, "journal"));
    const CSetAside aside = areas();
    QCOMPARE(run(aside.SetAsideScript()), QByteArray());
    change();
    const QStringList changed = fileTree(m_dir->path());
    QCOMPARE(run(aside.DiscardScript(journal)), QByteArray());
    QStringList expected = changed.filter(QRegularExpression(QStringLiteral("^(?!.*\\.Brand-aside).*$")));
    expected.removeAll(QStringLiteral("Brand.journal"));
    QCOMPARE(fileTree(m_dir->path()), expected);
    QCOMPARE(readAll(path("suite/Showrun")), QByteArray("new program"));
}

void TestSetAside::journalReadsBack()
{
    const CSetAside aside = areas();
    CSetAside read;
    CSetAside::Step step = CSetAside::Step::SettingAside;
    QVERIFY(CSetAside::FromJournal(aside.JournalText(CSetAside::Step::Complete), &read, &step));
    QCOMPARE(int(step), int(CSetAside::Step::Complete));
    // The scripts of the journal read back are the scripts of the run.
    QCOMPARE(read.RestoreScript(path("j")), aside.RestoreScript(path("j")));
    QCOMPARE(read.DiscardScript(path("j")), aside.DiscardScript(path("j")));
}

void TestSetAside::journalThatCannotBeFollowed_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no step") << "Aside=.Brand-aside\nArea=11 /opt/Suite\n";
    QTest::newRow("unknown step") << "Step=later\nAside=.Brand-aside\nArea=11 /opt/Suite\n";
    QTest::newRow("relative folder") << "Step=changing\nAside=.Brand-aside\nArea=11 opt/Suite\n";
    QTest::newRow("no aside name") << "Step=changing\nArea=11 /opt/Suite\n";
    QTest::newRow("aside name leaves the folder") << "Step=changing\nAside=..%2F..\nArea=11 /opt/Suite\n";
    QTest::newRow("malformed area") << "Step=changing\nAside=.Brand-aside\nArea=1 /opt/Suite\n";
}

void TestSetAside::journalThatCannotBeFollowed()
{
    QFETCH(QString, text);
    CSetAside read;
    CSetAside::Step step = CSetAside::Step::SettingAside;
    QVERIFY(!CSetAside::FromJournal(text, &read, &step));
}

QTEST_MAIN(TestSetAside)
#include "tst_setaside.moc"
