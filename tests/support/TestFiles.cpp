/*
 * Lays out, reads and compares small files for tests, and rebuilds expected files from unified
 * diffs. fileStates builds on fileTree and readAll, so its entries keep the tree's sorted order.
 * expectedFile finds a variant by the "+++" name in a diff's header, reads the whole file that the
 * "---" name points to, and hands both to applyUnifiedDiff; expectedFileNames reads the same
 * headers to list the names.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <sys/stat.h>

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readOrMissing(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& content, bool executable)
{
    // QFile::open makes no folders. If this step fails, the open below fails too and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    // The execute bits are added to those the file already has: 0644 becomes 0755.
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return true;
}

QStringList fileTree(const QString& dir)
{
    QStringList list;
    // QDir::System brings in links whose target does not exist, which would otherwise be left out.
    // Links to folders are listed but not entered.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(dir).relativeFilePath(it.filePath());
        // isDir follows links, so a link to a folder gets the "/" as well.
        list << (it.fileInfo().isDir() ? relative + QLatin1Char('/') : relative);
    }
    list.sort();
    return list;
}

QStringList fileStates(const QString& dir)
{
    QStringList entries;
    for (const QString& relative : fileTree(dir)) {
        // cleanPath drops the "/" that fileTree puts after folders. With it, lstat would follow a
        // link to a folder and describe the target instead of the link.
        const QString path = QDir::cleanPath(dir + QLatin1Char('/') + relative);
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            entries << relative + QStringLiteral(" <gone>");
            continue;
        }
        // The mask keeps the permission, setuid, setgid and sticky bits, printed as four octal
        // digits, as in "a.txt 1000:1000 0644". The numbers are filled in before the name is
        // joined on, so a "%1" in a file name stays as it is.
        QString entry = relative + QStringLiteral(" %1:%2 %3").arg(info.st_uid).arg(info.st_gid).arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        // Only regular files are read; folders, pipes and sockets keep just the numbers, since
        // reading a pipe could block.
        if (S_ISLNK(info.st_mode))
            entry += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        else if (S_ISREG(info.st_mode))
            entry += QLatin1Char(' ') + QString::fromUtf8(readAll(path));
        entries << entry;
    }
    return entries;
}

namespace {

// The first line of base that a hunk header "@@ -start,count +... @@" covers, 0-based; -1 for a
// line that is no hunk header.
int hunkStart(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral("^@@ -(\\d+)(?:,(\\d+))? \\+\\d+(?:,\\d+)? @@"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(header));
    if (!match.hasMatch())
        return -1;
    const int start = match.captured(1).toInt();
    // A hunk that removes nothing names the line after which it inserts.
    return match.captured(2) == QLatin1String("0") ? start : start - 1;
}

}  // namespace

// Goes through base once, with next as the read position: lines between hunks are copied, and
// lines inside a hunk are checked against base. Hunks must therefore come in ascending order.
// *result is set only on success.
bool applyUnifiedDiff(const QByteArray& base, const QByteArray& diff, QByteArray* result)
{
    // A final newline gives an empty last element, which the join at the end turns back into that
    // newline.
    const QList<QByteArray> from = base.split('\n');
    const QList<QByteArray> lines = diff.split('\n');
    QList<QByteArray> out;
    int next = 0;  // the first line of base not yet copied
    int i = 0;
    while (i < lines.size() && !lines[i].startsWith("@@"))
        ++i;
    while (i < lines.size()) {
        // The empty element after the diff's final newline is no hunk header. The inner loop stops
        // on it without moving on, so this check ends the outer loop.
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        const int start = hunkStart(lines[i]);
        // The first test catches both a malformed header (-1) and a hunk that reaches back into
        // lines already used; the second keeps the copy below within base.
        if (start < next || start > from.size())
            return false;
        while (next < start)
            out << from[next++];
        for (++i; i < lines.size() && !lines[i].startsWith("@@"); ++i) {
            const QByteArray& line = lines[i];
            if (line.isEmpty() && i == lines.size() - 1)
                break;
            // A completely empty line counts as an empty context line whose leading space was
            // lost.
            const char tag = line.isEmpty() ? ' ' : line.at(0);
            const QByteArray text = line.mid(1);
            if (tag == '\\') {
                // "\ No newline at end of file": the split lines already carry no newline there.
                continue;
            }
            if (tag == '+') {
                out << text;
            } else if (tag == ' ' || tag == '-') {
                if (next >= from.size() || from[next] != text)
                    return false;
                if (tag == ' ')
                    out << text;
                ++next;
            } else {
                return false;
            }
        }
    }
    while (next < from.size())
        out << from[next++];
    *result = out.join('\n');
    return true;
}

namespace {

// The file a diff's header line names: the line that starts with marker ("--- ", "+++ ").
QString diffHeaderName(const QByteArray& diff, const char* marker)
{
    // The search ends at the first hunk, because a removed line "-- x" stands in the diff as "---
    // x" and would pass for a header.
    for (const QByteArray& line : diff.split('\n')) {
        if (line.startsWith("@@"))
            break;
        if (line.startsWith(marker))
            return QString::fromUtf8(line.mid(4).trimmed());
    }
    return QString();
}

QFileInfoList diffsIn(const QString& folder)
{
    return QDir(folder).entryInfoList({QStringLiteral("*.diff")}, QDir::Files, QDir::Name);
}

}  // namespace

QStringList expectedFileNames(const QString& folder)
{
    QStringList names;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        names << (file.suffix() == QLatin1String("diff") ? diffHeaderName(readAll(file.filePath()), "+++ ")
                                                         : file.fileName());
    // The folder is listed by diff file name, but a diff may name any variant, so the names are
    // sorted again.
    names.sort();
    return names;
}

QByteArray expectedFile(const QString& folder, const QString& name)
{
    // Diffs are tried before whole files, so a variant wins over a whole file of the same name.
    for (const QFileInfo& variant : diffsIn(folder)) {
        const QByteArray diff = readAll(variant.filePath());
        if (diffHeaderName(diff, "+++ ") != name)
            continue;
        const QString base = diffHeaderName(diff, "--- ");
        QByteArray text;
        // The base is read straight from the folder, so it must be a whole file and not the name
        // of another variant.
        if (base.isEmpty() || !applyUnifiedDiff(readAll(QDir(folder).filePath(base)), diff, &text))
            return "<" + variant.filePath().toUtf8() + " does not apply>";
        return text;
    }
    return readAll(QDir(folder).filePath(name));
}
