/*
 * Makes an installer run on Windows reversible. Begin notes the entries of the installation
 * folder, the registry values and the shortcuts, and writes a journal to the registry last; from
 * then on Displace moves old entries into the aside folder before new ones take their place. The
 * run ends with Restore, which puts the noted state back, or with Discard, which lets the kept
 * entries go. After an interruption, FinishInterrupted rebuilds the same state from the journal
 * and the list in the aside folder, then completes or undoes the run. The journal therefore has to
 * outlive the data it points to.
 */
#include "install/win/CWinRollback.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "strings/AddedStrings.h"

namespace {

const QString JournalValue = QStringLiteral("Journal");
// Layout of the aside folder: the list of entries from before the run, a mirror of the displaced
// part of the installation folder, and the numbered shortcut copies.
const QString BeforeList = QStringLiteral("/before.txt");
const QString KeptFiles = QStringLiteral("/files");
const QString KeptShortcuts = QStringLiteral("/shortcuts");

// Keys this shallow ("SOFTWARE\Classes") belong to the system and are never deleted.
constexpr int SystemKeyDepth = 2;

QString Encoded(const QString& text)
{
    // Percent-encoding also covers blanks and line feeds, which separate the fields and lines of
    // the journal: "C:/My App" becomes "C%3A%2FMy%20App" and stays one field.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString Decoded(const QString& field)
{
    return QUrl::fromPercentEncoding(field.toLatin1());
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone, so such a link needs
    // the second test.
    return info.exists() || info.isSymLink();
}

bool IsFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Deletes a file, a link or a whole folder (never what a link points to).
bool RemovePath(const QString& path)
{
    if (IsFolder(path))
        return QDir(path).removeRecursively();
    return !Exists(path) || QFile::remove(path);
}

QStringList Entries(const QString& dir)
{
    // Hidden and system entries are included, as they would otherwise survive a removal or be left
    // out of a restore. The list is complete before the caller starts, so callers may move or
    // delete entries while looping over it.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool Move(const QString& from, const QString& to, DWORD flags)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so the aside folder has to be
    // on the volume of the installation folder. With flags 0 an existing target makes the move
    // fail too.
    return MoveFileExW(WideText(Native(from)), WideText(Native(to)), flags) != FALSE;
}

// "key [name]", "key @" for the default value.
QString ValueLabel(const QString& key, const QString& name)
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\") + key
        + (name.isEmpty() ? QStringLiteral(" @") : QStringLiteral(" [%1]").arg(name));
}

} // namespace

CWinRollback::CWinRollback(const QString& journalKey) : m_journalKey(journalKey) {}

QString CWinRollback::Begin(const QString& installDir, const QString& asideDir,
                            const QList<QPair<QString, QString>>& values, const QStringList& shortcuts)
{
    m_installDir = installDir;
    m_asideDir = asideDir;
    m_active = false;
    // This test must precede the clearing of the aside folder: while a journal exists, that folder
    // may hold the only copies of the files an earlier run displaced.
    if (JournalExists(m_journalKey))
        return GetAddedString("restore.incomplete");
    // A folder left by a run that never wrote its journal holds nothing that is needed.
    if (!RemovePath(m_asideDir) || !QDir().mkpath(m_asideDir + KeptFiles) || !QDir().mkpath(m_asideDir + KeptShortcuts))
        return GetAddedString("file.not.written").arg(Native(m_asideDir));
    SetFileAttributesW(WideText(Native(m_asideDir)), FILE_ATTRIBUTE_HIDDEN);
    QString reason = NoteBefore();
    if (reason.isEmpty())
        reason = NoteRegistry(values);
    if (reason.isEmpty())
        reason = NoteShortcuts(shortcuts);
    // The journal is written only after all notes succeeded, so a journal in the registry means
    // that the data for a restore is there. On a failure up to here nothing was displaced, and
    // dropping the aside folder is enough.
    if (reason.isEmpty())
        WriteJournal(Step::Changing, &reason);
    if (!reason.isEmpty()) {
        RemovePath(m_asideDir);
        return reason;
    }
    m_active = true;
    return QString();
}

