/*
 * Builds the download list, the property lists and the shell scripts that install and remove the
 * suite on macOS. Finish() completes the unpacked bundles in the temporary folder and then runs
 * the generated scripts, which move them into the installation folder and put the shared libraries
 * under /usr/local. Two tables, one of products and one of libraries, feed both the placing and
 * the removing steps, so a row changed there changes both. The selection (SelectedName,
 * AppsSelected, OptionSelected) is read afresh at each step and must therefore stay the same
 * throughout a run. The text of the cleanup script also serves as the list of outside files to set
 * aside.
 */
#include "install/unix/CMacSetupManager.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include "config/SharedState.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {


// The five products installed as bundles with a property list and a brand icon, in the order
// every step handles them.
struct BundleProduct
{
    // Also the index into SelectedName, where an empty name means that the product is not
    // selected.
    int product;
    // Goes into the mv command without quotes of its own, behind the quoted temporary folder, so
    // it must hold no blanks or shell characters.
    const char* bundle;      // folder name as unpacked from the package
    // Must be the name of the program file in Contents/MacOS, because macOS looks there for what
    // CFBundleExecutable names.
    const char* exe;         // CFBundleExecutable
    // Downloaded as a plain file into the temporary folder, from which PrepareBundle() copies it
    // to Contents/Resources. The spelling must be the same in all three places.
    const char* icon;        // CFBundleIconFile, also the icon's name in the brand folder
    const char* package;     // package in the "Mac/" folder of the server
    const char* comment;     // comment line in the post-installation script
    // Written without a leading dot, as the property list expects them. An empty text leaves the
    // document types out of the property list.
    const char* extensions;  // document extensions, separated by blanks
};

// A row added here is picked up by the downloads, the unpacking, the property lists and both the
// placing and the cleanup script. Only the bundle identifier has a case of its own, for Airlume.
const BundleProduct BundleProducts[] = {
    {Showrun, "Showrun.app", "Showrun", "Showrun.icns", "Showrun.zip", "# Showrun", "lx1 lx2"},
    {Consola, "Consola.app", "Consola", "Consola.icns", "Consola.zip", "# Consola", "lx3"},
    {Consola2, "Consola2.app", "Consola2", "Consola2.icns", "Consola2.zip", "# Consola2", "lx5"},
    {Brixel, "BRIXEL.app", "BRIXEL", "Brixel.icns", "BRIXEL.zip", "# Brixel", "lx4"},
    {Airlume, "AirLume.app", "AirLume", "AirLume.icns", "AirLume.zip", "# AirLume", ""},
};

// A shared media library package placed under /usr/local by the post-installation script.
struct MediaLibrary
{
    // How many link names AppendLinks() makes for each library file. NoLinks suits a file that is
    // copied straight into /usr/local/lib, where a link of the same name would point to itself.
    enum Links { FiveLinks, ThreeLinks, OneLink, NoLinks };

    // A comment line in the cleanup script, but also compared there: the removal of the engines
    // hangs on the exact text "openssl".
    const char* section;
    const char* cellar;      // empty for a library copied straight into /usr/local/lib
    // Appended behind the quoted temporary folder and left unquoted, so that the shell expands the
    // "*".
    const char* source;      // below the temporary folder
    const char* files;       // library files, separated by blanks
    Links links;
};

// A path in the second column must have the form CellarRoot, package, version, "lib", because the
// post-installation script takes package and version out of it. The fmod row has no such path: the
// loop that builds the Cellar folders passes over it, while the cleanup script still uses its file
// name.
const MediaLibrary MediaLibraries[] = {
    {"faac", "/usr/local/Cellar/faac/1.28/lib", "/ffmpeg/Cellar/faac/*", "libfaac.0.0.0.dylib",
     MediaLibrary::FiveLinks},
    {"ffmpeg", "/usr/local/Cellar/ffmpeg/2.1.3/lib", "/ffmpeg/Cellar/ffmpeg/*",
     "libavcodec.55.39.101.dylib libavdevice.55.5.100.dylib libavfilter.3.90.100.dylib "
     "libavformat.55.19.104.dylib libavresample.1.1.0.dylib libavutil.52.48.101.dylib "
     "libpostproc.52.3.100.dylib libswresample.0.17.104.dylib libswscale.2.5.101.dylib",
     MediaLibrary::FiveLinks},
    {"lame", "/usr/local/Cellar/lame/3.99.5/lib", "/ffmpeg/Cellar/lame/*", "libmp3lame.0.dylib",
     MediaLibrary::ThreeLinks},
    {"openssl", "/usr/local/Cellar/openssl/1.0.1f/lib", "/ffmpeg/Cellar/openssl/*",
     "libcrypto.1.0.0.dylib libssl.1.0.0.dylib", MediaLibrary::ThreeLinks},
    {"x264", "/usr/local/Cellar/x264/r2197.4/lib", "/ffmpeg/Cellar/x264/*", "libx264.125.dylib",
     MediaLibrary::ThreeLinks},
    {"xvid", "/usr/local/Cellar/xvid/1.3.2/lib", "/ffmpeg/Cellar/xvid/*", "libxvidcore.4.dylib",
     MediaLibrary::OneLink},
    {"fmod", "", "/fmod/libfmod.dylib", "libfmod.dylib", MediaLibrary::NoLinks},
};

