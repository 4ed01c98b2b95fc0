// Keeping aside what a run changes and putting it back: the scripts run for real on a folder
// tree (their root commands through the fake sudo, inside the test's folder), and the journal
// that the next start reads. The file tools they call accept only what both the GNU and the
// BSD tools accept (PortableTools), so the same scripts serve Linux and macOS.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "install/unix/CSetAside.h"
#include "support/FakeSudo.h"
#include "support/PortableTools.h"
#include "support/TestFiles.h"

// Qt Test runs init before a test row and cleanup after it, so a row starts on a fresh temporary
// tree. The tests follow the order of a real run: note the tree, run the set-aside script, change
// files as an installer would, then run the restore or discard script and compare the tree with
// the note. A function ending in _data supplies the rows for the test whose name it extends.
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
    void gnuOnlyFormsAreRefused_data();
    void gnuOnlyFormsAreRefused();
    void bundleUpdateFailingHalfWayIsPutBack_data();
    void bundleUpdateFailingHalfWayIsPutBack();

private:
    // The installation folder, a folder of single files and a folder the run creates.
    void layOut();
    // One object describes the areas and yields the set-aside, restore and discard scripts. A test
    // keeps that object for the whole run, because the scripts fit together only when they come
    // from the same areas.
    CSetAside areas() const;
    // What a run does: replaces, removes, adds, writes one file in place.
    void change();
    // Needs the m_dir that init makes. A relative name such as etc/other.rules becomes an absolute
    // path inside the temporary folder.
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    // Runs the script text with sh; what it printed, or "<exit N>" when it failed.
    QByteArray run(const QString& script);

    // A folder of application bundles and libraries with their links beside it, as on macOS.
    void layOutBundles();
    CSetAside bundleAreas() const;

    // Made in init and deleted in cleanup, so that no file of one row is seen by the next.
    QTemporaryDir* m_dir = nullptr;
    FakeSudo* m_sudo = nullptr;
    PortableTools* m_tools = nullptr;
};

namespace {

// Uses lstat, so a symbolic link gives its own inode and not that of its target. A missing file
// gives 0, so compare against the inode of a file known to exist. Equal numbers mean the same file
// only within one file system, which holds inside the test's folder.
ino_t inodeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// The sandbox is the temporary folder, so that folder has to be made and checked before the fake
// sudo is set up. The tree is laid out last.
void TestSetAside::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_sudo = new FakeSudo;
    m_sudo->setSandbox(m_dir->path());
    m_tools = new PortableTools;
    QVERIFY(m_tools->isValid());
    layOut();
}

void TestSetAside::cleanup()
{
    // A portable script must have had nothing refused, which is checked here once for the tests as
    // a group. A test that has already failed is left out so that its own message stands, and
    // gnuOnlyFormsAreRefused is left out because it provokes refusals on purpose.
    if (m_tools && !QTest::currentTestFailed() && QByteArray(QTest::currentTestFunction()) != "gnuOnlyFormsAreRefused")
        QCOMPARE(m_tools->refused(), QByteArray());
    // The helpers go before the folder, in the reverse order of their making, because the fake
    // sudo was given that folder's path.
    delete m_tools;
    m_tools = nullptr;
    delete m_sudo;
    delete m_dir;
}

void TestSetAside::layOut()
{
    // The tree mixes what a run replaces with what it must leave alone: notes.txt lies inside a
    // folder that is set aside as a whole, while other.rules lies beside a file that is set aside
    // by name. The program, the nested file and the link cover execute permission, subfolders and
    // symbolic links.
    QVERIFY(writeAll(path("suite/Showrun"), "old program", true));
    QVERIFY(writeAll(path("suite/System/fixtures.db"), "old db"));
    QVERIFY(writeAll(path("suite/notes.txt"), "the user's"));
    QVERIFY(QFile::link(path("suite/Showrun"), path("suite/link")));
    QVERIFY(writeAll(path("etc/60-Brand.rules"), "old rules"));
    QVERIFY(writeAll(path("etc/other.rules"), "not ours"));
    QVERIFY(writeAll(path("lib/libftd2xx.so.1"), "old ftdi"));
    // The folder share exists beforehand but share/new does not, so the area that areas() names
    // there is one the run itself has to make and a restore has to take away.
    QVERIFY(QDir().mkpath(path("share")));
}

