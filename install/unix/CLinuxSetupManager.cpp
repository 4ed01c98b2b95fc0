/*
 * Carries out the Linux side of an installation by staging files in the temporary folder and
 * generating shell scripts whose sudo lines put them in place. Finish() first writes the menu
 * entries and launch scripts, then runs the post-install and driver scripts, each followed by a
 * check script that prints the paths not as expected. The selection (AppsSelected, SelectedName,
 * OptionSelected) is shared state that the downloads, scripts, checks and target lists each read
 * for themselves. A change to what a script places therefore has to be repeated in its check, in
 * the clean-up and uninstall scripts and in the lists of changed places.
 */
#include "install/unix/CLinuxSetupManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include "config/SharedState.h"
#include "install/unix/UnixQuoting.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {


// A product with a launch script and a menu entry.
struct MenuProduct
{
    Product product;
    // The program's file name in the installation folder. Case matters: the row for Brixel starts
    // "BRIXEL" through "Brixel.sh".
    const char* exe;
    // One name serves three places: the staged file, the file in the installation folder and the
    // link in /usr/bin.
    const char* script;
    const char* icon;
    const char* entry;
    // The archive's name below "Lin/" of the download address, used only by PackageUrls().
    const char* package;
};

// The scripts, checks and lists loop over these rows, so a new row reaches all of them at once.
// Volumo has no row because it gets no launch script, link or menu entry; its few lines are
// written separately wherever they are needed.
const MenuProduct MenuProducts[] = {
    {Showrun, "Showrun", "Showrun.sh", "Showrun.ico", "showrun.desktop", "Showrun.zip"},
    {Consola, "Consola", "Consola.sh", "Consola.ico", "consola.desktop", "Consola.zip"},
    {Consola2, "Consola2", "Consola2.sh", "Consola2.ico", "consola2.desktop", "Consola2.zip"},
    {Brixel, "BRIXEL", "Brixel.sh", "Brixel.ico", "brixel.desktop", "BRIXEL.zip"},
    {Airlume, "AirLume", "AirLume.sh", "AirLume.ico", "airlume.desktop", "AirLume.zip"},
};

// Put in front of a command, the assignment holds for that one program only, and the space at the
// end keeps the two apart. The first folder lies in the Qt tree that the post-install script
// copies to /usr/local/lib.
const char* const LibraryPath = "LD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib ";

bool IsSelected(Product product)
{
    // There is no separate flag: a product counts as selected as long as its name is not empty,
    // and that same name is what the menu entry shows.
    return !SelectedName[product].isEmpty();
}

// Returns null for a product without a row, such as Volumo, so callers test the result before
// using it.
const MenuProduct* FindMenuProduct(int product)
{
    for (const MenuProduct& menu : MenuProducts) {
        if (menu.product == product)
            return &menu;
    }
    return nullptr;
}

// Lines of a check script: each prints its path when the path is not as expected.
QString ExpectSize(const QString& path, qint64 size)
{
    // For a missing file stat prints nothing, so the test compares "" with, say, 1234, fails, and
    // the path is echoed. The quotes around the substitution keep test's arguments complete in
    // that case.
    const QString quoted = UnixQuoting::ShellQuoted(path);
    return QStringLiteral("sudo test \"$(stat -c %s -- %1 2>/dev/null)\" = %2 || echo %1").arg(quoted).arg(size);
}

QString ExpectLink(const QString& path)
{
    // -L looks at the link itself, so a link passes even when what it points at is missing.
    return QStringLiteral("sudo test -L %1 || echo %1").arg(UnixQuoting::ShellQuoted(path));
}

QString ExpectExecutable(const QString& path)
{
    // -f is needed beside -x because a folder with its search bit set would pass -x alone.
    return QStringLiteral("sudo test -f %1 -a -x %1 || echo %1").arg(UnixQuoting::ShellQuoted(path));
}