QString CWinRollback::NoteBefore()
{
    m_dirExisted = IsFolder(m_installDir);
    m_before.clear();
    QStringList lines;
    if (m_dirExisted) {
        QDirIterator it(m_installDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = Relative(it.next());
            m_before.insert(relative);
            lines << relative;
        }
    }
    QFile list(m_asideDir + BeforeList);
    const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
    // The flush brings buffered write errors to light here, before the run changes anything that a
    // restore would need this list for.
    if (!list.open(QIODevice::WriteOnly) || list.write(text) != text.size() || !list.flush())
        return GetAddedString("file.not.written").arg(Native(list.fileName()));
    return QString();
}

QString CWinRollback::NoteRegistry(const QList<QPair<QString, QString>>& values)
{
    m_values.clear();
    m_createdKeys.clear();
    for (const auto& value : values) {
        // The reading fills in recorded.before. A value that does not exist is recorded as such
        // and removed again by a restore; only a failed read stops the run.
        RecordedValue recorded{value.first, value.second, RegValue()};
        if (!RegRead(HKEY_LOCAL_MACHINE, recorded.key, recorded.name, &recorded.before))
            return GetAddedString("registry.unread").arg(ValueLabel(recorded.key, recorded.name));
        m_values << recorded;
        // The outermost key the run would create goes again with everything in it.
        const QStringList parts = value.first.split(QLatin1Char('\\'));
        // For SOFTWARE\Classes\App\Shell the search starts at SOFTWARE\Classes\App. If that is
        // absent it is noted and the search ends, since deleting it takes Shell along; if it
        // exists, Shell is tested next. Keys of one or two parts never enter the loop.
        for (int depth = SystemKeyDepth + 1; depth <= parts.size(); ++depth) {
            const QString key = parts.mid(0, depth).join(QLatin1Char('\\'));
            if (m_createdKeys.contains(key, Qt::CaseInsensitive))
                break;
            if (!RegKeyExists(HKEY_LOCAL_MACHINE, key)) {
                m_createdKeys << key;
                break;
            }
        }
    }
    return QString();
}

QString CWinRollback::NoteShortcuts(const QStringList& shortcuts)
{
    m_shortcuts.clear();
    for (const QString& path : shortcuts) {
        const RecordedShortcut shortcut{path, QFileInfo(path).isFile()};
        // The copy is numbered by the position the shortcut is about to take in m_shortcuts. One
        // that did not exist takes a number without a copy, so numbers and positions agree when
        // restoring, also after the journal is read back in the same order.
        if (shortcut.existed && !QFile::copy(path, ShortcutCopy(m_shortcuts.size())))
            return GetAddedString("file.not.written").arg(Native(ShortcutCopy(m_shortcuts.size())));
        m_shortcuts << shortcut;
    }
    return QString();
}

// Frees path for a new entry. If bin/a.dll was there before the run, the first call moves it to
// files/bin/a.dll in the aside folder; a second call finds that copy and deletes the file now at
// path, so the original is not overwritten. A folder with nothing kept yet moves as a whole. The
// path must lie in the installation folder, since its relative form selects the place in the aside
// folder. On false, error holds the reason.
bool CWinRollback::Displace(const QString& path, QString* error)
{
    if (!Exists(path))
        return true;
    const QString relative = Relative(path);
    const QString kept = KeptPath(relative);
    if (IsFolder(path) && IsFolder(kept)) {
        // Part of this folder is kept aside already: the rest follows entry by entry.
        for (const QString& entry : Entries(path)) {
            if (!Displace(path + QLatin1Char('/') + entry, error))
                return false;
        }
        // rmdir removes only an empty folder.
        QDir().rmdir(path);
        return true;
    }
    if (!m_before.contains(relative) || Exists(kept)) {
        // The run put it there itself.
        if (RemovePath(path))
            return true;
        *error = GetAddedString("file.not.replaced").arg(Native(path), SystemErrorText(ERROR_ACCESS_DENIED));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(kept).path()) || !Move(path, kept, 0)) {
        *error = GetAddedString("file.not.replaced").arg(Native(path), SystemErrorText(static_cast<long>(GetLastError())));
        return false;
    }
    return true;
}

