/*
 * Decides which entries of a folder an installation placed and turns that into removal commands
 * that spare the rest. Load fills the set of recorded relative paths, and IsPlaced combines that
 * set with the ownership tests; the walks that list, keep or remove entries all build on it. Load
 * has to run before the queries if a record is to count, since otherwise ownership alone decides.
 * RecordText produces the format that Load reads back.
 */
#include "install/unix/CPlacedFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include "install/unix/UnixQuoting.h"

namespace {

// Hidden and system entries are included, so that a dangling link or a dot file somebody added is
// noticed before its folder is removed whole.
QStringList EntriesOf(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString Child(const QString& relative, const QString& name)
{
    return relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
}

QString PathOf(const QString& dir, const QString& relative)
{
    return relative.isEmpty() ? dir : dir + QLatin1Char('/') + relative;
}

// The names directly in dir that the shell would give for pattern ("*" and "?" as wildcards,
// hidden names only when the pattern starts with a dot).
QStringList Matches(const QString& dir, const QString& pattern, bool literal)
{
    // A literal name is only tested for existence, so a "*" in it stands for itself.
    if (literal || (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?'))))
        return CPathOwnership::Exists(dir + QLatin1Char('/') + pattern) ? QStringList{pattern} : QStringList();
    // The expression is anchored at both ends, so "*.xml" matches "a.xml" but not "a.xml.bak".
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern));
    QStringList names;
    for (const QString& name : EntriesOf(dir)) {
        if (match.match(name).hasMatch() && (!name.startsWith(QLatin1Char('.')) || pattern.startsWith(QLatin1Char('.'))))
            names << name;
    }
    return names;
}

} // namespace

CPlacedFiles::CPlacedFiles(const CPathOwnership& owners) : m_owners(owners) {}

bool CPlacedFiles::Load(const QString& path)
{
    // Clearing first means that a failed load leaves no entries of an earlier record behind, and
    // IsPlaced falls back to ownership.
    Clear();
    // Only root's (or the installer's) own record counts; a link or another user's file there
    // is no record.
    if (CPathOwnership::IsLink(path) || m_owners.IsForeign(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The text ends in a line break, so the split yields an empty last piece, which is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            m_recorded.insert(QFile::decodeName(line));
    }
    // Set even for an empty file: a record without entries means that nothing counts as placed,
    // unlike having no record.
    m_hasRecord = true;
    return true;
}

void CPlacedFiles::Clear()
{
    m_recorded.clear();
    m_hasRecord = false;
}

bool CPlacedFiles::IsPlaced(const QString& dir, const QString& relative) const
{
    // The ownership tests come before the record, so a recorded path that has since become a link
    // or another user's file no longer counts.
    const QString path = PathOf(dir, relative);
    if (!CPathOwnership::Exists(path) || CPathOwnership::IsLink(path) || m_owners.IsForeign(path))
        return false;
    return !m_hasRecord || m_recorded.contains(relative);
}

bool CPlacedFiles::WhollyPlaced(const QString& dir, const QString& relative) const
{
    if (!IsPlaced(dir, relative))
        return false;
    const QString path = PathOf(dir, relative);
    if (!CPathOwnership::IsRealDir(path))
        return true;
    const QStringList names = EntriesOf(path);
    // An empty folder passes, as there is nothing in it to object to. One foreign entry at any
    // depth makes every folder above it fail.
    return std::all_of(names.begin(), names.end(),
                       [&](const QString& name) { return WhollyPlaced(dir, Child(relative, name)); });
}

QStringList CPlacedFiles::PlacedBelow(const QString& dir) const
{
    QStringList placed;
    CollectPlaced(dir, QString(), &placed);
    return placed;
}

void CPlacedFiles::CollectPlaced(const QString& dir, const QString& relative, QStringList* placed) const
{
    // A folder that was not placed is skipped with all its contents. A placed folder is listed
    // before its entries.
    for (const QString& name : EntriesOf(PathOf(dir, relative))) {
        const QString child = Child(relative, name);
        if (!IsPlaced(dir, child))
            continue;
        *placed << child;
        if (CPathOwnership::IsRealDir(PathOf(dir, child)))
            CollectPlaced(dir, child, placed);
    }
}

QStringList CPlacedFiles::NotPlacedBelow(const QString& dir) const
{
    QStringList kept;
    CollectNotPlaced(dir, QString(), &kept);
    return kept;
}

void CPlacedFiles::CollectNotPlaced(const QString& dir, const QString& relative, QStringList* kept) const
{
    // An entry that was not placed is reported once and not entered, so an added folder "mine"
    // gives "mine" and not "mine/a.txt".
    for (const QString& name : EntriesOf(PathOf(dir, relative))) {
        const QString child = Child(relative, name);
        if (IsPlaced(dir, child) && CPathOwnership::IsRealDir(PathOf(dir, child)))
            CollectNotPlaced(dir, child, kept);
        else if (!IsPlaced(dir, child))
            *kept << child;
    }
}

QStringList CPlacedFiles::RemovalLines(const QString& command, const QString& dir, const QString& quotedDir,
                                       const QString& pattern, bool quoted) const
{
    // An unquoted pattern goes into the line as it is, so that the shell expands its wildcards
    // when the script runs.
    const QString whole = command + QLatin1Char(' ') + quotedDir + QLatin1Char('/')
                          + (quoted ? UnixQuoting::ShellQuoted(pattern) : pattern);
    const QStringList names = Matches(dir, pattern, quoted);
    // With no matching names this is true as well, so the plain line is returned for missing
    // entries.
    const bool allPlaced = std::all_of(names.begin(), names.end(),
                                       [&](const QString& name) { return WhollyPlaced(dir, name); });
    if (allPlaced)
        return {whole};
    // The wildcard can no longer be used, since it would also hit entries to keep. If "*.xml"
    // matches a placed "a.xml" and an added "mine.xml", only a line for "a.xml" results.
    QStringList lines;
    for (const QString& name : names)
        CollectRemovals(command, dir, quotedDir, name, &lines);
    return lines;
}

void CPlacedFiles::CollectRemovals(const QString& command, const QString& dir, const QString& quotedDir,
                                   const QString& relative, QStringList* lines) const
{
    // A wholly placed entry needs one line, folder or not, so the command must be able to remove
    // folders. For "Common" with a placed "a.xml" and an added "mine.xml", the recursion gives one
    // line for "Common/a.xml".
    if (WhollyPlaced(dir, relative)) {
        *lines << command + QLatin1Char(' ') + quotedDir + QLatin1Char('/') + UnixQuoting::ShellQuoted(relative);
        return;
    }
    // A placed folder that holds something else: what was placed in it goes, the folder stays.
    if (!IsPlaced(dir, relative) || !CPathOwnership::IsRealDir(PathOf(dir, relative)))
        return;
    for (const QString& name : EntriesOf(PathOf(dir, relative)))
        CollectRemovals(command, dir, quotedDir, Child(relative, name), lines);
}

QByteArray CPlacedFiles::RecordText(const QStringList& paths)
{
    QStringList sorted = paths;
    sorted.removeDuplicates();
    std::sort(sorted.begin(), sorted.end());
    QByteArray text;
    for (const QString& path : sorted) {
        // Load would read a path with a line break as two entries, and either could name something
        // that was never placed.
        if (path.isEmpty() || path.contains(QLatin1Char('\n')))
            continue;
        // encodeName matches the decodeName in Load, so names survive the round trip.
        text += QFile::encodeName(path) + '\n';
    }
    return text;
}
