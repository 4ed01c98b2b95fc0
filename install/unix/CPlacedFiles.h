#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "install/unix/CPathOwnership.h"

// What an installation put into its folder, by path relative to the folder: the record that a
// later update or removal consults so that it deletes only what was placed and keeps what
// anybody else added. The record is a text file of one relative path a line, kept by root
// beside the installation record.
//
// Without a record (an installation made before records were kept), whatever belongs to root
// or the installer and is no link counts as placed: only those could have placed it.
class CPlacedFiles
{
public:
    explicit CPlacedFiles(const CPathOwnership& owners = CPathOwnership());

    // Reads the record at path; false (and no record in force) when there is none, or when it
    // is a link or another user's file.
    bool Load(const QString& path);
    bool HasRecord() const { return m_hasRecord; }
    void Clear();

    // Whether the entry dir/relative was placed: recorded (or, without a record, root's or the
    // installer's) and neither a link nor another user's.
    bool IsPlaced(const QString& dir, const QString& relative) const;
    // IsPlaced for the entry and, for a folder, for everything in it.
    bool WhollyPlaced(const QString& dir, const QString& relative) const;
    // Every placed entry below dir, folders included.
    QStringList PlacedBelow(const QString& dir) const;
    // What a removal keeps: the topmost entries below dir that were not placed ("notes.txt",
    // "Common/mine.xml"), in name order.
    QStringList NotPlacedBelow(const QString& dir) const;

    // The command lines that remove pattern from the folder dir (quotedDir is dir as it stands
    // in the script), where pattern is a name or a "*" pattern of names directly in the folder.
    // When everything the line would remove was placed, that is the one line
    // "<command> <quotedDir>/<pattern>"; otherwise one line per placed entry that it would
    // remove, descending into a placed folder that holds something else. Missing entries
    // leave the line as it is. A quoted pattern is one literal name, shell-quoted in the line.
    QStringList RemovalLines(const QString& command, const QString& dir, const QString& quotedDir,
                             const QString& pattern, bool quoted = false) const;

    // The record's text for the paths: sorted, one a line; paths holding a line break are left out.
    static QByteArray RecordText(const QStringList& paths);

private:
    void CollectPlaced(const QString& dir, const QString& relative, QStringList* placed) const;
    void CollectNotPlaced(const QString& dir, const QString& relative, QStringList* kept) const;
    void CollectRemovals(const QString& command, const QString& dir, const QString& quotedDir,
                         const QString& relative, QStringList* lines) const;

    CPathOwnership m_owners;
    QSet<QString> m_recorded;
    bool m_hasRecord = false;
};