// Returns the native paths and registry labels that could not be restored, empty on full success.
// The steps can be repeated: entries already moved back are simply found in place, shortcuts are
// copied rather than moved, and registry values that already match are skipped.
QStringList CWinRollback::Restore()
{
    QStringList missing;
    if (!m_dirExisted) {
        if (!RemovePath(m_installDir))
            missing << Native(m_installDir);
    } else {
        QDir().mkpath(m_installDir);
        // Pruning comes before putting back, and works by the list alone: an entry of the run
        // under an old name stays for now and is replaced by PutBack.
        Prune(m_installDir, &missing);
        PutBack(m_asideDir + KeptFiles, m_installDir, &missing);
        // Catches entries that neither step reported, such as one that is in neither the
        // installation folder nor the aside folder. The contains test avoids naming a path twice.
        for (const QString& relative : qAsConst(m_before)) {
            const QString path = m_installDir + QLatin1Char('/') + relative;
            if (!Exists(path) && !missing.contains(Native(path)))
                missing << Native(path);
        }
    }
    RestoreShortcuts(&missing);
    RestoreRegistry(&missing);
    m_active = false;
    // With something missing, the journal and the aside folder stay, so FinishInterrupted can try
    // again. Until then Begin refuses a new run.
    if (!missing.isEmpty()) {
        missing.sort();
        return missing;
    }
    if (!RemoveJournal())
        missing << ValueLabel(m_journalKey, JournalValue);
    // The created keys go after the journal value, which is needed for a retry until everything is
    // back and could lie below one of them.
    for (const QString& key : qAsConst(m_createdKeys))
        RegDelete(HKEY_LOCAL_MACHINE, key);
    RemovePath(m_asideDir);
    return missing;
}

void CWinRollback::Prune(const QString& dir, QStringList* missing)
{
    for (const QString& entry : Entries(dir)) {
        const QString path = dir + QLatin1Char('/') + entry;
        if (!m_before.contains(Relative(path))) {
            if (!RemovePath(path))
                *missing << Native(path);
        } else if (IsFolder(path)) {
            // An old folder may hold new entries, so it is searched rather than kept whole. A link
            // to a folder is not entered, because IsFolder is false for it.
            Prune(path, missing);
        }
    }
}

void CWinRollback::PutBack(const QString& keptDir, const QString& targetDir, QStringList* missing)
{
    for (const QString& entry : Entries(keptDir)) {
        const QString kept = keptDir + QLatin1Char('/') + entry;
        const QString target = targetDir + QLatin1Char('/') + entry;
        // Folders present on both sides are merged, because the target may hold entries that were
        // never displaced. Anything else moves in one step, replacing a file the run left under
        // that name. An entry that fails to move stays in the aside folder, and so does its
        // parent.
        if (IsFolder(kept) && IsFolder(target)) {
            PutBack(kept, target, missing);
            QDir().rmdir(kept);
        } else if (!Move(kept, target, MOVEFILE_REPLACE_EXISTING)) {
            *missing << Native(target);
        }
    }
}

void CWinRollback::RestoreRegistry(QStringList* missing)
{
    for (const RecordedValue& value : qAsConst(m_values)) {
        RegValue now;
        // A value that already matches is not written, so it cannot be reported as missing for
        // want of write access.
        if (RegRead(HKEY_LOCAL_MACHINE, value.key, value.name, &now) && now.exists == value.before.exists
            && (!now.exists || (now.type == value.before.type && now.data == value.before.data)))
            continue;
        const bool restored = value.before.exists ? RegWrite(HKEY_LOCAL_MACHINE, value.key, value.name, value.before)
                                                  : RegRemoveValue(HKEY_LOCAL_MACHINE, value.key, value.name);
        if (!restored)
            *missing << ValueLabel(value.key, value.name);
    }
}