// Expects every file of the staged tree below stagedRoot at the same place below targetRoot,
// with its size, in one pass: a single listing of the target tree instead of a command per
// file (a Qt tree holds thousands of files). Prints each file that is missing or of another size.
void ExpectTree(QStringList& lines, const QString& stagedRoot, const QString& targetRoot)
{
    // A staged file "bin/a" of 120 bytes becomes "w 120 bin/a", and find prints "h 120 bin/a" for
    // the copy. awk cuts the first two characters from both, so the keys match and the wanted one
    // is deleted. A copy of 90 bytes gives the key "90 bin/a", the wanted key stays, and END
    // strips its size and prints the path below the root. Files that exist only in the target are
    // not reported.
    QStringList expected;
    QDirIterator files(stagedRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // Links are left out because find lists with "-type f": a link in the list could never be
        // matched and would be reported as missing.
        if (!files.fileInfo().isSymLink())
            expected << QStringLiteral("w %1 %2").arg(files.fileInfo().size()).arg(file.mid(stagedRoot.size() + 1));
    }
    // A staged folder that is empty or does not exist adds no lines, so nothing is expected of the
    // target.
    if (expected.isEmpty())
        return;
    // The here-document is taken literally: its lines start with "r " (the tree) or "w " (a
    // file below it, by size and relative path), so none can end it; a name with a line break
    // in it can only be reported as missing.
    lines << QStringLiteral("{ cat <<'EXPECTED'") << QStringLiteral("r ") + targetRoot << expected
          << QStringLiteral("EXPECTED")
          << QStringLiteral("sudo find %1 -type f -printf 'h %s %P\\n' 2>/dev/null; } |")
                 .arg(UnixQuoting::ShellQuoted(targetRoot))
          << QStringLiteral("sudo awk '{ k = substr($0, 3) } /^r / { root = k } /^w / { want[k] = 1 } /^h / { delete want[k] } "
                            "END { for (k in want) { sub(/^[0-9]+ /, \"\", k); print root \"/\" k } }'");
}

// Expects the file that lies at source before the script to be at target afterwards, whole.
void ExpectMoved(QStringList& lines, const QString& source, const QString& target)
{
    // The size is read now, while the check is being put together, not when the check runs. A
    // source that is not a file adds no line at all.
    const QFileInfo info(source);
    if (info.isFile())
        lines << ExpectSize(target, info.size());
}

const char* const LocalLib = "/usr/local/lib";

} // namespace

CLinuxSetupManager::CLinuxSetupManager()
{
    // OemName is read once, here, so it has to be set before the manager is created.
    m_installDir = QStringLiteral("/usr/local/bin/") + OemName;
}

QString CLinuxSetupManager::DesktopEntryString(const QString& value)
{
    return UnixQuoting::DesktopEntryString(value);
}

QString CLinuxSetupManager::DesktopEntryExecArgument(const QString& value)
{
    return UnixQuoting::DesktopEntryExecArgument(value);
}