// The closing slash matters: the length of this text is cut off a library's path, and what remains
// must begin with the package name.
const char* const CellarRoot = "/usr/local/Cellar/";
const char* const OpenSslEngines = "/ffmpeg/Cellar/openssl/engines/*";

// Empty parts are skipped, so an empty text gives an empty list and not a list with one empty
// word. WriteInfoPlist() relies on this for a product without extensions.
QStringList Words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool IsSelected(int product)
{
    return !SelectedName[product].isEmpty();
}

// A display name as a file name: "/" separates folders in a path, so it is written as ":",
// which the Finder shows as "/" again. Ordinary names are unchanged.
QString BundleFileName(const QString& name)
{
    // The placing script, the cleanup script, the desktop aliases and ScriptPlacedNames() must all
    // use this same conversion, or a bundle would be placed under one name and looked for under
    // another.
    QString fileName = name;
    fileName.replace(QLatin1Char('/'), QLatin1Char(':'));
    return fileName;
}

// Text for an XML element: characters XML cannot hold are dropped, &, < and > are escaped.
QString XmlText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // QString holds UTF-16, so a character above U+FFFF takes two units. Both are copied here
        // and the index moves past the second; otherwise the surrogate test below would drop them.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result += c;
            result += text.at(++i);
            continue;
        }
        // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
        // allows. A surrogate that gets this far has no partner and cannot be encoded as UTF-8.
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || c.isSurrogate() || u == 0xFFFE
            || u == 0xFFFF)
            continue;
        // Quotation marks need no escaping, because the result is used as element content and not
        // inside an attribute.
        if (c == QLatin1Char('&'))
            result += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            result += QLatin1String("&gt;");
        else
            result += c;
    }
    return result;
}

// Contents of an AppleScript string literal that stands in an unquoted here-document: first
// escaped for AppleScript (backslash, double quote, line breaks), then for the here-document,
// which would expand $, ` and \.
QString AppleScriptInHereDoc(const QString& text)
{
    // Line breaks become \n and \r, which keeps the text on one line, so that no part of a name
    // can stand alone as the line that ends the here-document.
    QString script;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            script += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            script += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            script += QLatin1String("\\r");
        else
            script += c;
    }
    // This pass has to come second, since it must also double the backslashes added above. The
    // name A"B becomes A\"B in the first pass and A\\"B here; the shell turns that back into A\"B,
    // which AppleScript reads as A"B.
    QString result;
    for (const QChar c : script) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            result += QLatin1Char('\\');
        result += c;
    }
    return result;
}

// The links of one library file: "sudo ln -sf <cellar>/<file> <link>" for each link name.
void AppendLinks(QStringList& lines, const QString& cellar, const QString& file, MediaLibrary::Links links)
{
    // For "libavcodec.55.39.101.dylib" the stem is "libavcodec" and the major version "55". Five
    // links then cover the full name, "libavcodec.55.dylib" and "libavcodec.dylib" in
    // /usr/local/lib, and the two shorter names in the Cellar folder as well.
    const QString stem = file.section(QLatin1Char('.'), 0, 0);
    const QString major = file.section(QLatin1Char('.'), 1, 1);
    const QString lib = QStringLiteral("/usr/local/lib/");
    const QString dylib = QStringLiteral(".dylib");
    QStringList names;
    switch (links) {
    case MediaLibrary::FiveLinks:
        names << lib + file << CUnixSetupManager::JoinPath(cellar, stem + QLatin1Char('.') + major + dylib)
              << lib + stem + QLatin1Char('.') + major + dylib << CUnixSetupManager::JoinPath(cellar, stem + dylib)
              << lib + stem + dylib;
        break;
    // Leaves out the names with the major version. For "libx264.125.dylib" that name is the file's
    // own, and the link in the Cellar folder would replace the library by a link to itself.
    case MediaLibrary::ThreeLinks:
        names << lib + file << CUnixSetupManager::JoinPath(cellar, stem + dylib) << lib + stem + dylib;
        break;
    case MediaLibrary::OneLink:
        names << lib + file;
        break;
    case MediaLibrary::NoLinks:
        break;
    }
    // Each link points directly at the real file in the Cellar folder and not at another link, so
    // their order does not matter. With -f a link left from an earlier installation is replaced.
    for (const QString& name : names)
        lines << QStringLiteral("sudo ln -sf ") + CUnixSetupManager::JoinPath(cellar, file) + QLatin1Char(' ') + name;
}

} // namespace

