#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

// Writes a real zip archive of the given entries. A name ending in "*" is stored executable;
// an entry whose name reads "link -> target" is stored as a Unix symbolic link to target.
inline bool MakeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& entry : entries) {
        QString name = entry.first;
        QByteArray content = entry.second;
        const int arrow = name.indexOf(QLatin1String(" -> "));
        const bool link = arrow > 0;
        const bool executable = !link && name.endsWith(QLatin1Char('*'));
        if (link) {
            content = name.mid(arrow + 4).toUtf8();
            name = name.left(arrow);
        } else if (executable) {
            name.chop(1);
        }
        QuaZipNewInfo info(name);
        info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther
                            | (executable ? QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther
                                          : QFileDevice::Permissions()));
        if (link)
            info.externalAttr = quint32(0120777) << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info) || file.write(content) != content.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}
