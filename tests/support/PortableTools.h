#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Stand-ins for the file tools a script may call (cp, ln, mv, rm, mkdir, find, ls, sed, stat,
// chmod, chown, readlink) that accept only what both the GNU and the BSD tools accept: a call
// with a long option, an option letter or a find primary that only the GNU tool knows is
// refused (exit status 64, "refused: <tool> <arguments>" on standard error and in refused()),
// and any other call runs the real tool. The folder goes first on PATH until the object is
// destroyed; or, given a folder (one that sudo's own PATH takes first, in a private namespace),
// the stand-ins are written there and PATH stays as it is.
class PortableTools
{
public:
    explicit PortableTools(const QString& folder = QString());
    ~PortableTools();
    PortableTools(const PortableTools&) = delete;
    PortableTools& operator=(const PortableTools&) = delete;

    bool isValid() const { return m_valid; }
    // Every refused call, one a line.
    QByteArray refused() const;

private:
    bool install(const QString& tool, const QByteArray& optionLetters, const QByteArray& findPrimaries = QByteArray());

    QTemporaryDir m_temporary;
    QString m_folder;
    QByteArray m_oldPath;
    bool m_valid = false;
};