void CWinRollback::RestoreShortcuts(QStringList* missing)
{
    for (int i = 0; i < m_shortcuts.size(); ++i) {
        const RecordedShortcut& shortcut = m_shortcuts.at(i);
        const bool restored =
            shortcut.existed
                ? CopyFileExW(WideText(Native(ShortcutCopy(i))), WideText(Native(shortcut.path)), nullptr, nullptr,
                              nullptr, 0) != FALSE
                : RemovePath(shortcut.path);
        if (!restored)
            *missing << Native(shortcut.path);
    }
}

bool CWinRollback::Discard()
{
    m_active = false;
    // Marking the run complete comes first: if the deletion below is cut off, FinishInterrupted
    // only cleans up and does not restore from a half-emptied folder. The journal goes last, and
    // stays when the folder cannot be removed, so the leftover can still be found.
    if (!WriteJournal(Step::Complete))
        return false;
    return RemovePath(m_asideDir) && RemoveJournal();
}

QString CWinRollback::FinishInterrupted(const QString& journalKey)
{
    RegValue journal;
    if (!RegRead(HKEY_LOCAL_MACHINE, journalKey, JournalValue, &journal) || !journal.exists)
        return QString();
    CWinRollback rollback(journalKey);
    Step step = Step::Changing;
    // The registry data is a count of bytes, two for each UTF-16 unit. The text is cut at the
    // first null character, as the stored string includes its terminator.
    const QString text = QString::fromUtf16(reinterpret_cast<const ushort*>(journal.data.constData()),
                                            journal.data.size() / 2)
                             .section(QChar(0), 0, 0);
    if (journal.type != REG_SZ || !rollback.FromJournal(text, &step))
        return GetAddedString("journal.unreadable").arg(ValueLabel(journalKey, JournalValue));
    if (step == Step::Complete) {
        rollback.m_active = false;
        RemovePath(rollback.m_asideDir);
        rollback.RemoveJournal();
        return GetAddedString("journal.completed");
    }
    const QStringList missing = rollback.Restore();
    if (missing.isEmpty())
        return GetAddedString("journal.restored");
    return GetAddedString("journal.missing") + QLatin1Char('\n') + missing.join(QLatin1Char('\n'));
}

bool CWinRollback::JournalExists(const QString& journalKey)
{
    RegValue journal;
    // A failed read counts as an existing journal, so that Begin does not clear an aside folder
    // that may still be needed.
    return !RegRead(HKEY_LOCAL_MACHINE, journalKey, JournalValue, &journal) || journal.exists;
}

