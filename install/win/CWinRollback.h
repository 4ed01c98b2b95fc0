#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "install/win/Registry.h"

// What an installation run on Windows replaces or removes, kept so that a failed or
// interrupted run can be undone.
//
// Before the first change it notes the installation folder's entries, the registry values the
// run writes (and the keys it would create) and the desktop shortcuts it changes (copied: they
// are small and may lie on another volume), then writes a journal into the registry under
// HKEY_LOCAL_MACHINE, where only administrators may write. During the run every file or folder
// the run replaces or removes is first moved, by a rename on the same volume, into a hidden
// folder beside the installation folder: nothing is copied. Undoing removes what the run added,
// moves everything back and writes the noted values and shortcuts back; completing drops the
// kept files. The next start finishes a run the journal tells of.
class CWinRollback
{
public:
    enum class Step
    {
        Changing,
        Complete
    };

    // journalKey: the key below HKEY_LOCAL_MACHINE whose value "Journal" holds the journal.
    explicit CWinRollback(const QString& journalKey = QString());

    // Notes the state before the first change and writes the journal. values: the registry
    // values (key below HKEY_LOCAL_MACHINE, value name; "" for the default value) the run may
    // write; shortcuts: the shortcut files it may replace or remove. Empty when done, else the
    // reason; nothing has been changed then.
    QString Begin(const QString& installDir, const QString& asideDir, const QList<QPair<QString, QString>>& values,
                  const QStringList& shortcuts);
    bool IsActive() const { return m_active; }

    // Before the run replaces or removes path (in the installation folder): what was there
    // before the run is moved aside, what the run itself put there is deleted. True when path
    // is free now; else false with the reason in error.
    bool Displace(const QString& path, QString* error);

    // Undoes the run: what it added goes, what it kept aside comes back, the registry values
    // and shortcuts are written back. Returns what could not be restored (empty: everything
    // was); the journal and the folder kept aside stay then, so that nothing is lost and the
    // next start tries again.
    QStringList Restore();
    // The run ended well: the journal says so first, then the files kept aside and the journal
    // go. False when they could not all be removed (the next start completes it).
    bool Discard();

    // Run at start: finishes what a journal under journalKey tells of. Empty when there is no
    // journal; otherwise what was done, for the user.
    static QString FinishInterrupted(const QString& journalKey);
    // Whether a journal is there.
    static bool JournalExists(const QString& journalKey);

private:
    struct RecordedValue
    {
        QString key;
        QString name;
        RegValue before;
    };
    struct RecordedShortcut
    {
        QString path;
        bool existed = false;
    };

    QString JournalText(Step step) const;
    bool FromJournal(const QString& text, Step* step);
    bool WriteJournal(Step step, QString* error = nullptr);
    bool RemoveJournal();
    QString NoteBefore();
    QString NoteRegistry(const QList<QPair<QString, QString>>& values);
    QString NoteShortcuts(const QStringList& shortcuts);
    bool LoadEntriesBefore();
    QString Relative(const QString& path) const;
    QString KeptPath(const QString& relative) const;
    QString ShortcutCopy(int index) const;
    void Prune(const QString& dir, QStringList* missing);
    void PutBack(const QString& keptDir, const QString& targetDir, QStringList* missing);
    void RestoreRegistry(QStringList* missing);
    void RestoreShortcuts(QStringList* missing);

    QString m_journalKey;
    QString m_installDir;
    QString m_asideDir;
    bool m_dirExisted = false;
    QSet<QString> m_before;  // relative paths of the installation folder's entries
    QList<RecordedValue> m_values;
    QStringList m_createdKeys;
    QList<RecordedShortcut> m_shortcuts;
    bool m_active = false;
};