CMacSetupManager::CMacSetupManager()
{
    // Kept unquoted; code that puts it into a shell command has to pass it through ShellQuoted()
    // first.
    m_installDir = QStringLiteral("/Applications/") + OemName;
}

QString CMacSetupManager::BundleIdentifier(int product)
{
    // Airlume keeps a fixed last part whatever its display name is. For the others, blanks go and
    // the rest is lowered: with OemId "acme", the name "Stage One" gives "acme.stageone". Other
    // characters stay as they are, so the caller still has to escape the result for XML.
    QString name = product == Airlume ? QStringLiteral("airlume") : SelectedName[product];
    name.remove(QLatin1Char(' '));
    return OemId + QLatin1Char('.') + name.toLower();
}

bool CMacSetupManager::InstallsOption(int option) const
{
    return option != Midi;
}

bool CMacSetupManager::UnpacksIntoTempDir(const QString& packageName)
{
    // Built once, at the first call. It names the packages whose contents the later steps fetch
    // from the temporary folder; a package used by the scripts but absent here would not be found
    // there.
    static const QStringList names = [] {
        QStringList list;
        for (const BundleProduct& p : BundleProducts)
            list << QString::fromLatin1(p.package);
        list << QStringLiteral("Volumo.zip") << QStringLiteral("Unitool.zip") << QStringLiteral("ffmpeg.zip")
             << QStringLiteral("fmod.zip") << QStringLiteral("Setup.zip") << QStringLiteral("Drivers.zip");
        return list;
    }();
    // Compares the bare file name, with upper and lower case distinguished, so a full address
    // never matches.
    return names.contains(packageName);
}

void CMacSetupManager::Install()
{
    // Without an accepted password nothing is changed and nothing is downloaded.
    if (!PasswordAccepted())
        return;
    // The installation folder is created with the other changes, once every package is there.
    CSetupManager::Install();
    StartDownloads();
}

CSetupManager::StartCommand CMacSetupManager::StartCommandOf(int product) const
{
    for (const BundleProduct& p : BundleProducts) {
        if (p.product == product)
            return {QStringLiteral("open"), {JoinPath(m_installDir, QLatin1String(p.bundle))}};
    }
    // Products outside the table, such as Volumo and Unitool, have no start command here.
    return {};
}

QStringList CMacSetupManager::PackageUrls() const
{
    QStringList packages = CSetupManager::PackageUrls();
    const QString mac = BaseUrl + QStringLiteral("Mac/");
    // The media libraries, Tools.zip, Misc.zip and Setup.zip do not depend on which applications
    // are chosen: one selected application is enough to need them all.
    if (AppsSelected) {
        packages << mac + QStringLiteral("ffmpeg.zip") << mac + QStringLiteral("fmod.zip")
                 << mac + QStringLiteral("Tools.zip") << mac + QStringLiteral("Misc.zip");
        // Two downloads for each selected product: with OemId "acme", Consola adds
        // "Mac/Consola.zip" and "OEM/acme/Consola.icns". The icon comes from the brand's folder,
        // so one package serves different brands.
        for (const BundleProduct& p : BundleProducts) {
            if (!IsSelected(p.product))
                continue;
            packages << mac + QLatin1String(p.package)
                     << BaseUrl + QStringLiteral("OEM/%1/").arg(OemId) + QLatin1String(p.icon);
        }
        if (IsSelected(Volumo))
            packages << mac + QStringLiteral("Volumo.zip");
        if (IsSelected(Unitool))
            packages << mac + QStringLiteral("Unitool.zip");
        packages << mac + QStringLiteral("Setup.zip");
    }
    // Stands outside the block for the applications, because the drivers can be installed alone.
    if (OptionSelected[Drivers])
        packages << mac + QStringLiteral("Drivers.zip");
    return packages;
}