CSetAside TestSetAside::areas() const
{
    // This name is given to the folders that hold the kept files. goodRunKeepsItsFiles filters the
    // tree by the same text, so the two have to change together.
    CSetAside aside(QStringLiteral(".Brand-aside"));
    aside.AddFolder(path("suite"), true);
    // An area given by names covers just the matching entries of its folder, so other.rules stays
    // outside it.
    aside.AddNames(path("etc"), {QStringLiteral("60-Brand.rules")});
    // The pattern has to cover old and new names alike. It matches libftd2xx.so.1, which a restore
    // brings back, and also libftd2xx.so.2, which change() adds and a restore has to remove.
    aside.AddNames(path("lib"), {QStringLiteral("libftd2xx.*")});
    // The folder is missing when the set-aside script runs, and that script still has to succeed
    // without output.
    aside.AddNames(path("share/new"), {QStringLiteral("entry")});
    return aside;
}

void TestSetAside::change()
{
    // The installation's files are replaced by new ones, never written into.
    QVERIFY(QFile::remove(path("suite/Showrun")));
    // The old file is removed first so that the new one gets an inode of its own. A file kept by a
    // second name shares its inode with the original, and writing into the original would change
    // the kept one as well.
    QVERIFY(writeAll(path("suite/Showrun"), "new program"));
    QVERIFY(QDir(path("suite/System")).removeRecursively());
    QVERIFY(writeAll(path("suite/Tools/tool"), "new tool"));
    // A script copies onto the rules file: the same file, written in place.
    QFile rules(path("etc/60-Brand.rules"));
    // Truncating keeps the inode, so a second name for this file would show the new text too. The
    // old rules come back only if the set-aside script kept them in a way that survives writing in
    // place.
    QVERIFY(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write("new rules");
    rules.close();
    QVERIFY(QFile::remove(path("lib/libftd2xx.so.1")));
    QVERIFY(writeAll(path("lib/libftd2xx.so.2"), "new ftdi"));
    QVERIFY(writeAll(path("share/new/entry"), "new entry"));
}

// An empty result means that the script exited with 0 and wrote nothing to standard output.
// Standard error is returned only after a failure, behind the exit code, as in "<exit 64>"
// followed by the message.
QByteArray TestSetAside::run(const QString& script)
{
    const QString file = path("script.sh");
    if (!writeAll(file, script.toUtf8(), true))
        return "<not written>";
    QProcess process;
    process.start(QStringLiteral("sh"), {file});
    process.waitForFinished(20000);
    // The script lies in the folder whose tree the tests compare, so it has to be gone before the
    // next listing.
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
    // Noted before the journal is written, so the final comparison also demands that the journal
    // and the aside folders are gone.
    const QStringList before = fileTree(m_dir->path());
    const QString journal = path("Brand.journal");
    // The content does not matter here: the scripts are generated from the CSetAside object and
    // are given just the journal's path.
    QVERIFY(writeAll(journal, "journal"));
    const CSetAside aside = areas();
    QCOMPARE(run(aside.SetAsideScript()), QByteArray());
    change();

    QString restore = aside.RestoreScript(journal);
    if (cutOff) {
        // Keeps the part of the script before the first "sudo rm -f ", which has to be the command
        // that removes the journal. If that wording changed, indexOf would give -1, left would
        // return the whole script, and the check that the journal still exists would fail.
        const QString partial = restore.left(restore.indexOf(QStringLiteral("sudo rm -f ")));
        QCOMPARE(run(partial + QStringLiteral("exit 0\n")), QByteArray());
        QVERIFY(QFile::exists(journal));
        // A stray file in the installation folder after the first pass: the second pass has to
        // remove it although the old files are already back in place.
        QVERIFY(writeAll(path("suite/Showrun2"), "placed again before the next crash"));
    }
    QCOMPARE(run(restore), QByteArray());

    QCOMPARE(fileTree(m_dir->path()), before);
    QCOMPARE(readAll(path("suite/Showrun")), QByteArray("old program"));
    QVERIFY(QFileInfo(path("suite/Showrun")).isExecutable());
    QCOMPARE(readAll(path("suite/System/fixtures.db")), QByteArray("old db"));
    QCOMPARE(readAll(path("suite/notes.txt")), QByteArray("the user's"));
    // symLinkTarget gives an absolute path, so it is compared with the full path of the program.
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
    // Taken after the change, so it lists the new files together with the aside folders and the
    // journal. Discarding has to remove the last two and nothing else.
    const QStringList changed = fileTree(m_dir->path());
    QCOMPARE(run(aside.DiscardScript(journal)), QByteArray());
    // The negative lookahead keeps the entries that do not contain .Brand-aside: suite/Showrun
    // stays in the list, and an entry below suite/.Brand-aside drops out.
    QStringList expected = changed.filter(QRegularExpression(QStringLiteral("^(?!.*\\.Brand-aside).*$")));
    expected.removeAll(QStringLiteral("Brand.journal"));
    QCOMPARE(fileTree(m_dir->path()), expected);
    QCOMPARE(readAll(path("suite/Showrun")), QByteArray("new program"));
}

void TestSetAside::journalReadsBack()
{
    const CSetAside aside = areas();
    CSetAside read;
    // Starts with a value other than the one written, so the comparison with Complete shows that
    // the step was really read.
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
    // Each row spoils one thing in a short journal. A restore deletes and moves files with root
    // rights, so a journal that is incomplete or points elsewhere has to be rejected as a whole.
    QTest::newRow("no step") << "Aside=.Brand-aside\nArea=11 /opt/Suite\n";
    QTest::newRow("unknown step") << "Step=later\nAside=.Brand-aside\nArea=11 /opt/Suite\n";
    QTest::newRow("relative folder") << "Step=changing\nAside=.Brand-aside\nArea=11 opt/Suite\n";
    QTest::newRow("no aside name") << "Step=changing\nArea=11 /opt/Suite\n";
    // %2F is the percent form of a slash, so the decoded name is ../.. and would lead two levels
    // up from the area.
    QTest::newRow("aside name leaves the folder") << "Step=changing\nAside=..%2F..\nArea=11 /opt/Suite\n";
    // The area has one digit before the path where the other rows have two.
    QTest::newRow("malformed area") << "Step=changing\nAside=.Brand-aside\nArea=1 /opt/Suite\n";
    QTest::newRow("made folder not above its area")
        << "Step=changing\nAside=.Brand-aside\nArea=00 /opt/Suite/lib libx\nMade=/etc\n";
    // The path resolves to /opt, which does lie above the area, so looking at the resolved folder
    // alone would not reject it; the climbing part itself has to be refused.
    QTest::newRow("made folder climbs out") << "Step=changing\nAside=.Brand-aside\nArea=00 /opt/Suite/lib libx\nMade=/opt/Suite/..\n";
}

void TestSetAside::journalThatCannotBeFollowed()
{
    QFETCH(QString, text);
    CSetAside read;
    CSetAside::Step step = CSetAside::Step::SettingAside;
    QVERIFY(!CSetAside::FromJournal(text, &read, &step));
}

void TestSetAside::gnuOnlyFormsAreRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("cp -al") << "cp -al suite suite2";
    QTest::newRow("cp -t") << "cp -a -t etc suite/notes.txt";
    QTest::newRow("cp --remove-destination") << "cp -R --remove-destination suite/. suite2";
    QTest::newRow("find -writable") << "find suite ! -writable -print";
    QTest::newRow("find -printf") << "find suite -printf '%p'";
    QTest::newRow("stat -c") << "stat -c %s suite/notes.txt";
    QTest::newRow("ln -r") << "ln -sr suite/notes.txt notes";
}

