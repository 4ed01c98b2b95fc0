#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What a run is about to replace or remove, kept aside as root before its first change so that
// a failed (or interrupted) run can put it back. Each area is a folder and the names in it that
// the run may change; a name may hold "*" (a shell pattern), and the area of a whole folder
// takes every entry but the aside folder itself. Everything is kept in a hidden folder inside
// the area's folder, so it stays on the same file system: folders (and, where the run never
// writes into a file, files too) are hard-linked, never copied; only single files that a
// script may write into in place are copied.
//
// The scripts it writes are idempotent up to their last steps, so that one cut off by a crash
// can be run again from the start. The journal text names the step and the areas; the next
// start reads it back and finishes what the run left.
class CSetAside
{
public:
    // The steps a journal records.
    enum class Step
    {
        SettingAside,
        Changing,
        Complete
    };

    // asideName: the hidden folder's name in every area (".<brand>-aside").
    explicit CSetAside(const QString& asideName = QString());

    // Every entry of folder; hardLinkFiles: files are hard-linked, not copied.
    void AddFolder(const QString& folder, bool hardLinkFiles);
    // The entries of folder that match name (which may hold "*").
    void AddNames(const QString& folder, const QStringList& names);
    bool IsEmpty() const;
    // The areas' folders.
    QStringList Folders() const;
    // As shell text: each area's folder taken whole and each name's pattern, where the folder
    // exists.
    QStringList ExistingPatterns() const;

    // Sets aside what each area holds now; exits non-zero when something could not be kept.
    QString SetAsideScript() const;
    // Puts every area back as it was: what the run added is removed and what it kept is
    // linked back; then the journal goes, then the aside folders. Prints each path it could
    // not put back, one a line.
    QString RestoreScript(const QString& journal) const;
    // The run is over and good: the journal and the aside folders go.
    QString DiscardScript(const QString& journal) const;

    QString JournalText(Step step) const;
    // Reads a journal written by JournalText; false when it is not one.
    static bool FromJournal(const QString& text, CSetAside* aside, Step* step);

private:
    struct Area
    {
        QString folder;
        QStringList names;  // empty: the whole folder
        bool hardLinkFiles = false;
        bool existed = true;  // the folder was there when the areas were taken
        // Where it was not: the highest folder above it (or itself) that was missing too, which
        // the run makes with it. Empty when unknown: the folder alone.
        QString madeFrom;
    };
    // Marks area as there or not, and what the run will make for it.
    static void NoteExisting(Area& area);
    QString AsideOf(const Area& area) const;
    // The restore line that removes the folders the run made for area, while they are empty.
    static QString Unmade(const Area& area);
    // The shell text of folder/name with the name's "*" left to the shell.
    static QString Pattern(const QString& folder, const QString& name);

    QString m_asideName;
    QList<Area> m_areas;
};