void CMacSetupManager::Uninstall()
{
    // A refused password or an uninstallation that is not possible ends here, without the report
    // below.
    if (!PasswordAccepted() || !UninstallPossible())
        return;
    // Must run before the report, which takes an empty m_failure as success and otherwise shows
    // its text.
    CSetupManager::Uninstall();
    // Only a record tells what the removal keeps: without one, the note is left out.
    Report(m_failure.isEmpty() ? GetString(TextSuccessful) + (m_placedFiles.HasRecord() ? KeptFilesNote() : QString())
                               : GetString(TextFailed) + QStringLiteral("\n\n") + m_failure);
}

QStringList CMacSetupManager::ScriptPlacedNames() const
{
    // Names in the installation folder that postinstall.sh creates by moving. They must match the
    // targets of the mv commands in WritePostInstallScript() exactly, including the converted
    // product names.
    QStringList names = CUnixSetupManager::ScriptPlacedNames();
    if (!AppsSelected)
        return names;
    for (const BundleProduct& p : BundleProducts) {
        if (IsSelected(p.product))
            names << BundleFileName(SelectedName[p.product]) + QStringLiteral(".app");
    }
    if (IsSelected(Volumo))
        names << QStringLiteral("Volumo.app");
    if (IsSelected(Unitool))
        names << QStringLiteral("Unitool.app");
    names << OemSetupName + QStringLiteral(".app") << QStringLiteral("Firmwares.ini");
    return names;
}

QList<CUnixSetupManager::RootTarget> CMacSetupManager::RootWriteTargets() const
{
    // The second field is true for the names that installdrivers.sh creates as links and false for
    // the files that are copied. The names must agree with those in WriteDriverScript().
    QList<RootTarget> targets = CUnixSetupManager::RootWriteTargets();
    const QString lib = QStringLiteral("/usr/local/lib/");
    if (AppsSelected)
        targets << RootTarget{lib + QStringLiteral("libfmod.dylib"), false, false};
    if (OptionSelected[Drivers]) {
        for (const char* library : {"libftd2xx.1.2.2.dylib", "libusb-0.1.4.dylib", "libusb-1.0.0.dylib"})
            targets << RootTarget{lib + QLatin1String(library), false, false};
        for (const char* link : {"libftd2xx.dylib", "libusb.dylib", "libusb-1.0.dylib"})
            targets << RootTarget{lib + QLatin1String(link), true, false};
    }
    return targets;
}

bool CMacSetupManager::UnpacksIntoTemp(const QString& packageName) const
{
    return UnpacksIntoTempDir(packageName);
}

// The "/." copies what is inside the source folder, hidden files included, into the target,
// instead of putting the source folder itself there.
QString CMacSetupManager::PlaceTreeCommand(const QString& from, const QString& to) const
{
    // BSD cp -f takes an existing file's name away before it writes a new one: what was kept
    // aside under a second name of that file stays as it was.
    return QStringLiteral("sudo cp -Rf %1/. %2").arg(ShellQuoted(from), ShellQuoted(to));
}

void CMacSetupManager::Finish(bool success)
{
    // After a failed run the bundles are left alone and no script is started; only the base
    // class's Finish() below is still called.
    if (success) {
        emit message(GetString(TextFinalize));
        if (AppsSelected) {
            for (const BundleProduct& p : BundleProducts) {
                if (!IsSelected(p.product))
                    continue;
                // Info.plist is a single file in the temporary folder that each product
                // overwrites. It must be copied into the bundle before the next turn of the loop,
                // or a bundle would get another product's list.
                WriteInfoPlist(p.product);
                PrepareBundle(QString::fromLatin1(p.bundle), BundlePlist | BundleConfig | BundleIcon,
                              QString::fromLatin1(p.icon));
            }
            if (IsSelected(Volumo))
                PrepareBundle(QStringLiteral("Volumo.app"), BundleConfig, QString());
            // Comes after all bundles are complete, because the script moves them out of the
            // temporary folder, where PrepareBundle() looks for them.
            PostInstall();
        }
        if (OptionSelected[Drivers])
            InstallDrivers();
    }
    CSetupManager::Finish(success);
}