void TestSetAside::gnuOnlyFormsAreRefused()
{
    // The stand-ins catch what would fail on macOS, and let the portable forms through.
    QFETCH(QString, command);
    QVERIFY(run(QStringLiteral("cd %1 && %2\n").arg(m_dir->path(), command)).startsWith("<exit 64>"));
    // The counterpart: a copy and a listing that both families of tools accept have to pass. The
    // listing goes to /dev/null, so that success gives the empty result.
    QCOMPARE(run(QStringLiteral("cd %1 && cp -RPp suite suite2 && find suite2 -mindepth 1 -maxdepth 1 -exec ls -ldn {} + "
                                ">/dev/null\n")
                     .arg(m_dir->path())),
             QByteArray());
}

// Adds to the tree that layOut has already made, so the comparison of the whole folder also covers
// files outside these areas.
void TestSetAside::layOutBundles()
{
    QVERIFY(writeAll(path("Applications/Brand/Showrun.app/Contents/MacOS/Showrun"), "old showrun", true));
    QVERIFY(writeAll(path("Applications/Brand/Showrun.app/Contents/Frameworks/Qt.framework/Versions/5/Qt"), "old qt"));
    // A relative link: its target is the bare text 5, and a restore has to bring back that text,
    // not a copy of what it points to.
    QVERIFY(QFile::link(QStringLiteral("5"), path("Applications/Brand/Showrun.app/Contents/Frameworks/Qt.framework/Versions/Current")));
    QVERIFY(writeAll(path("Applications/Brand/Versions.ini"), "Showrun=1\n"));
    // A shell pattern of a plain * skips names that begin with a dot, so this file shows whether
    // the scripts handle hidden entries too.
    QVERIFY(writeAll(path("Applications/Brand/.hidden"), "old hidden"));
    // A folder of the user's, closed to others, in the installation folder.
    QVERIFY(writeAll(path("Applications/Brand/Profiles/mine.profile"), "the user's"));
    // The mode is 0750: full access for the owner, reading and entering for the group, nothing for
    // others.
    QVERIFY(QFile::setPermissions(path("Applications/Brand/Profiles"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    QVERIFY(writeAll(path("usr/local/lib/libfmod.dylib"), "old fmod"));
    QVERIFY(writeAll(path("usr/local/lib/libusb-1.0.0.dylib"), "old usb"));
    QVERIFY(QFile::link(path("usr/local/lib/libusb-1.0.0.dylib"), path("usr/local/lib/libusb-1.0.dylib")));
    QVERIFY(writeAll(path("usr/local/lib/libother.dylib"), "not ours"));
    QVERIFY(writeAll(path("usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib"), "old faac"));
    QVERIFY(QFile::link(QStringLiteral("libfaac.0.0.0.dylib"), path("usr/local/Cellar/faac/1.28/lib/libfaac.dylib")));
    QVERIFY(writeAll(path("usr/local/Brand.log"), "Path=/Applications/Brand"));
}

CSetAside TestSetAside::bundleAreas() const
{
    CSetAside aside(QStringLiteral(".Brand-aside"));
    aside.AddFolder(path("Applications/Brand"), true);
    // Brand.log exists beforehand and Brand.log.files does not, so one has to come back and the
    // other has to go. The journal in the same folder matches neither name and stays outside the
    // area.
    aside.AddNames(path("usr/local"), {QStringLiteral("Brand.log"), QStringLiteral("Brand.log.files")});
    aside.AddNames(path("usr/local/lib"),
                   {QStringLiteral("libfmod.*"), QStringLiteral("libusb-1.0.0.dylib"), QStringLiteral("libusb-1.0.dylib")});
    aside.AddNames(path("usr/local/Cellar/faac/1.28/lib"), {QStringLiteral("libfaac.*")});
    // The new version's folder is made by the run.
    aside.AddNames(path("usr/local/Cellar/faac/1.29/lib"), {QStringLiteral("libfaac.*")});
    return aside;
}

void TestSetAside::bundleUpdateFailingHalfWayIsPutBack_data()
{
    QTest::addColumn<bool>("placed");
    QTest::addColumn<bool>("cutOff");
    // Without the placement, the restore finds empty places; with it, new files stand where the
    // old ones belong.
    QTest::newRow("fails after the removal") << false << false;
    QTest::newRow("fails after the placement") << true << false;
    QTest::newRow("restore cut off and run again") << true << true;
}

void TestSetAside::bundleUpdateFailingHalfWayIsPutBack()
{
    QFETCH(bool, placed);
    QFETCH(bool, cutOff);
    layOutBundles();
    const QStringList before = fileStates(m_dir->path());
    const QString program = path("Applications/Brand/Showrun.app/Contents/MacOS/Showrun");
    // Noted before the run, so that the test can tell the original file from a copy with the same
    // content.
    const ino_t programInode = inodeOf(program);
    const QString journal = path("usr/local/Brand.journal");
    const CSetAside aside = bundleAreas();

    QCOMPARE(run(aside.SetAsideScript()), QByteArray());
    // The bundle is kept by a second name of the same file, not by a copy.
    QCOMPARE(inodeOf(path("Applications/Brand/.Brand-aside/Showrun.app/Contents/MacOS/Showrun")), programInode);
    QVERIFY(writeAll(journal, "journal"));

    // The removal script's work.
    QVERIFY(QDir(path("Applications/Brand/Showrun.app")).removeRecursively());
    for (const char* gone : {"Applications/Brand/Versions.ini", "usr/local/lib/libfmod.dylib",
                             "usr/local/lib/libusb-1.0.0.dylib", "usr/local/lib/libusb-1.0.dylib",
                             "usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib",
                             "usr/local/Cellar/faac/1.28/lib/libfaac.dylib"})
        QVERIFY(QFile::remove(path(QLatin1String(gone))));
    if (placed) {
        // New bundles, libraries in a new Cellar folder and a new record; the placement replaces
        // the hidden file by a new one.
        QVERIFY(writeAll(program, "new showrun", true));
        QVERIFY(writeAll(path("Applications/Brand/Showrun.app/Contents/Info.plist"), "plist"));
        QVERIFY(QFile::remove(path("Applications/Brand/.hidden")));
        QVERIFY(writeAll(path("Applications/Brand/.hidden"), "new hidden"));
        // A bundle with no older counterpart: the restore has to delete it, not just put old files
        // over new ones.
        QVERIFY(writeAll(path("Applications/Brand/Consola.app/Contents/MacOS/Consola"), "new consola", true));
        QVERIFY(writeAll(path("usr/local/lib/libfmod.dylib"), "new fmod"));
        QVERIFY(writeAll(path("usr/local/Cellar/faac/1.29/lib/libfaac.0.0.0.dylib"), "new faac"));
        QVERIFY(writeAll(path("usr/local/Brand.log.files"), "new record"));
    }

    const QString restore = aside.RestoreScript(journal);
    if (cutOff) {
        const QString partial = restore.left(restore.indexOf(QStringLiteral("sudo rm -f ")));
        // Cut off halfway through putting the bundles back.
        const QString halfway = partial.left(partial.indexOf(QStringLiteral("\ngone "), partial.indexOf(QStringLiteral("\nback "))));
        QCOMPARE(run(halfway + QStringLiteral("\nexit 0\n")), QByteArray());
        QVERIFY(QFile::exists(journal));
    }
    // Run from the start over a tree that may be half restored: what is already back must not be
    // taken for something the run added.
    QCOMPARE(run(restore), QByteArray());

    // The folders the run made for the new libraries go too.
    const QStringList after = fileStates(m_dir->path());
    QCOMPARE(after, before);
    // The same inode shows that the original file itself is back in place.
    QCOMPARE(inodeOf(program), programInode);
    QVERIFY(!QFile::exists(journal));
}

QTEST_MAIN(TestSetAside)
#include "tst_setaside.moc"
