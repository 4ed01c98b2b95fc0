#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading and writing the small files the tests lay out and check.

// The file's content; empty when it cannot be read.
QByteArray readAll(const QString& path);
// The file's content; "<missing>" when it cannot be read, so that a missing file never
// compares equal to an empty one.
QByteArray readOrMissing(const QString& path);
// Writes content to path, making its folder first; executable adds the execute permissions.
// Whether the whole content was written.
bool writeAll(const QString& path, const QByteArray& content, bool executable = false);
// Every file and folder below dir, hidden ones included, as sorted relative paths; folders end
// with "/".
QStringList fileTree(const QString& dir);
// fileTree with each entry's owner, group, permissions and content or link target: what a
// folder must hold again after it was put back.
QStringList fileStates(const QString& dir);
// Applies a unified diff, as "diff -u" writes it, to base: result is base with the diff's
// hunks applied. False when a hunk's context or removed lines do not match base.
bool applyUnifiedDiff(const QByteArray& base, const QByteArray& diff, QByteArray* result);

// Expected files kept below tests/data: a folder holds whole files, and variants of whole files
// kept as the lines in which they differ: "*.diff", a unified diff whose "---" line names the
// whole file (relative to the folder) and whose "+++" line names the variant.

// The names of the expected files in folder, sorted: its whole files and its variants.
QStringList expectedFileNames(const QString& folder);
// The expected content of name in folder: the whole file, or the variant its diff makes; a
// variant whose diff does not apply reads "<diff path does not apply>".
QByteArray expectedFile(const QString& folder, const QString& name);