void CMacSetupManager::PrepareBundle(const QString& bundle, BundleFiles files, const QString& icon)
{
    // Adds the chosen files to a bundle that is still in the temporary folder under its unpacked
    // name. The icon argument counts only with BundleIcon, which is why Volumo can pass an empty
    // one.
    const QString bundleDir = JoinPath(m_tempDir, bundle);
    if (files & BundlePlist)
        CopyFile(JoinPath(m_tempDir, QStringLiteral("Info.plist")), bundleDir + QStringLiteral("/Contents"));
    if (files & BundleConfig)
        CopyFile(JoinPath(m_tempDir, OemConfigFile), bundleDir + QStringLiteral("/Contents/MacOS"));
    if (files & BundleIcon)
        CopyFile(JoinPath(m_tempDir, icon), bundleDir + QStringLiteral("/Contents/Resources"));
}

void CMacSetupManager::RemoveProducts()
{
    RunCleanupScript([this](const QString& path) { return WriteCleanupScript(path); });
    // The aliases are removed one by one, because the cleanup script does not cover the desktop.
    // They are looked for under the product name without ".app". Passing both values to one arg()
    // call keeps a "%1" inside a product name from being taken for a placeholder.
    for (const BundleProduct& p : BundleProducts) {
        if (IsSelected(p.product))
            // The user's own name: the elevated shell's $USER is root's.
            RunCommand(QStringLiteral("sudo rm ")
                       + ShellQuoted(QStringLiteral("/Users/%1/Desktop/%2")
                                         .arg(qEnvironmentVariable("USER"), BundleFileName(SelectedName[p.product]))));
    }
}

void CMacSetupManager::PostInstall()
{
    // What the script moves into place then belongs to root.
    RunGeneratedScript(QStringLiteral("postinstall.sh"), [this](const QString& path) { return WritePostInstallScript(path); },
                       true);
}

void CMacSetupManager::InstallDrivers()
{
    RunGeneratedScript(QStringLiteral("installdrivers.sh"),
                       [this](const QString& path) { return WriteDriverScript(path); });
}

bool CMacSetupManager::WriteInfoPlist(int product)
{
    const BundleProduct* entry = nullptr;
    for (const BundleProduct& p : BundleProducts) {
        if (p.product == product)
            entry = &p;
    }
    // A product without a row in the table gets no property list, and an Info.plist already in the
    // temporary folder stays as it was.
    if (!entry)
        return false;

    const QString icon = QString::fromLatin1(entry->icon);
    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
          << QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">")
          << QStringLiteral("<plist version=\"1.0\">") << QStringLiteral("<dict>")
          << QStringLiteral("    <key>CFBundleName</key>")
          << QStringLiteral("    <string>") + XmlText(SelectedName[product]) + QStringLiteral("</string>")
          << QStringLiteral("    <key>CFBundlePackageType</key>") << QStringLiteral("    <string>APPL</string>")
          << QStringLiteral("    <key>CFBundleExecutable</key>")
          << QStringLiteral("    <string>") + QLatin1String(entry->exe) + QStringLiteral("</string>")
          << QStringLiteral("    <key>CFBundleIdentifier</key>")
          << QStringLiteral("    <string>") + XmlText(BundleIdentifier(product)) + QStringLiteral("</string>")
          << QStringLiteral("    <key>CFBundleIconFile</key>")
          << QStringLiteral("    <string>") + icon + QStringLiteral("</string>");

    const QStringList extensions = Words(entry->extensions);
    // Showrun's "lx1 lx2" gives one document type with two extension entries. Airlume has none, so
    // the whole key is left out.
    if (!extensions.isEmpty()) {
        lines << QStringLiteral("    <key>CFBundleDocumentTypes</key>") << QStringLiteral("    <array>")
              << QStringLiteral("        <dict>") << QStringLiteral("            <key>CFBundleTypeName</key>")
              << QStringLiteral("            <string>show</string>")
              << QStringLiteral("            <key>CFBundleTypeIconFile</key>")
              << QStringLiteral("            <string>") + icon + QStringLiteral("</string>")
              << QStringLiteral("            <key>CFBundleTypeRole</key>")
              << QStringLiteral("            <string>Editor</string>")
              << QStringLiteral("            <key>CFBundleTypeExtensions</key>")
              << QStringLiteral("            <array>");
        for (const QString& extension : extensions)
            lines << QStringLiteral("                <string>") + extension + QStringLiteral("</string>");
        lines << QStringLiteral("            </array>") << QStringLiteral("        </dict>")
              << QStringLiteral("    </array>");
    }
    lines << QStringLiteral("</dict>") << QStringLiteral("</plist>");
    return WriteTextFile(JoinPath(m_tempDir, QStringLiteral("Info.plist")), lines.join(QLatin1Char('\n')));
}

