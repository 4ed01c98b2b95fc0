/*
 * Writes one shell script per tool into a folder, each carrying the real tool's path and the
 * option letters or primaries to refuse. With a temporary folder of its own, the constructor puts
 * that folder first on PATH and the destructor restores the old value. The scripts append refused
 * calls to a log there, which refused() reads back.
 */
#include "support/PortableTools.h"

#include <QFile>
#include <QStandardPaths>

namespace {

// Refuses the call when an argument (before a "--") is a long option, a short option holding
// one of LETTERS, or one of the PRIMARIES; otherwise runs REAL with the same arguments.
const char* const Wrapper = R"SH(
for a in "$@"; do
    case "$a" in
        --) break ;;
        --*) bad=1 ;;
        -*) for p in $PRIMARIES; do [ "$a" = "$p" ] && bad=1; done
            if [ -z "$PRIMARIES" ] && [ -n "$LETTERS" ]; then
                case "$a" in -*[$LETTERS]*) bad=1 ;; esac
            fi ;;
    esac
done
if [ -n "$bad" ]; then
    echo "refused: $TOOL $*" | tee -a "$LOG" >&2
    exit 64
fi
exec "$REAL" "$@"
)SH";

QByteArray singleQuoted(const QByteArray& text)
{
    QByteArray quoted = text;
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace

PortableTools::PortableTools(const QString& folder)
    : m_folder(folder.isEmpty() ? m_temporary.path() : folder), m_oldPath(qgetenv("PATH"))
{
    if (folder.isEmpty() && !m_temporary.isValid())
        return;
    // Letters GNU gives these tools and BSD does not (or gives another meaning).
    m_valid = install(QStringLiteral("cp"), "ltTdbus") && install(QStringLiteral("ln"), "tTrbv")
              && install(QStringLiteral("mv"), "tTub") && install(QStringLiteral("rm"), "I")
              && install(QStringLiteral("mkdir"), "Z") && install(QStringLiteral("ls"), "NQZX")
              && install(QStringLiteral("sed"), "rzsu") && install(QStringLiteral("stat"), "ct")
              && install(QStringLiteral("chmod"), "c") && install(QStringLiteral("chown"), "c")
              && install(QStringLiteral("readlink"), "fem")
              && install(QStringLiteral("find"), QByteArray(),
                         "-writable -readable -executable -printf -fprintf -fprint -fprint0 -fls -xtype "
                         "-context -regextype -iwholename -wholename -lname -ilname");
    if (m_valid && folder.isEmpty())
        qputenv("PATH", QFile::encodeName(m_folder) + ':' + m_oldPath);
}

PortableTools::~PortableTools()
{
    qputenv("PATH", m_oldPath);
}

QByteArray PortableTools::refused() const
{
    // Created by the first refusal, so a missing log reads as no refusals.
    QFile log(m_folder + QStringLiteral("/refused.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Letters are matched anywhere in a short option group, so cp -at is refused for its t. A
// non-empty findPrimaries switches that test off and compares whole arguments instead.
bool PortableTools::install(const QString& tool, const QByteArray& optionLetters, const QByteArray& findPrimaries)
{
    const QString real = QStandardPaths::findExecutable(tool);
    if (real.isEmpty())
        return false;
    QByteArray script = "#!/bin/sh\n";
    script += "TOOL=" + tool.toUtf8() + "\nREAL=" + singleQuoted(QFile::encodeName(real)) + "\n";
    script += "LETTERS=" + singleQuoted(optionLetters) + "\nPRIMARIES=" + singleQuoted(findPrimaries) + "\n";
    script += "LOG=" + singleQuoted(QFile::encodeName(m_folder + QStringLiteral("/refused.log"))) + "\n";
    script += Wrapper;
    QFile file(m_folder + QLatin1Char('/') + tool);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    // Mode 0755: the shell has to read the script, so other users need the read bit as well as the
    // execute bit.
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther);
}
