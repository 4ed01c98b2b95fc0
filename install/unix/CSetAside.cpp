/*
 * Produces the text of the shell scripts that keep folders or named entries aside, put them back
 * or drop what was kept, and the journal text from which a later process can build the same
 * scripts. Nothing here runs a script or changes a file. AddFolder and AddNames fill the list of
 * areas and look at the disk at that moment, so they belong before the first change. The scripts
 * then get a few lines for each area, chosen by whether it lists names and whether its folder was
 * there. FromJournal rebuilds the areas from the text alone, because the disk may have changed
 * since.
 */
#include "install/unix/CSetAside.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "install/unix/UnixQuoting.h"

using UnixQuoting::ShellQuoted;

namespace {

// Shell functions the scripts share. The scripts run as root, and use only what POSIX gives
// cp, ln, find, ls and sed, so that the same text serves GNU and BSD systems.
const char* const LinkTreeFunctions =
    "# linktree FROM TO [LEAVE]: makes TO (unless it is there) and in it a tree of folders like\n"
    "# FROM's, owner, group and mode too, whose files and links are hard links to those of FROM:\n"
    "# no file is copied. The entry LEAVE of FROM is left out. FROM and TO are absolute.\n"
    "linktree() (\n"
    "    { [ -d \"$2\" ] || mkdir \"$2\"; } && cd \"$1\" || exit 1\n"
    "    find . -path \"./$3\" -prune -o -type d ! -name . -exec sh -c 'cd \"$0\" && mkdir \"$@\"' \"$2\" {} + || exit 1\n"
    "    find . -path \"./$3\" -prune -o -type d -exec sh -c '\n"
    "        to=$0\n"
    "        for d do\n"
    "            set --\n"
    "            for f in \"$d\"/* \"$d\"/.[!.]* \"$d\"/..?*; do\n"
    "                if [ -L \"$f\" ] || { [ -e \"$f\" ] && [ ! -d \"$f\" ]; }; then set -- \"$@\" \"$f\"; fi\n"
    "            done\n"
    "            [ $# -eq 0 ] || ln -P \"$@\" \"$to/$d\" || exit 1\n"
    "        done' \"$2\" {} + || exit 1\n"
    "    sameattributes \"$1\" \"$2\" \"$3\"\n"
    ")\n"
    "# sameattributes FROM TO [LEAVE]: gives each folder of TO the owner, group and mode of the same\n"
    "# folder of FROM (but LEAVE): those of FROM itself to all, then those of each one that differs\n"
    "sameattributes() (\n"
    "    set -f\n"
    "    set -- \"$1\" \"$2\" \"$3\" $(ls -ldn \"$1\")\n"
    "    from=$1; to=$2; leave=$3; owner=$6; group=$7\n"
    "    mode=$(printf '%s\\n' \"$4\" | sed \"$MODE_OF_LS\")\n"
    "    cd \"$from\" || exit 1\n"
    "    find . -path \"./$leave\" -prune -o -type d -exec sh -c 'cd \"$0\" && a=$1 && shift && chown \"$a\" \"$@\"' \\\n"
    "        \"$to\" \"$owner:$group\" {} + || exit 1\n"
    "    find . -path \"./$leave\" -prune -o -type d -exec sh -c 'cd \"$0\" && a=$1 && shift && chmod \"$a\" \"$@\"' \\\n"
    "        \"$to\" \"$mode\" {} + || exit 1\n"
    "    find . -path \"./$leave\" -prune -o -type d \\( ! -user \"$owner\" -o ! -group \"$group\" -o ! -perm \"$mode\" \\) -exec sh -c '\n"
    "        for d do\n"
    "            set -f; set -- \"$d\" $(ls -ldn \"$d\")\n"
    "            chown \"$4:$5\" \"$0/$1\" && chmod \"$(printf \"%s\\n\" \"$2\" | sed \"$MODE_OF_LS\")\" \"$0/$1\" || exit 1\n"
    "        done' \"$to\" {} +\n"
    ")\n"
    "# The sed script that turns an \"ls -l\" mode (\"drwxr-s---\") into one chmod takes (\"u=rwx,g=xs,o=\")\n"
    "MODE_OF_LS='s/^.\\(...\\)\\(...\\)\\(...\\).*/u=\\1,g=\\2,o=\\3/; s/-//g; s/s/xs/g; s/S/s/g; s/t/xt/g; s/T/t/g'\n"
    "export MODE_OF_LS\n";

// Entries are kept flat under their last name part: /opt/x/lib goes to ASIDE/lib. A pattern that
// matches nothing reaches the loop as literal text and is skipped by the -e and -L tests; -L also
// catches links whose target is missing. keep runs in the script's own shell, so its "exit 1" ends
// the whole script, while linktree runs in a subshell and needs the "|| exit 1" after it.
const char* const KeepFunction = "# keep ASIDE LINKFILES PATH...: keeps each path that is there (but ASIDE) in ASIDE;\n"
                                 "# folders are hard-linked, files too when LINKFILES is 1, else copied\n"
                                 "keep() {\n"
                                 "    aside=$1; linkfiles=$2; shift 2\n"
                                 "    for p in \"$@\"; do\n"
                                 "        [ -e \"$p\" ] || [ -L \"$p\" ] || continue\n"
                                 "        [ \"${p##*/}\" != \"${aside##*/}\" ] || continue\n"
                                 "        if [ -d \"$p\" ] && [ ! -L \"$p\" ]; then\n"
                                 "            linktree \"$p\" \"$aside/${p##*/}\" || exit 1\n"
                                 "        elif [ \"$linkfiles\" = 1 ]; then\n"
                                 "            ln -P \"$p\" \"$aside\"/ || exit 1\n"
                                 "        else\n"
                                 "            cp -RPp \"$p\" \"$aside\"/ || exit 1\n"
                                 "        fi\n"
                                 "    done\n"
                                 "}\n";

// unmade compares only lengths, so TOP must be FOLDER or a folder above it. For /opt/a/b and
// /opt/a it tries /opt/a/b, then /opt/a, and stops at /opt, which is shorter; a missing folder is
// passed over, one that is not empty ends the walk. back links instead of moving, so ASIDE stays
// complete for another run. Its error output is dropped because the closing find decides: a file
// counts as back only when both names lead to the same file (-ef), which also holds for kept
// copies.
const char* const RestoreFunctions =
    "# gone PATH...: takes away what the run put there\n"
    "gone() {\n"
    "    for p in \"$@\"; do\n"
    "        if [ -e \"$p\" ] || [ -L \"$p\" ]; then rm -rf \"$p\"; fi\n"
    "    done\n"
    "}\n"
    "# unmade FOLDER TOP: removes FOLDER, then each folder above it up to TOP, while they are empty\n"
    "unmade() {\n"
    "    d=$1\n"
    "    while [ \"${#d}\" -ge \"${#2}\" ]; do\n"
    "        if [ -d \"$d\" ]; then rmdir \"$d\" 2>/dev/null || return 0; fi\n"
    "        d=${d%/*}\n"
    "    done\n"
    "}\n"
    "# back FOLDER ASIDE [whole]: links what ASIDE keeps back into FOLDER, replacing what holds its\n"
    "# names there (whole: FOLDER holds nothing else, and takes the owner and mode kept too); names\n"
    "# every path that is not back\n"
    "back() {\n"
    "    [ -d \"$2\" ] || return 0\n"
    "    if [ \"$3\" = whole ]; then\n"
    "        linktree \"$2\" \"$1\" 2>/dev/null\n"
    "    else\n"
    "        for kept in \"$2\"/* \"$2\"/.[!.]* \"$2\"/..?*; do\n"
    "            [ -e \"$kept\" ] || [ -L \"$kept\" ] || continue\n"
    "            target=$1/${kept##*/}\n"
    "            if [ -e \"$target\" ] || [ -L \"$target\" ]; then rm -rf \"$target\"; fi\n"
    "            if [ -d \"$kept\" ] && [ ! -L \"$kept\" ]; then\n"
    "                linktree \"$kept\" \"$target\"\n"
    "            else\n"
    "                ln -P \"$kept\" \"$target\"\n"
    "            fi\n"
    "        done 2>/dev/null\n"
    "    fi\n"
    "    find \"$2\" -mindepth 1 | while IFS= read -r kept; do\n"
    "        target=\"$1${kept#\"$2\"}\"\n"
    "        if [ -L \"$kept\" ]; then\n"
    "            [ -L \"$target\" ] || echo \"$target\"\n"
    "        elif [ -d \"$kept\" ]; then\n"
    "            [ -d \"$target\" ] || echo \"$target\"\n"
    "        else\n"
    "            [ \"$target\" -ef \"$kept\" ] || echo \"$target\"\n"
    "        fi\n"
    "    done\n"
    "}\n";

// Leaves no space, line break or "=" in a value, which the journal uses as separators: "/opt/My
// App" becomes "%2Fopt%2FMy%20App". The result is plain ASCII, so Latin-1 loses nothing.
QString Encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString Decoded(const QString& value)
{
    return QUrl::fromPercentEncoding(value.toLatin1());
}

// Used both to write and to read the journal. A changed word would make a journal already on disk
// unreadable.
const char* StepName(CSetAside::Step step)
{
    switch (step) {
    case CSetAside::Step::SettingAside: return "setting-aside";
    case CSetAside::Step::Changing: return "changing";
    case CSetAside::Step::Complete: return "complete";
    }
    return "";
}

}  // namespace