bool CMacSetupManager::WritePostInstallScript(const QString& path)
{
    // Both are quoted already, so what is appended later stands outside the quotes; the shell
    // joins the parts into one word and still expands a "*" in the bare part.
    const QString dir = ShellQuoted(m_installDir);
    const QString tmp = ShellQuoted(m_tempDir);

    QStringList lines;
    // The folders are made step by step with cd. A mkdir fails when its folder exists, but nothing
    // in the script stops at an error, so the next cd still enters it.
    lines << QStringLiteral("#!/bin/sh") << QString() << QStringLiteral("# Dependencies")
          << QStringLiteral("cd /usr") << QStringLiteral("sudo mkdir local") << QStringLiteral("cd local")
          << QStringLiteral("sudo mkdir lib") << QStringLiteral("sudo mkdir Cellar") << QString();

    for (const MediaLibrary& library : MediaLibraries) {
        const QString cellar = QString::fromLatin1(library.cellar);
        if (cellar.isEmpty())
            continue;
        // "/usr/local/Cellar/ffmpeg/2.1.3/lib" loses its first 18 characters and leaves
        // "ffmpeg/2.1.3/lib", from which package "ffmpeg" and version "2.1.3" are taken.
        const QString folders = cellar.mid(int(qstrlen(CellarRoot)));
        const QString package = folders.section(QLatin1Char('/'), 0, 0);
        const QString version = folders.section(QLatin1Char('/'), 1, 1);
        const bool openSsl = package == QLatin1String("openssl");

        lines << QStringLiteral("# ") + QLatin1String(library.section) << QStringLiteral("cd /usr/local/Cellar")
              << QStringLiteral("sudo mkdir ") + package << QStringLiteral("cd ") + package
              << QStringLiteral("sudo mkdir ") + version << QStringLiteral("cd ") + version
              << QStringLiteral("sudo mkdir lib");
        if (openSsl)
            lines << QStringLiteral("cd lib") << QStringLiteral("sudo mkdir engines");
        lines << QString();
        lines << QStringLiteral("sudo cp ") + tmp + QLatin1String(library.source) + QLatin1Char(' ') + cellar;
        // The cp above has no -R and so passes over the engines folder that its "*" matches. The
        // engines need this copy of their own, into the subfolder made before.
        if (openSsl)
            lines << QStringLiteral("sudo cp ") + tmp + QLatin1String(OpenSslEngines) + QLatin1Char(' ') + cellar
                         + QStringLiteral("/engines");
        lines << QString();
        for (const QString& file : Words(library.files)) {
            AppendLinks(lines, cellar, file, library.links);
            lines << QString();
        }
    }

    // The rm must stand before the cp, as its pattern would also match the new file.
    lines << QStringLiteral("# fmod") << QStringLiteral("sudo rm /usr/local/lib/libfmod.*")
          << QStringLiteral("sudo cp ") + tmp + QStringLiteral("/fmod/libfmod.dylib /usr/local/lib") << QString();

    lines << QStringLiteral("# Applications") << QString();
    for (const BundleProduct& p : BundleProducts) {
        if (!IsSelected(p.product))
            continue;
        // The move also renames the bundle from its unpacked name to the display name. If a folder
        // of that name were still there, mv would put the bundle inside it instead of replacing
        // it, so the cleanup script has to run first.
        lines << QLatin1String(p.comment)
              << QStringLiteral("sudo mv ") + JoinPath(tmp, QLatin1String(p.bundle)) + QLatin1Char(' ')
                     + JoinPath(dir, ShellQuoted(BundleFileName(SelectedName[p.product]) + QStringLiteral(".app")))
              << QString();
    }
    if (IsSelected(Volumo))
        lines << QStringLiteral("# Volumo")
              << QStringLiteral("sudo mv ") + tmp + QStringLiteral("/Volumo.app ") + dir + QStringLiteral("/Volumo.app")
              << QString();
    if (IsSelected(Unitool))
        lines << QStringLiteral("# Unitool")
              << QStringLiteral("sudo mv ") + tmp + QStringLiteral("/Unitool.app ") + dir + QStringLiteral("/Unitool.app")
              << QString();

    // Placed with any selection of applications, and listed in ScriptPlacedNames() under the same
    // condition-free names.
    lines << QStringLiteral("# Setup")
          << QStringLiteral("sudo mv ") + tmp + QStringLiteral("/Setup.app ")
                 + JoinPath(dir, ShellQuoted(OemSetupName + QStringLiteral(".app")))
          << QString()
          << QStringLiteral("sudo mv ") + tmp + QStringLiteral("/Firmwares.ini ") + dir
                 + QStringLiteral("/Firmwares.ini")
          << QString();

    // Has to follow the moves, since find only reaches what is already in the folder. For an entry
    // that is not root's, -prune holds and the chmod after -o is not run.
    lines << QStringLiteral("# Permissions")
          // Root's files may be changed by nobody else. Folders of other users are not entered;
          // no folder of the installation is opened to other users again.
          << QStringLiteral("sudo find ") + dir + QStringLiteral(" ! -user 0 -prune -o -exec chmod go-w {} +")
          << QStringLiteral("sudo chgrp -R staff ") + dir << QString();

    // Needs the bundles in their final place, because the Finder makes an alias only to a file
    // that exists. Volumo and Unitool get none.
    lines << QStringLiteral("# Shortcuts");
    for (const BundleProduct& p : BundleProducts) {
        if (!IsSelected(p.product))
            continue;
        // Starts from the unquoted folder: the path stands in an AppleScript string, where shell
        // quotes would become part of the name.
        const QString target = JoinPath(m_installDir, BundleFileName(SelectedName[p.product]) + QStringLiteral(".app"));
        lines << QLatin1String(p.comment) << QStringLiteral("osascript <<END_SCRIPT")
              << QStringLiteral("tell application \"Finder\"")
              << QStringLiteral("make new alias to file (posix file \"") + AppleScriptInHereDoc(target)
                     + QStringLiteral("\") at desktop")
              << QStringLiteral("end tell") << QStringLiteral("END_SCRIPT") << QString();
    }
    // The script ends with success whatever its single commands returned, so a mkdir on an
    // existing folder does not count as a failed run.
    lines << QStringLiteral("exit 0");
    return WriteTextFile(path, lines.join(QLatin1Char('\n')));
}

