/*
 * Builds shell scripts in a temporary folder and puts them first on PATH, so that commands started
 * by a test run them instead of the real programs. The scripts and this class share their state as
 * files: the setters write the password, the accept-any flag and the sandbox path, and each script
 * run adds a numbered folder below calls. The readers rebuild the list of calls from those folders
 * each time, so nothing is cached in the object.
 */
#include "support/FakeSudo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Makes text one literal shell word. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
QString singleQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// True only when the whole content was written; an earlier file of that name is replaced.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

// A file that is missing and one that is empty both read as an empty text, so callers that must
// tell them apart test for existence.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Records the call, then (for sudo) checks the password and runs what is allowed. The fakes
// run for every command of a test's runs, so they read and count with the shell's built-ins
// rather than start programs for it.
const char* const RecordPart = R"SH(
entries() { if [ -e "$1" ]; then n=$#; else n=0; fi; }
content() { value=; IFS= read -r value < "$1" || :; }
entries "$FAKE"/calls/*
n=$((n + 1))
while ! mkdir "$FAKE/calls/$n" 2>/dev/null; do n=$((n+1)); done
rec="$FAKE/calls/$n"
printf '%s' "$PROGRAM" > "$rec/program"
i=0
for a in "$@"; do printf '%s' "$a" > "$rec/arg$i"; i=$((i+1)); done
)SH";

// Copies go by file name alone, so a later script of the same name replaces the earlier copy. In
// the sudo script this comes before the password check, so scripts of refused calls are kept too.
const char* const KeepPart = R"SH(
for a in "$@"; do
  case "$a" in *.sh) if [ -f "$a" ]; then cp "$a" "$FAKE/kept/"; fi ;; esac
done
)SH";

// The password check; an elevated shell that the password opens runs its commands through
// the session runner, which records each of them as a call of its own.
const char* const PasswordPart = R"SH(
if [ "$1" = "-n" ]; then
  shift
  if [ ! -f "$FAKE/accept-any" ]; then
    : > "$rec/denied"
    echo "sudo: a password is required" >&2
    exit 1
  fi
elif [ "$1" = "-S" ]; then
  shift
  if [ "$1" = "-p" ]; then printf '%s' "$2" >&2; shift 2; fi
  line=
  IFS= read -r line
  printf '%s' "$line" > "$rec/input"
  content "$FAKE/password"
  if [ ! -f "$FAKE/accept-any" ] && [ "$line" != "$value" ]; then
    : > "$rec/denied"
    echo "Sorry, try again." >&2
    exit 1
  fi
  if [ "$1" = "sh" ] && [ "$2" = "-c" ] && [ "$4" = "setup-elevated" ]; then
    printf '%s' "$line" > "$FAKE/session-input"
    exec "$@" "$FAKE/session/sudo" "$FAKE/bin"
  fi
fi
)SH";

// One command of an elevated shell: recorded as "-S <command>" with the shell's password.
const char* const SessionPart = R"SH(
content "$FAKE/session-input"
printf '%s' "$value" > "$rec/input"
shift
)SH";

// Blocked and merely recorded commands exit with 0, so the caller goes on as if they had worked.
// With the sandbox /tmp/box, the argument /tmp/box/a passes, while /etc/a and /tmp/box itself are
// blocked.
const char* const RunPart = R"SH(
while [ "$1" = "sudo" ]; do shift; done
[ $# -gt 0 ] || exit 0
if [ "$1" = "echo" ]; then exec "$@"; fi
[ -f "$FAKE/sandbox" ] || exit 0
content "$FAKE/sandbox"
root=$value
for a in "$@"; do
  case "$a" in
    "$root"/*) ;;
    /*) : > "$rec/blocked"; exit 0 ;;
  esac
done
case "$1" in
  mv|cp|mkdir|rm|rmdir|unzip|chmod|chown|find|ln) exec "$@" ;;
  "$root"/*) exec "$@" ;;
esac
: > "$rec/blocked"
exit 0
)SH";

// Finds the shell behind sudo's own options: in "-S -p PROMPT sh -c SCRIPT setup-elevated" sh is
// at 3, so -c must be at 4 and the marker at 6. value() gives an empty text past the end, so short
// calls do not match.
bool isSessionStart(const QStringList& args)
{
    const int sh = args.indexOf(QStringLiteral("sh"));
    return sh > 0 && args.value(sh + 1) == QLatin1String("-c") && args.value(sh + 3) == QLatin1String("setup-elevated");
}

} // namespace

QString FakeSudo::Call::line() const
{
    return args.join(QLatin1Char(' '));
}

// PATH is changed last, when the folders and scripts exist. Without a temporary folder it stays
// untouched and isValid() is false.
FakeSudo::FakeSudo(const QString& password) : m_password(password), m_oldPath(qgetenv("PATH"))
{
    if (!m_dir.isValid())
        return;
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("bin"));
    root.mkpath(QStringLiteral("calls"));
    root.mkpath(QStringLiteral("kept"));
    writeFile(m_dir.filePath(QStringLiteral("password")), m_password.toUtf8());
    root.mkpath(QStringLiteral("session"));
    writeProgram(QStringLiteral("sudo"), true);
    writeSessionRunner();
    // The old folders stay behind the fake one, since the scripts themselves need real programs
    // such as mkdir and cp.
    qputenv("PATH", QFile::encodeName(binDir()) + ':' + m_oldPath);
}

FakeSudo::~FakeSudo()
{
    qputenv("PATH", m_oldPath);
}

// Testing the script as well as the folder also catches a failed write in the constructor, which
// is not reported there.
bool FakeSudo::isValid() const
{
    return m_dir.isValid() && QFileInfo(binDir() + QStringLiteral("/sudo")).isExecutable();
}

QString FakeSudo::binDir() const
{
    return m_dir.filePath(QStringLiteral("bin"));
}

// The order of the parts matters: the recording part uses FAKE and PROGRAM and sets rec, which the
// password and run parts write to. Programs other than sudo end with success once recorded.
void FakeSudo::writeProgram(const QString& name, bool isSudo)
{
    QByteArray script = "#!/bin/sh\n";
    script += "FAKE=" + singleQuoted(m_dir.path()).toUtf8() + "\n";
    script += "PROGRAM=" + singleQuoted(name).toUtf8() + "\n";
    script += RecordPart;
    script += isSudo ? QByteArray(KeepPart) + PasswordPart + RunPart : QByteArray("exit 0\n");
    writeExecutable(binDir() + QLatin1Char('/') + name, script);
}

// This script lies outside the folder on PATH, so it is reached only by the path that the password
// part hands to the elevated shell.
void FakeSudo::writeSessionRunner()
{
    QByteArray script = "#!/bin/sh\n";
    script += "FAKE=" + singleQuoted(m_dir.path()).toUtf8() + "\n";
    // The added -S makes "mkdir a" recorded as "-S mkdir a", like a single sudo call; the session
    // part shifts it away again before the command is run.
    script += "PROGRAM=sudo\nset -- -S \"$@\"\n";
    script += QByteArray(RecordPart) + SessionPart + KeepPart + RunPart;
    writeExecutable(m_dir.filePath(QStringLiteral("session/sudo")), script);
}

void FakeSudo::writeExecutable(const QString& path, const QByteArray& script)
{
    writeFile(path, script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The flag is a file because the scripts are separate processes; each looks for it when it runs,
// so a change counts from the next call on.
void FakeSudo::setAcceptAnyPassword(bool accept)
{
    const QString flag = m_dir.filePath(QStringLiteral("accept-any"));
    if (accept)
        writeFile(flag, QByteArray());
    else
        QFile::remove(flag);
}

void FakeSudo::setSandbox(const QString& dir)
{
    const QString file = m_dir.filePath(QStringLiteral("sandbox"));
    // cleanPath drops a trailing slash, which the script's pattern needs: /tmp/box/ is stored as
    // /tmp/box, and the pattern adds the slash itself.
    if (dir.isEmpty())
        QFile::remove(file);
    else
        writeFile(file, QFile::encodeName(QDir::cleanPath(dir)));
}

void FakeSudo::addFakeProgram(const QString& name)
{
    writeProgram(name, false);
}

QString FakeSudo::keptScript(const QString& fileName) const
{
    return readText(m_dir.filePath(QStringLiteral("kept/") + fileName));
}

QList<FakeSudo::Call> FakeSudo::calls() const
{
    QDir callsDir(m_dir.filePath(QStringLiteral("calls")));
    QList<int> numbers;
    for (const QString& entry : callsDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        numbers.append(entry.toInt());
    // Sorted as numbers, since by name 10 would come before 2.
    std::sort(numbers.begin(), numbers.end());

    QList<Call> result;
    for (int number : numbers) {
        const QString dir = callsDir.filePath(QString::number(number)) + QLatin1Char('/');
        Call call;
        call.program = readText(dir + QStringLiteral("program"));
        // Argument files are numbered from 0 without gaps, so the first missing one ends the list.
        // An empty argument has an empty file and is therefore kept.
        for (int i = 0; QFile::exists(dir + QStringLiteral("arg%1").arg(i)); ++i)
            call.args.append(readText(dir + QStringLiteral("arg%1").arg(i)));
        call.readPassword = QFile::exists(dir + QStringLiteral("input"));
        call.input = readText(dir + QStringLiteral("input"));
        call.accepted = !QFile::exists(dir + QStringLiteral("denied"));
        call.blocked = QFile::exists(dir + QStringLiteral("blocked"));
        // An accepted shell start is left out because its commands have records of their own. A
        // refused one stays, so that the wrong password shows up.
        if (call.program == QLatin1String("sudo") && call.accepted && isSessionStart(call.args))
            continue;
        result.append(call);
    }
    return result;
}

// Reads the folders itself instead of using calls(), which leaves out the accepted starts. The
// order does not matter for a count, so nothing is sorted.
int FakeSudo::sessions() const
{
    int count = 0;
    QDir callsDir(m_dir.filePath(QStringLiteral("calls")));
    for (const QString& entry : callsDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = callsDir.filePath(entry) + QLatin1Char('/');
        QStringList args;
        for (int i = 0; QFile::exists(dir + QStringLiteral("arg%1").arg(i)); ++i)
            args.append(readText(dir + QStringLiteral("arg%1").arg(i)));
        count += isSessionStart(args) ? 1 : 0;
    }
    return count;
}

QStringList FakeSudo::lines() const
{
    QStringList result;
    // Calls of sudo appear without the program name, others with it: a fake tool called with a and
    // b gives "tool a b".
    for (const Call& call : calls())
        result.append(call.program == QLatin1String("sudo") ? call.line()
                                                            : call.program + QLatin1Char(' ') + call.line());
    return result;
}

// Both folders must be made again at once: the scripts do not create them, and the recording loop
// would retry its mkdir forever without calls. Numbering restarts at 1; password, sandbox and flag
// stay.
void FakeSudo::clear()
{
    QDir(m_dir.filePath(QStringLiteral("calls"))).removeRecursively();
    QDir(m_dir.filePath(QStringLiteral("kept"))).removeRecursively();
    QDir(m_dir.path()).mkpath(QStringLiteral("calls"));
    QDir(m_dir.path()).mkpath(QStringLiteral("kept"));
}
