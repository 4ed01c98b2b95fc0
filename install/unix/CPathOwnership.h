#pragma once

#include <QString>
#include <QStringList>

// Who may have put something at a path that root is about to write, delete or run: root, the
// user running the installer (the administrator, who may act as root anyway) or somebody
// else. Paths are looked at themselves, never through a link.
class CPathOwnership
{
public:
    // installer: the user id of the one running the installer (this process by default).
    explicit CPathOwnership(unsigned installer);
    CPathOwnership();

    // Whether path exists (a dangling link counts).
    static bool Exists(const QString& path);
    static bool IsLink(const QString& path);
    static bool IsRealDir(const QString& path);
    // Whether path belongs to a user other than root and the installer; false when missing.
    bool IsForeign(const QString& path) const;
    // Whether root may write at path: it is missing, or it belongs to root or the installer and
    // is no link (a link only where linkAllowed, because the installation itself puts one there).
    bool MayWrite(const QString& path, bool linkAllowed) const;
    // The first path in the tree at dir (dir included) that another user owns, or that is a
    // link when linksAllowed is false; empty when there is none. Links are never followed and
    // another user's folder is not entered.
    QString FirstUnsafe(const QString& dir, bool linksAllowed) const;
    // The same, every such path up to limit of them, in name order.
    QStringList Unsafe(const QString& dir, bool linksAllowed, int limit) const;

    // The nearest folder above path (followed through links) that another user owns or that
    // everybody may change entries of without the sticky bit: there, the folder at path could
    // be swapped for another. Empty when there is none.
    QString UnsafeAncestor(const QString& path) const;

private:
    unsigned m_installer;
};