CSetAside::CSetAside(const QString& asideName) : m_asideName(asideName) {}

void CSetAside::AddFolder(const QString& folder, bool hardLinkFiles)
{
    Area area;
    area.folder = folder;
    area.hardLinkFiles = hardLinkFiles;
    // Must see the disk before the run makes the folder; otherwise a restore would take the new
    // folder for an old one.
    NoteExisting(area);
    m_areas << area;
}

// Names for a folder that already has a named area join that area. Two areas of one folder would
// share one aside folder, and the second would delete what the first had kept. An area without
// names is not extended, since its empty list means the whole folder.
void CSetAside::AddNames(const QString& folder, const QStringList& names)
{
    for (Area& area : m_areas) {
        if (area.folder == folder && !area.names.isEmpty()) {
            for (const QString& name : names) {
                if (!area.names.contains(name))
                    area.names << name;
            }
            return;
        }
    }
    // hardLinkFiles stays false, so keep copies single files: a hard link would change together
    // with a file that is written in place.
    Area area;
    area.folder = folder;
    area.names = names;
    NoteExisting(area);
    m_areas << area;
}

void CSetAside::NoteExisting(Area& area)
{
    area.existed = QFileInfo(area.folder).isDir();
    if (area.existed)
        return;
    // Climbs while the parent is missing too. For /opt/a/b/c with only /opt there, madeFrom goes
    // from /opt/a/b/c to /opt/a/b to /opt/a and stays there. The size test ends the climb at "/".
    area.madeFrom = area.folder;
    for (QString above = QFileInfo(area.folder).path(); above.size() > 1 && !QFileInfo::exists(above);
         above = QFileInfo(above).path())
        area.madeFrom = above;
}