QString CWinRollback::JournalText(Step step) const
{
    QStringList lines;
    lines << (step == Step::Complete ? QStringLiteral("step complete") : QStringLiteral("step changing"));
    lines << QStringLiteral("dir %1 %2").arg(Encoded(m_installDir), m_dirExisted ? QStringLiteral("1") : QStringLiteral("0"));
    lines << QStringLiteral("aside %1").arg(Encoded(m_asideDir));
    for (const RecordedValue& value : m_values) {
        // Joined, not filled in with arg(): encoded fields hold "%" themselves.
        lines << QStringList({QStringLiteral("value"), Encoded(value.key), Encoded(value.name),
                              value.before.exists ? QStringLiteral("1") : QStringLiteral("0"),
                              QString::number(value.before.type), QString::fromLatin1(value.before.data.toHex())})
                     .join(QLatin1Char(' '));
    }
    for (const QString& key : m_createdKeys)
        lines << QStringLiteral("created %1").arg(Encoded(key));
    for (const RecordedShortcut& shortcut : m_shortcuts)
        lines << QStringLiteral("shortcut %1 %2").arg(Encoded(shortcut.path), shortcut.existed ? QStringLiteral("1") : QStringLiteral("0"));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool CWinRollback::FromJournal(const QString& text, Step* step)
{
    bool stepRead = false;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Empty fields are kept by this split, so a default value with its empty name, or a value
        // without data, still gives the six fields expected below.
        const QStringList f = line.split(QLatin1Char(' '));
        const QString kind = f.first();
        if (kind == QLatin1String("step") && f.size() == 2) {
            stepRead = f.at(1) == QLatin1String("complete") || f.at(1) == QLatin1String("changing");
            *step = f.at(1) == QLatin1String("complete") ? Step::Complete : Step::Changing;
        } else if (kind == QLatin1String("dir") && f.size() == 3) {
            m_installDir = Decoded(f.at(1));
            m_dirExisted = f.at(2) == QLatin1String("1");
        } else if (kind == QLatin1String("aside") && f.size() == 2) {
            m_asideDir = Decoded(f.at(1));
        } else if (kind == QLatin1String("value") && f.size() == 6) {
            RegValue before;
            before.exists = f.at(3) == QLatin1String("1");
            before.type = f.at(4).toULong();
            before.data = QByteArray::fromHex(f.at(5).toLatin1());
            m_values << RecordedValue{Decoded(f.at(1)), Decoded(f.at(2)), before};
        } else if (kind == QLatin1String("created") && f.size() == 2) {
            m_createdKeys << Decoded(f.at(1));
        } else if (kind == QLatin1String("shortcut") && f.size() == 3) {
            m_shortcuts << RecordedShortcut{Decoded(f.at(1)), f.at(2) == QLatin1String("1")};
        } else {
            // One unknown or malformed line rejects the whole journal, because a restore from part
            // of it could delete or overwrite the wrong things.
            return false;
        }
    }
    if (!stepRead || m_installDir.isEmpty() || m_asideDir.isEmpty())
        return false;
    m_active = true;
    // A complete run needs no list of old entries, and its list may already be deleted along with
    // the aside folder.
    return *step == Step::Complete || LoadEntriesBefore();
}

bool CWinRollback::LoadEntriesBefore()
{
    m_before.clear();
    if (!m_dirExisted)
        return true;
    QFile list(m_asideDir + BeforeList);
    // A missing list must not pass for an empty one: Prune would then take every entry of the
    // installation folder for new and delete it.
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QString& line : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        m_before.insert(line);
    return true;
}

bool CWinRollback::WriteJournal(Step step, QString* error)
{
    RegValue value;
    value.exists = true;
    value.type = REG_SZ;
    const QString text = JournalText(step);
    // The size covers the terminating null character that REG_SZ data carries: a text of 10 units
    // is stored as 22 bytes.
    value.data = QByteArray(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2);
    QString reason;
    if (RegWrite(HKEY_LOCAL_MACHINE, m_journalKey, JournalValue, value, &reason))
        return true;
    if (error)
        *error = GetAddedString("journal.not.written").arg(ValueLabel(m_journalKey, JournalValue)) + QLatin1Char(' ') + reason;
    return false;
}

bool CWinRollback::RemoveJournal()
{
    return RegRemoveValue(HKEY_LOCAL_MACHINE, m_journalKey, JournalValue);
}

QString CWinRollback::Relative(const QString& path) const
{
    // The noted list, the lookups in it and the kept paths all use this one form, relative with
    // forward slashes, so that they match.
    return QDir(m_installDir).relativeFilePath(path);
}

QString CWinRollback::KeptPath(const QString& relative) const
{
    return m_asideDir + KeptFiles + QLatin1Char('/') + relative;
}

QString CWinRollback::ShortcutCopy(int index) const
{
    return m_asideDir + KeptShortcuts + QStringLiteral("/%1.lnk").arg(index);
}