bool CLinuxSetupManager::WriteDesktopEntry(int product)
{
    // A product without a row makes the method return false before anything is written.
    const MenuProduct* menu = FindMenuProduct(product);
    if (!menu)
        return false;
    // Exec names the launch script and not the program, since the library path is set there. It
    // has an escaping function of its own because the desktop entry format has quoting rules for
    // command lines beyond those for plain strings. The file is staged only; the post-install
    // script moves it to /usr/share/applications.
    const QStringList lines = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Encoding=UTF-8"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Name=") + DesktopEntryString(SelectedName[product]),
        QStringLiteral("Exec=") + DesktopEntryExecArgument(JoinPath(m_installDir, QLatin1String(menu->script))),
        QStringLiteral("Icon=") + DesktopEntryString(JoinPath(m_installDir, QLatin1String(menu->icon))),
        QStringLiteral("Categories=GNOME;Application;Graphics;"),
        QStringLiteral("StartupNotify=true"),
    };
    return WriteTextFile(JoinPath(m_tempDir, QLatin1String(menu->entry)),
                         lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool CLinuxSetupManager::WriteLaunchScript(const QString& path, const QString& exe)
{
    // The program is named by its final path in the installation folder, although the script is
    // written to the temporary folder and moved later. Finish() uses this for the menu products
    // and for the setup program alike.
    const QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QString(),
        QLatin1String(LibraryPath) + ShellWord(JoinPath(m_installDir, exe)),
    };
    return WriteTextFile(path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QString CLinuxSetupManager::RulesFilePath() const
{
    // The driver script copies this file into a folder, so it keeps its name there; the check, the
    // uninstall script and the target lists spell out the same "60-<OemName>.rules" and must
    // change along with it.
    return JoinPath(m_tempDir, QStringLiteral("60-%1.rules").arg(OemName));
}

bool CLinuxSetupManager::WriteUdevRules()
{
    // Mode 0666 lets every user read and write a matching device, whether or not they belong to
    // the group.
    const auto rule = [](const char* vendor, const char* product) {
        return QStringLiteral("SUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor}==\"%1\", ATTR{idProduct}==\"%2\", "
                              "GROUP = \"plugdev\", MODE = \"0666\"")
            .arg(QLatin1String(vendor), QLatin1String(product));
    };
    // udev compares these attributes as text, so the identifiers keep their four digits and small
    // letters.
    const QStringList lines = {rule("0403", "9320"), rule("0403", "9321"), rule("0483", "a1df")};
    return WriteTextFile(RulesFilePath(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool CLinuxSetupManager::WritePostInstallScript(const QString& path)
{
    // The shell joins quoted and bare text that touch into one word: '/tmp/a b'/Qt is a single
    // argument. That is why fixed names can be appended to these quoted folders without being
    // quoted again.
    const QString qdir = ShellQuoted(m_installDir);
    const QString qtmp = ShellQuoted(m_tempDir);
    const QString qbrand = ShellQuoted(OemName);
    const QString qsetup = ShellQuoted(OemSetupName);
    const QString qsetupsh = ShellQuoted(OemSetupName + QStringLiteral(".sh"));
    const QString config = ShellWord(OemConfigFile);

    // The script does not use "set -e" and ends in "exit 0": a line that fails, such as mkdir on a
    // documentation folder that already exists, neither stops the rest nor shows in the exit
    // status. Whether the files arrived is found out by PostInstallCheck() alone.
    QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QString(),
        QStringLiteral("sudo cp -r ") + qtmp + QStringLiteral("/Qt /usr/local/lib"),
        QString(),
        QStringLiteral("# Doc"),
        QStringLiteral("sudo mkdir /usr/share/doc/") + qbrand,
        // The manuals package unpacks into "Manuals" directly in the installation folder.
        QStringLiteral("sudo ln -s ") + qdir + QStringLiteral("/Manuals /usr/share/doc/") + qbrand + QStringLiteral("/Manuals"),
        QString(),
        QStringLiteral("# Permissions"),
        // Root's files may be changed by nobody else. Folders of other users are not entered;
        // no folder of the installation is opened to other users again.
        QStringLiteral("sudo find ") + qdir + QStringLiteral(" ! -user 0 -prune -o -exec chmod go-w {} +"),
        QString(),
        QStringLiteral("# Shortcuts"),
    };
    for (const MenuProduct& menu : MenuProducts) {
        if (!IsSelected(menu.product))
            continue;
        const QString entry = QLatin1String(menu.entry);
        const QString script = QLatin1String(menu.script);
        const QString icon = QLatin1String(menu.icon);
        const QString moveScript =
            QStringLiteral("sudo mv ") + JoinPath(qtmp, script) + QLatin1Char(' ') + JoinPath(qdir, script);
        const QString moveIcon =
            QStringLiteral("sudo mv ") + JoinPath(qtmp, icon) + QLatin1Char(' ') + JoinPath(qdir, icon);
        lines << QStringLiteral("sudo mv ") + JoinPath(qtmp, entry) + QStringLiteral(" /usr/share/applications/")
                     + entry;
        // The two moves do not depend on each other, so either order leaves the same files.
        if (menu.product == Airlume)
            lines << moveIcon << moveScript;
        else
            lines << moveScript << moveIcon;
        // These lines follow the moves because they use the script's place in the installation
        // folder. The link keeps the ending, so the command is for example /usr/bin/Consola.sh.
        lines << QString() << QStringLiteral("sudo chmod +x ") + JoinPath(qdir, QLatin1String(menu.exe))
              << QStringLiteral("sudo chmod +x ") + JoinPath(qdir, script)
              << QStringLiteral("sudo ln -s ") + JoinPath(qdir, script) + QStringLiteral(" /usr/bin/") + script
              << QString();
    }
    // The package brings the program itself, so the execute bit is the only thing left to set.
    if (IsSelected(Volumo))
        lines << QStringLiteral("sudo chmod +x ") + qdir + QStringLiteral("/Volumo");
    // The package's program is called "Setup" and gets its branded name here; the chmod further
    // down uses the new name and so has to come after the move.
    lines << QStringLiteral("sudo mv ") + qdir + QStringLiteral("/Setup ") + JoinPath(qdir, qsetup)
          << QStringLiteral("sudo mv ") + JoinPath(qtmp, qsetupsh) + QLatin1Char(' ') + JoinPath(qdir, qsetupsh)
          << QString() << QStringLiteral("sudo chmod +x ") + JoinPath(qdir, qsetup)
          << QStringLiteral("sudo chmod +x ") + JoinPath(qdir, qsetupsh) << QString()
          << QStringLiteral("sudo mv ") + JoinPath(qtmp, config) + QLatin1Char(' ') + JoinPath(qdir, config)
          << QStringLiteral("sudo mv ") + qtmp + QStringLiteral("/Firmwares.ini ") + qdir
                 + QStringLiteral("/Firmwares.ini")
          << QString() << QStringLiteral("exit 0");
    return WriteTextFile(path, lines.join(QLatin1Char('\n')));
}

bool CLinuxSetupManager::WriteCleanupScript(const QString& path)
{
    QStringList lines = {QStringLiteral("#!/bin/sh"), QString(), QStringLiteral("sudo rm -r /usr/local/lib/Qt")};
    if (AppsSelected) {
        // Only what the installation placed goes; whatever else matches stays.
        for (const char* pattern : {"*.aeb", "*.ini", "*.txt", "*.eff", "*.cfg"})
            lines << RemovalLines(QStringLiteral("sudo rm"), QLatin1String(pattern));
        lines << QString() << RemovalLines(QStringLiteral("sudo rm -r"), QStringLiteral("System"))
              << RemovalLines(QStringLiteral("sudo rm -r"), QStringLiteral("Tools"));
        // Products that are not selected keep their program, launch script, link and menu entry.
        for (const MenuProduct& menu : MenuProducts) {
            if (!IsSelected(menu.product))
                continue;
            // The link and the menu entry lie outside the installation folder under fixed names
            // and are removed directly; what lies inside it goes through RemovalLines().
            lines << QStringLiteral("sudo rm /usr/bin/") + QLatin1String(menu.script)
                  << RemovalLines(QStringLiteral("sudo rm"), QLatin1String(menu.exe))
                  << RemovalLines(QStringLiteral("sudo rm"), QLatin1String(menu.script))
                  << QStringLiteral("sudo rm /usr/share/applications/") + QLatin1String(menu.entry);
        }
        if (IsSelected(Volumo)) {
            lines << RemovalLines(QStringLiteral("sudo rm"), QStringLiteral("Volumo"))
                  << RemovalLines(QStringLiteral("sudo rm -r"), QStringLiteral("Volumo_Data"));
        }
        lines << RemovalLines(QStringLiteral("sudo rm"), OemSetupName, true)
              << RemovalLines(QStringLiteral("sudo rm"), OemSetupName + QStringLiteral(".sh"), true)
              << QString();
    }
    // Manuals and drivers are options of their own and are cleaned up even when no application is
    // selected.
    if (OptionSelected[Manuals])
        lines << RemovalLines(QStringLiteral("sudo rm -r"), QStringLiteral("Manuals")) << QString();
    // Each pattern covers a library and its link: "libftd2xx.*" matches both libftd2xx.so.1.3.6
    // and libftd2xx.so. The driver script relies on this, as its "ln -s" fails on a name that is
    // still there.
    if (OptionSelected[Drivers]) {
        lines << QStringLiteral("# FTDI drivers") << QStringLiteral("sudo rm /usr/local/lib/libftd2xx.*") << QString()
              << QStringLiteral("# Lib USB drivers") << QStringLiteral("sudo rm /usr/local/lib/libusb-0.1.*") << QString();
    }
    lines << QStringLiteral("exit 0");
    return WriteTextFile(path, lines.join(QLatin1Char('\n')));
}

bool CLinuxSetupManager::WriteDriverScript(const QString& path)
{
    const QString qtmp = ShellQuoted(m_tempDir);
    // The libraries go in under their full version names, and the links add the shorter names next
    // to them. Files are copied, not moved, so the staged ones stay in the temporary folder. The
    // udev restart follows the copy of the rules so that the service starts with them in place. As
    // in the post-install script, the exit status is 0 whatever fails, and DriverCheck() looks at
    // the outcome.
    const QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QString(),
        QStringLiteral("sudo cp ") + ShellWord(RulesFilePath()) + QStringLiteral(" /etc/udev/rules.d"),
        QStringLiteral("sudo cp ") + qtmp + QStringLiteral("/libftd2xx.so.1.3.6 /usr/local/lib"),
        QStringLiteral("sudo cp ") + qtmp + QStringLiteral("/libusb-0.1.so.4.4.4 /usr/local/lib"),
        QString(),
        QStringLiteral("# FTDI"),
        QStringLiteral("sudo ln -s /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so"),
        QString(),
        QStringLiteral("# USB"),
        QStringLiteral("sudo ln -s /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4"),
        QString(),
        QStringLiteral("service udev restart"),
        QString(),
        QStringLiteral("exit 0"),
    };
    return WriteTextFile(path, lines.join(QLatin1Char('\n')));
}

bool CLinuxSetupManager::WriteUninstallScript(const QString& path)
{
    const QString qdir = ShellQuoted(m_installDir);
    const QString docDir = QStringLiteral("/usr/share/doc/") + ShellQuoted(OemName);
    QStringList lines = {QStringLiteral("#!/bin/sh"), QString()};
    // Collects the names that already have removal lines, so that the pass over the record does
    // not add them a second time.
    QStringList named;
    // The icons of all products in the table are listed, selected or not, because the selection of
    // this run says nothing about what earlier runs installed; "rm -f" stays quiet about missing
    // ones.
    for (const MenuProduct& menu : MenuProducts)
        named << QLatin1String(menu.icon);
    for (const QString& name : named)
        lines << RemovalLines(QStringLiteral("sudo rm -f"), name);
    for (const char* folder : {"Common", "Firmwares", "Profiles"}) {
        lines << RemovalLines(QStringLiteral("sudo rm -rf"), QLatin1String(folder));
        named << QLatin1String(folder);
    }
    lines << RemovalLines(QStringLiteral("sudo rm -f"), QStringLiteral("Versions.ini"));
    named << QStringLiteral("Versions.ini");
    // With a record, whatever else it lists goes too; without one, only the names above.
    if (m_placedFiles.HasRecord()) {
        // The folder is listed when the script is written, not when it runs, so the script names
        // exactly what is there at this moment. Hidden and System bring in dot files and broken
        // links, which a plain listing leaves out.
        const QStringList entries = QDir(m_installDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                     | QDir::NoDotAndDotDot,
                                                                 QDir::Name);
        for (const QString& entry : entries) {
            // An entry the record does not know gets no line; it stays, and with it the folder,
            // since the rmdir at the end fails on a folder that is not empty.
            if (!named.contains(entry) && m_placedFiles.IsPlaced(m_installDir, entry))
                lines << RemovalLines(QStringLiteral("sudo rm -rf"), entry, true);
        }
    }
    // The link goes before its folder because rmdir takes only an empty one. Without "-r" and
    // without a slash at the end, rm deletes the link itself and not the manuals it points at.
    lines << QString()
          << QStringLiteral("sudo rm -f ") + ShellQuoted(QStringLiteral("/etc/udev/rules.d/60-%1.rules").arg(OemName))
          << QStringLiteral("sudo rm -f ") + docDir + QStringLiteral("/Manuals")
          << QStringLiteral("sudo rmdir ") + docDir
          << QStringLiteral("sudo rm -f ") + ShellQuoted(InstallRecordPath())
          << QStringLiteral("sudo rm -f ") + ShellQuoted(PlacedRecordPath()) << QString()
          // Only an empty folder goes: what the user put there stays.
          << QStringLiteral("sudo rmdir ") + qdir << QString() << QStringLiteral("exit 0");
    return WriteTextFile(path, lines.join(QLatin1Char('\n')));
}

QList<CUnixSetupManager::RootTarget> CLinuxSetupManager::RootWriteTargets() const
{
    // Added to the base class's list are the places outside the installation folder that the
    // post-install and driver scripts write to; a new destination in either script needs an entry
    // here. The paths are plain text, not shell words, so OemName goes in without quotes.
    QList<RootTarget> targets = CUnixSetupManager::RootWriteTargets();
    if (AppsSelected) {
        for (const MenuProduct& menu : MenuProducts) {
            if (!IsSelected(menu.product))
                continue;
            targets << RootTarget{QStringLiteral("/usr/bin/") + QLatin1String(menu.script), true, false}
                    << RootTarget{QStringLiteral("/usr/share/applications/") + QLatin1String(menu.entry), false, false};
        }
        const QString docDir = QStringLiteral("/usr/share/doc/") + OemName;
        // The toolkit is one entry for the whole tree, while the documentation folder and the link
        // inside it are listed separately.
        targets << RootTarget{QStringLiteral("/usr/local/lib/Qt"), true, true} << RootTarget{docDir, false, false}
                << RootTarget{docDir + QStringLiteral("/Manuals"), true, false};
    }
    if (OptionSelected[Drivers]) {
        targets << RootTarget{QStringLiteral("/etc/udev/rules.d/60-%1.rules").arg(OemName), false, false};
        for (const char* library : {"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"})
            targets << RootTarget{QStringLiteral("/usr/local/lib/") + QLatin1String(library), false, false};
        for (const char* link : {"libftd2xx.so", "libusb-0.1.so.4"})
            targets << RootTarget{QStringLiteral("/usr/local/lib/") + QLatin1String(link), true, false};
    }
    return targets;
}

QStringList CLinuxSetupManager::ScriptPlacedNames() const
{
    // These are names that appear in the installation folder through the post-install script. The
    // programs of the menu products are missing on purpose, as their packages bring them under
    // their final names; the setup program is listed because the script renames it.
    QStringList names = CUnixSetupManager::ScriptPlacedNames();
    if (!AppsSelected)
        return names;
    for (const MenuProduct& menu : MenuProducts) {
        if (IsSelected(menu.product))
            names << QLatin1String(menu.script) << QLatin1String(menu.icon);
    }
    names << OemSetupName << OemSetupName + QStringLiteral(".sh") << OemConfigFile << QStringLiteral("Firmwares.ini");
    return names;
}

// The factor is the middle of the measured range, (4 + 7) / 2 = 5.5: ten seconds of unpacking
// stand for about 55 seconds of placing.
double CLinuxSetupManager::PlacementCost() const
{
    // After the unpacking, root keeps aside what the run replaces, copies the staged tree into
    // place, hands the temporary folder over file by file, copies the toolkit in the post-install
    // script, lists both trees to check them and discards what was kept aside, with some thirty
    // commands in its shell between them. Measured with bench/timeleft.sh on two cores, at rest
    // and beside a full build, that takes four to seven times as long as the unpacking.
    return 5.5;
}

bool CLinuxSetupManager::InstallsProduct(int product) const
{
    // Unitool has no row in the table, and this class lists no package for it.
    return product != Unitool;
}

bool CLinuxSetupManager::InstallsOption(int option) const
{
    return option != Midi;
}

void CLinuxSetupManager::RemoveProducts()
{
    RunCleanupScript([this](const QString& path) { return WriteCleanupScript(path); });
}

void CLinuxSetupManager::PostInstall()
{
    // This has to come before the script runs: once Consola.sh has been moved away, ExpectMoved()
    // would find no source and add no line, and a file lost on the way would go unreported.
    const QString check = PostInstallCheck();
    // What the script moves into place then belongs to root.
    if (RunGeneratedScript(
            QStringLiteral("postinstall.sh"), [this](const QString& path) { return WritePostInstallScript(path); },
            true))
        CheckPlaced("check.not.placed", QStringLiteral("postinstall.sh"), check);
}

void CLinuxSetupManager::InstallDrivers()
{
    // After an earlier failure, for instance in PostInstall(), the drivers are not tried.
    if (!m_failure.isEmpty())
        return;
    // The rules file has to exist before the next steps: the check takes its size and the script
    // copies it.
    if (!WriteUdevRules())
        return;
    const QString check = DriverCheck();
    if (RunGeneratedScript(QStringLiteral("installdrivers.sh"),
                           [this](const QString& path) { return WriteDriverScript(path); }))
        CheckPlaced("check.not.placed", QStringLiteral("installdrivers.sh"), check);
}

QString CLinuxSetupManager::PostInstallCheck() const
{
    QStringList lines = {QStringLiteral("#!/bin/sh")};
    // The tree is compared file by file with the staged one, which is still complete because the
    // script copies it.
    ExpectTree(lines, JoinPath(m_tempDir, QStringLiteral("Qt")), JoinPath(QLatin1String(LocalLib), QStringLiteral("Qt")));
    lines << ExpectLink(QStringLiteral("/usr/share/doc/%1/Manuals").arg(OemName));
    for (const MenuProduct& menu : MenuProducts) {
        if (!IsSelected(menu.product))
            continue;
        const QString entry = QLatin1String(menu.entry);
        const QString script = QLatin1String(menu.script);
        const QString icon = QLatin1String(menu.icon);
        ExpectMoved(lines, JoinPath(m_tempDir, entry), QStringLiteral("/usr/share/applications/") + entry);
        ExpectMoved(lines, JoinPath(m_tempDir, icon), JoinPath(m_installDir, icon));
        ExpectMoved(lines, JoinPath(m_tempDir, script), JoinPath(m_installDir, script));
        // The launch script is checked twice, by size for being whole and here for its execute
        // bit. The program comes from its package and has no staged file to compare with, so only
        // the execute bit is tested.
        lines << ExpectExecutable(JoinPath(m_installDir, script))
              << ExpectExecutable(JoinPath(m_installDir, QLatin1String(menu.exe)))
              << ExpectLink(QStringLiteral("/usr/bin/") + script);
    }
    const QString setupScript = OemSetupName + QStringLiteral(".sh");
    ExpectMoved(lines, JoinPath(m_tempDir, setupScript), JoinPath(m_installDir, setupScript));
    // The name tested is the branded one, so this also shows whether the renaming of "Setup"
    // worked.
    lines << ExpectExecutable(JoinPath(m_installDir, OemSetupName))
          << ExpectExecutable(JoinPath(m_installDir, setupScript));
    ExpectMoved(lines, JoinPath(m_tempDir, OemConfigFile), JoinPath(m_installDir, OemConfigFile));
    ExpectMoved(lines, JoinPath(m_tempDir, QStringLiteral("Firmwares.ini")),
                JoinPath(m_installDir, QStringLiteral("Firmwares.ini")));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString CLinuxSetupManager::DriverCheck() const
{
    QStringList lines = {QStringLiteral("#!/bin/sh")};
    // The three copied files are compared by size with the staged ones, as far as those exist; the
    // two links are expected in any case.
    ExpectMoved(lines, RulesFilePath(), QStringLiteral("/etc/udev/rules.d/60-%1.rules").arg(OemName));
    for (const char* library : {"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"})
        ExpectMoved(lines, JoinPath(m_tempDir, QLatin1String(library)),
                    JoinPath(QLatin1String(LocalLib), QLatin1String(library)));
    lines << ExpectLink(QStringLiteral("/usr/local/lib/libftd2xx.so"))
          << ExpectLink(QStringLiteral("/usr/local/lib/libusb-0.1.so.4"));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void CLinuxSetupManager::AddChangedAreas(CSetAside& aside) const
{
    CUnixSetupManager::AddChangedAreas(aside);
    // The toolkit is listed whatever the selection is, because WriteCleanupScript() removes it in
    // every case. The library patterns below are the ones the clean-up deletes by, so both places
    // have to change together.
    QStringList libraries = {QStringLiteral("Qt")};
    if (OptionSelected[Drivers])
        libraries << QStringLiteral("libftd2xx.*") << QStringLiteral("libusb-0.1.*");
    aside.AddNames(QLatin1String(LocalLib), libraries);
    if (AppsSelected) {
        QStringList links;
        QStringList entries;
        for (const MenuProduct& menu : MenuProducts) {
            if (IsSelected(menu.product)) {
                links << QLatin1String(menu.script);
                entries << QLatin1String(menu.entry);
            }
        }
        // Both lists grow in step, so testing one is enough. They are empty when Volumo is the
        // only product selected.
        if (!links.isEmpty()) {
            aside.AddNames(QStringLiteral("/usr/bin"), links);
            aside.AddNames(QStringLiteral("/usr/share/applications"), entries);
        }
        aside.AddNames(QStringLiteral("/usr/share/doc"), {OemName});
    }
    if (OptionSelected[Drivers])
        aside.AddNames(QStringLiteral("/etc/udev/rules.d"), {QStringLiteral("60-%1.rules").arg(OemName)});
}

QList<QPair<QString, qint64>> CLinuxSetupManager::PlacedSizes() const
{
    QList<QPair<QString, qint64>> sizes = CUnixSetupManager::PlacedSizes();
    // The toolkit and the two driver libraries end up in the same folder and are therefore added
    // up to one figure for it. The sizes come from the staged files, so they have to be unpacked
    // by the time this is called.
    qint64 libraries = TreeSize(JoinPath(m_tempDir, QStringLiteral("Qt")));
    for (const char* library : {"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"})
        libraries += TreeSize(JoinPath(m_tempDir, QLatin1String(library)));
    sizes << qMakePair(QString::fromLatin1(LocalLib), libraries);
    return sizes;
}

void CLinuxSetupManager::Install()
{
    // Without an accepted password nothing is prepared and no download starts.
    if (!PasswordAccepted())
        return;
    // The installation folder is created with the other changes, once every package is there.
    CSetupManager::Install();
    StartDownloads();
}

CSetupManager::StartCommand CLinuxSetupManager::StartCommandOf(int product) const
{
    // The launch script sets up the libraries the program needs.
    const MenuProduct* menu = FindMenuProduct(product);
    // A product without a row, Volumo among them, gets an empty command.
    if (!menu)
        return {};
    return {JoinPath(m_installDir, QLatin1String(menu->script)), {}};
}

QStringList CLinuxSetupManager::PackageUrls() const
{
    QStringList packages = CSetupManager::PackageUrls();
    // The pieces are appended without a separator, so BaseUrl has to end with a slash.
    const QString lin = BaseUrl + QStringLiteral("Lin/");
    if (AppsSelected) {
        packages << lin + QStringLiteral("Qt.zip");
        for (const MenuProduct& menu : MenuProducts) {
            if (!IsSelected(menu.product))
                continue;
            // Each menu product brings two downloads: its archive, the same for every brand, and
            // an icon from the brand's own folder. For Consola these are "Lin/Consola.zip" and
            // "OEM/<OemId>/Consola.ico". The icon arrives as a bare file, which the post-install
            // script moves from the temporary folder.
            packages << lin + QLatin1String(menu.package)
                     << BaseUrl + QStringLiteral("OEM/%1/").arg(OemId) + QLatin1String(menu.icon);
        }
        if (IsSelected(Volumo))
            packages << lin + QStringLiteral("Volumo.zip") << lin + QStringLiteral("Volumo_Data.zip");
        // Needed whenever applications are installed: it holds the "Setup" program that the
        // post-install script renames.
        packages << lin + QStringLiteral("Setup.zip");
    }
    if (OptionSelected[Drivers])
        packages << lin + QStringLiteral("Drivers.zip");
    return packages;
}

void CLinuxSetupManager::Finish(bool success)
{
    // After a failed run nothing is staged or placed here; the base class is called either way,
    // and last, when the scripts have run.
    if (success) {
        emit message(GetString(TextFinalize));
        if (AppsSelected) {
            for (const MenuProduct& menu : MenuProducts) {
                if (!IsSelected(menu.product))
                    continue;
                // The menu entries and launch scripts have to be in the temporary folder before
                // PostInstall(), whose check measures them and whose script moves them.
                WriteDesktopEntry(menu.product);
                WriteLaunchScript(JoinPath(m_tempDir, QLatin1String(menu.script)), QLatin1String(menu.exe));
            }
            WriteLaunchScript(JoinPath(m_tempDir, OemSetupName + QStringLiteral(".sh")), OemSetupName);
            PostInstall();
        }
        if (OptionSelected[Drivers])
            InstallDrivers();
    }
    CSetupManager::Finish(success);
}

void CLinuxSetupManager::Uninstall()
{
    if (!PasswordAccepted())
        return;
    emit message(GetString(TextUninstall));
    if (!UninstallPossible())
        return;
    // The base class goes first: the script is written afterwards and lists the installation
    // folder as this step leaves it. If the step fails, the script is neither written nor run.
    CSetupManager::Uninstall();
    if (m_failure.isEmpty())
        RunGeneratedScript(QStringLiteral("uninstall.sh"),
                           [this](const QString& path) { return WriteUninstallScript(path); });
    // This second test catches a failure of the base class's step as well as one of the script,
    // and m_previousInstallDir keeps its value in both cases.
    if (!m_failure.isEmpty()) {
        Report(GetString(TextFailed) + QStringLiteral("\n\n") + m_failure);
        return;
    }
    // Nothing points at the folder any more: a later run starts as a first installation.
    m_previousInstallDir.clear();
    Report(GetString(TextSuccessful) + KeptFilesNote());
}