bool CSetAside::IsEmpty() const
{
    return m_areas.isEmpty();
}

QStringList CSetAside::Folders() const
{
    QStringList folders;
    for (const Area& area : m_areas)
        folders << area.folder;
    return folders;
}

QStringList CSetAside::ExistingPatterns() const
{
    QStringList patterns;
    for (const Area& area : m_areas) {
        // Asks the disk again instead of using existed, so the answer fits the moment of the call.
        // The names themselves are not checked: a pattern may match nothing.
        if (!QFileInfo(area.folder).isDir())
            continue;
        if (area.names.isEmpty())
            patterns << ShellQuoted(area.folder);
        for (const QString& name : area.names)
            patterns << Pattern(area.folder, name);
    }
    return patterns;
}

// The result is already quoted for the shell and must not be quoted again.
QString CSetAside::AsideOf(const Area& area) const
{
    return ShellQuoted(area.folder + QLatin1Char('/') + m_asideName);
}

QString CSetAside::Pattern(const QString& folder, const QString& name)
{
    // Every part but the "*" stays literal.
    QStringList parts = (folder + QLatin1Char('/') + name).split(QLatin1Char('*'));
    // For lib*.so in /opt/x this gives the quoted /opt/x/lib, a bare * and the quoted .so. An
    // empty part, as after a "*" at the end, stays empty instead of becoming a pair of quotes.
    for (QString& part : parts)
        part = part.isEmpty() ? QString() : ShellQuoted(part);
    return parts.join(QLatin1Char('*'));
}