// Kept apart from the writing because AddChangedAreas() reads the same text. A removal outside the
// installation folder must stay in the form "sudo rm", optionally "-r", and one unquoted absolute
// path, or it is not recognised there.
QString CMacSetupManager::CleanupScriptText() const
{
    const QString removeTree = QStringLiteral("sudo rm -r");

    // Only what the installation placed goes; whatever else matches stays.
    QStringList lines;
    lines << QStringLiteral("#!/bin/sh") << QString();
    if (AppsSelected) {
        for (const char* pattern : {"*.aeb", "*.ini", "*.txt", "*.eff", "*.cfg", "*.dylib"})
            lines << RemovalLines(QStringLiteral("sudo rm"), QLatin1String(pattern));
        lines << QString();
        lines << RemovalLines(removeTree, QStringLiteral("System")) << RemovalLines(removeTree, QStringLiteral("Tools"));
        for (const BundleProduct& p : BundleProducts) {
            if (IsSelected(p.product))
                lines << RemovalLines(removeTree, BundleFileName(SelectedName[p.product]) + QStringLiteral(".app"), true);
        }
        if (IsSelected(Volumo))
            lines << RemovalLines(removeTree, QStringLiteral("Volumo.app"));
        if (IsSelected(Unitool))
            lines << RemovalLines(removeTree, QStringLiteral("Unitool.app"));
        lines << RemovalLines(removeTree, OemSetupName + QStringLiteral(".app"), true) << QString();

        for (const MediaLibrary& library : MediaLibraries) {
            const QString cellar = QString::fromLatin1(library.cellar);
            lines << QStringLiteral("# ") + QLatin1String(library.section);
            if (QLatin1String(library.section) == QLatin1String("openssl"))
                lines << QStringLiteral("sudo rm ") + cellar + QStringLiteral("/engines/*");
            for (const QString& file : Words(library.files)) {
                // The part before the first dot is enough: "libavcodec.*" matches the library and
                // all the links AppendLinks() made for it, in /usr/local/lib and in the Cellar
                // folder.
                const QString stem = file.section(QLatin1Char('.'), 0, 0);
                lines << QStringLiteral("sudo rm /usr/local/lib/") + stem + QStringLiteral(".*");
                if (!cellar.isEmpty())
                    lines << QStringLiteral("sudo rm ") + JoinPath(cellar, stem + QStringLiteral(".*"));
            }
            lines << QString();
        }
    }
    if (OptionSelected[Manuals])
        lines << RemovalLines(removeTree, QStringLiteral("Manuals")) << QString();
    // The libusb names are written out because "libusb.*" would miss those that continue with a
    // hyphen, such as "libusb-1.0.0.dylib".
    if (OptionSelected[Drivers])
        lines << QStringLiteral("# FTDI drivers") << QStringLiteral("sudo rm /usr/local/lib/libftd2xx.*") << QString()
              << QStringLiteral("# Lib USB drivers") << QStringLiteral("sudo rm /usr/local/lib/libusb-0.1.4.dylib")
              << QStringLiteral("sudo rm /usr/local/lib/libusb.dylib")
              << QStringLiteral("sudo rm /usr/local/lib/libusb-1.0.0.dylib")
              << QStringLiteral("sudo rm /usr/local/lib/libusb-1.0.dylib") << QString();
    lines << QStringLiteral("exit 0");
    return lines.join(QLatin1Char('\n'));
}