QString CSetAside::SetAsideScript() const
{
    QStringList lines = {QStringLiteral("#!/bin/sh"), QString(), QLatin1String(LinkTreeFunctions),
                         QLatin1String(KeepFunction)};
    for (const Area& area : m_areas) {
        // Nothing was there to keep. RestoreScript tests the same flag and does not look for an
        // aside folder here.
        if (!area.existed)
            continue;
        const QString aside = AsideOf(area);
        // linktree makes the aside folder itself, so there is no mkdir. It gets that folder's name
        // as the entry to leave out, because the copy lies inside the tree being walked. The rm
        // before it clears what a run that was cut off left behind.
        if (area.names.isEmpty() && area.hardLinkFiles) {
            // The whole folder, in one pass.
            lines << QStringLiteral("sudo rm -rf %1 && linktree %2 %1 %3 || exit 1")
                         .arg(aside, ShellQuoted(area.folder), ShellQuoted(m_asideName));
            continue;
        }
        lines << QStringLiteral("sudo rm -rf %1 && sudo mkdir %1 || exit 1").arg(aside);
        QString keep =
            QStringLiteral("keep %1 %2").arg(aside, area.hardLinkFiles ? QStringLiteral("1") : QStringLiteral("0"));
        // The three globs together match every name but "." and "..": ordinary names, a dot
        // followed by another character, and two dots followed by at least one more, such as
        // "..data". They stand outside the quotes so that the shell expands them. The aside folder
        // matches too, and keep skips it.
        if (area.names.isEmpty()) {
            // A whole folder: every entry, hidden ones too.
            for (const char* const glob : {"/*", "/.[!.]*", "/..?*"})
                keep += QLatin1Char(' ') + ShellQuoted(area.folder) + QLatin1String(glob);
        }
        for (const QString& name : area.names)
            keep += QLatin1Char(' ') + Pattern(area.folder, name);
        lines << keep;
    }
    // Reached only when every area was kept, since each failure above has already left the script
    // with 1.
    lines << QString() << QStringLiteral("exit 0");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Without a known madeFrom the folder is its own upper end, so only the folder itself is tried and
// nothing above it.
QString CSetAside::Unmade(const Area& area)
{
    return QStringLiteral("unmade %1 %2")
        .arg(ShellQuoted(area.folder), ShellQuoted(area.madeFrom.isEmpty() ? area.folder : area.madeFrom));
}

QString CSetAside::RestoreScript(const QString& journal) const
{
    QStringList lines = {QStringLiteral("#!/bin/sh"), QString(), QLatin1String(LinkTreeFunctions),
                         QLatin1String(RestoreFunctions)};
    for (const Area& area : m_areas) {
        const QString folder = ShellQuoted(area.folder);
        if (area.names.isEmpty()) {
            // The folder is the run's own, so it goes with all it holds. Unmade then finds it
            // missing and goes on to the parents the run made, as long as they are empty.
            if (!area.existed) {
                lines << QStringLiteral("gone %1").arg(folder) << Unmade(area);
                continue;
            }
            // The folder is emptied only while its aside folder is there; without that nothing
            // could fill it again. The aside folder lies among the entries and is spared by name.
            lines << QStringLiteral("[ -d %1 ] && sudo find %2 -mindepth 1 -maxdepth 1 ! -name %3 -exec rm -rf {} +")
                         .arg(AsideOf(area), folder, ShellQuoted(m_asideName));
        } else {
            QString gone = QStringLiteral("gone");
            for (const QString& name : area.names)
                gone += QLatin1Char(' ') + Pattern(area.folder, name);
            lines << gone;
            // The folders the run made for them go when nothing else is in them.
            if (!area.existed)
                lines << Unmade(area);
        }
        // Comes after the removal, so that entries the run added are gone and the kept ones find
        // their names free. "whole" makes back restore the folder's own owner and mode as well.
        if (area.existed)
            lines << QStringLiteral("back %1 %2%3")
                         .arg(folder, AsideOf(area), area.names.isEmpty() ? QStringLiteral(" whole") : QString());
    }
    // The journal goes before the kept files: a restore cut off before this line is run again
    // from the start with everything it needs.
    lines << QStringLiteral("sudo rm -f %1").arg(ShellQuoted(journal));
    // Last of all, since until the journal is gone a repeated restore still links from these
    // folders.
    for (const Area& area : m_areas) {
        if (area.existed)
            lines << QStringLiteral("sudo rm -rf %1").arg(AsideOf(area));
    }
    // The status is 0 even when a path could not be put back; the caller learns of that from the
    // paths that back prints.
    lines << QStringLiteral("exit 0");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The order is the reverse of RestoreScript's: the journal goes last, so that while an aside
// folder may be left, the next start still finds the journal and runs this again. Removing a
// folder that is already gone does no harm.
QString CSetAside::DiscardScript(const QString& journal) const
{
    QStringList lines = {QStringLiteral("#!/bin/sh"), QString()};
    for (const Area& area : m_areas) {
        if (area.existed)
            lines << QStringLiteral("sudo rm -rf %1").arg(AsideOf(area));
    }
    lines << QStringLiteral("sudo rm -f %1").arg(ShellQuoted(journal)) << QStringLiteral("exit 0");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString CSetAside::JournalText(Step step) const
{
    QStringList lines = {QStringLiteral("Step=") + QLatin1String(StepName(step)),
                         QStringLiteral("Aside=") + Encoded(m_asideName)};
    for (const Area& area : m_areas) {
        // Two digits, existed and hardLinkFiles, then the folder and its names. A missing /opt/a/b
        // taken whole with hard links, under a missing /opt/a, gives "Area=01 %2Fopt%2Fa%2Fb" and
        // then "Made=%2Fopt%2Fa".
        QStringList fields = {QStringLiteral("%1%2").arg(area.existed ? 1 : 0).arg(area.hardLinkFiles ? 1 : 0),
                              Encoded(area.folder)};
        for (const QString& name : area.names)
            fields << Encoded(name);
        lines << QStringLiteral("Area=") + fields.join(QLatin1Char(' '));
        if (!area.madeFrom.isEmpty())
            lines << QStringLiteral("Made=") + Encoded(area.madeFrom);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The paths read here end up in removals run as root, so a malformed Area or Made line rejects the
// whole journal. Lines with other keys are skipped. After false, aside may be partly filled and
// must not be used.
bool CSetAside::FromJournal(const QString& text, CSetAside* aside, Step* step)
{
    *aside = CSetAside();
    bool stepFound = false;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("Step")) {
            for (Step candidate : {Step::SettingAside, Step::Changing, Step::Complete}) {
                if (value == QLatin1String(StepName(candidate))) {
                    *step = candidate;
                    stepFound = true;
                }
            }
        } else if (key == QLatin1String("Aside")) {
            aside->m_asideName = Decoded(value);
        } else if (key == QLatin1String("Area")) {
            const QStringList fields = value.split(QLatin1Char(' '));
            // split keeps empty parts, so "Area=" alone yields one empty field and is refused
            // here, before fields.at(1) is read.
            if (fields.size() < 2 || fields.first().size() != 2)
                return false;
            Area area;
            area.existed = fields.first().at(0) == QLatin1Char('1');
            area.hardLinkFiles = fields.first().at(1) == QLatin1Char('1');
            area.folder = Decoded(fields.at(1));
            for (int i = 2; i < fields.size(); ++i)
                area.names << Decoded(fields.at(i));
            // A relative path would depend on the folder the script happens to be started in.
            if (!area.folder.startsWith(QLatin1Char('/')))
                return false;
            aside->m_areas << area;
        } else if (key == QLatin1String("Made")) {
            // Follows its area: a folder at or above it that the run made.
            const QString made = Decoded(value);
            // unmade relies on made being the area's folder or one above it. The added "/" makes
            // the comparison stop at whole names: /opt/ab is refused for /opt/abc, while /opt is
            // accepted. Comparing with cleanPath refuses ".." parts, which could lead elsewhere.
            // An area that existed has no folder made for it, so it takes no such line.
            if (aside->m_areas.isEmpty() || aside->m_areas.last().existed || made != QDir::cleanPath(made)
                || !made.startsWith(QLatin1Char('/')) || made == QLatin1String("/")
                || !(aside->m_areas.last().folder == made || aside->m_areas.last().folder.startsWith(made + QLatin1Char('/'))))
                return false;
            aside->m_areas.last().madeFrom = made;
        }
    }
    // Without a name the aside folder would be the area itself.
    return stepFound && !aside->m_asideName.isEmpty() && !aside->m_asideName.contains(QLatin1Char('/'));
}