bool CMacSetupManager::WriteCleanupScript(const QString& path)
{
    return WriteTextFile(path, CleanupScriptText());
}

QString CMacSetupManager::NotWritablePrint() const
{
    // The end of a find command that prints the paths the current user cannot write. The second
    // "sh" fills $0; without it the first path of each batch would land there and the loop would
    // skip it.
    return QStringLiteral("-exec sh -c 'for p do [ -w \"$p\" ] || echo \"$p\"; done' sh {} +");
}

void CMacSetupManager::AddChangedAreas(CSetAside& aside) const
{
    CUnixSetupManager::AddChangedAreas(aside);
    // The libraries and their links outside the installation folder: what the cleanup script
    // removes there is what the scripts then place again.
    const QString rm = QStringLiteral("sudo rm ");
    // Reads the folders and names back from the removal commands; comments, blank lines and the
    // other commands fall through the first test.
    for (QString line : CleanupScriptText().split(QLatin1Char('\n'))) {
        if (!line.startsWith(rm))
            continue;
        line = line.mid(rm.size());
        if (line.startsWith(QLatin1String("-r ")))
            line = line.mid(3);
        if (!line.startsWith(QLatin1Char('/')))
            continue;  // the installation folder's (quoted) entries are kept with the folder
        // "/usr/local/lib/libavcodec.*" is split into the folder "/usr/local/lib" and the name
        // "libavcodec.*", so a name handed over here may be a pattern.
        const int slash = line.lastIndexOf(QLatin1Char('/'));
        aside.AddNames(line.left(slash), {line.mid(slash + 1)});
    }
    // The Finder aliases that RemoveProducts() takes off the desktop.
    const QString user = QString::fromLocal8Bit(qgetenv("USER"));
    // An empty user name would give the path "/Users//Desktop", and one with a slash would lead
    // into a different folder.
    if (!AppsSelected || user.isEmpty() || user.contains(QLatin1Char('/')))
        return;
    QStringList aliases;
    for (const BundleProduct& p : BundleProducts) {
        if (IsSelected(p.product))
            aliases << BundleFileName(SelectedName[p.product]);
    }
    aside.AddNames(QStringLiteral("/Users/%1/Desktop").arg(user), aliases);
}

bool CMacSetupManager::WriteDriverScript(const QString& path)
{
    const QString tmp = ShellQuoted(m_tempDir);

    // The links go into /usr/local/lib beside their libraries, where the removal script and
    // the loader look for them.
    QStringList lines;
    // Makes /usr/local/lib again although postinstall.sh does so too, because that script does not
    // run when only the drivers are selected.
    lines << QStringLiteral("#!/bin/sh") << QString() << QStringLiteral("# Dependencies")
          << QStringLiteral("cd /usr") << QStringLiteral("sudo mkdir local") << QStringLiteral("cd local")
          << QStringLiteral("sudo mkdir lib") << QString() << QStringLiteral("# FTDI drivers")
          << QStringLiteral("sudo cp ") + tmp + QStringLiteral("/libftd2xx.1.2.2.dylib /usr/local/lib")
          << QStringLiteral("sudo ln -sf /usr/local/lib/libftd2xx.1.2.2.dylib /usr/local/lib/libftd2xx.dylib")
          << QString() << QStringLiteral("# Lib USB drivers")
          << QStringLiteral("sudo cp ") + tmp + QStringLiteral("/libusb-0.1.4.dylib /usr/local/lib")
          << QStringLiteral("sudo ln -sf /usr/local/lib/libusb-0.1.4.dylib /usr/local/lib/libusb.dylib")
          << QStringLiteral("sudo cp ") + tmp + QStringLiteral("/libusb-1.0.0.dylib /usr/local/lib")
          << QStringLiteral("sudo ln -sf /usr/local/lib/libusb-1.0.0.dylib /usr/local/lib/libusb-1.0.dylib")
          << QString() << QStringLiteral("exit 0");
    return WriteTextFile(path, lines.join(QLatin1Char('\n')));
}
