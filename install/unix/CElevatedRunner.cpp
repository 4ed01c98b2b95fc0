#include "install/unix/CElevatedRunner.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace {

const char* const Ready = "setup-elevated ready\n";

// Started as "sh -c <this> setup-elevated [runner [folder]]". Each input line is one command,
// with "\" written "\\" and a line break "\n"; the answer is "<status> <output bytes> <error
// bytes>" on a line, then the output and the errors. A command runs as "<runner> <command>",
// the runner being the "sudo" that runs its arguments; the folder holding that "sudo" comes
// first on PATH. SIGTERM stops the command running and everything it started, answers with
// status -1 and what it printed so far, and ends the shell.
const char* const Server = R"SH(d=$(mktemp -d "${TMPDIR:-/tmp}/setup-elevated.XXXXXX") || exit 1
trap 'rm -rf "$d"' EXIT
runner=$1
shim=$2
if [ -z "$shim" ]; then
  shim=$d/bin
  mkdir "$shim" && printf '#!/bin/sh\nexec "$@"\n' > "$shim/sudo" && chmod 755 "$shim/sudo" || exit 1
fi
[ -n "$runner" ] || runner=$shim/sudo
PATH=$shim:$PATH
export PATH
job=
answer() {
  printf '%s %s %s\n' "$1" $(wc -c < "$d/out") $(wc -c < "$d/err")
  cat "$d/out" "$d/err"
}
stoptree() {
  kill -STOP "$1" 2>/dev/null
  for c in $(ps -A -o pid= -o ppid= | awk -v p="$1" '$2 == p { print $1 }'); do stoptree "$c"; done
  kill -KILL "$1" 2>/dev/null
}
stopped() {
  if [ -n "$job" ]; then
    stoptree "$job"
    wait "$job"
    answer -1
  fi
  exit 1
}
trap stopped TERM
printf 'setup-elevated ready\n'
while IFS= read -r line; do
  cmd=$(printf '%bx' "$line")
  cmd=${cmd%x}
  sh -c "\"\$0\" $cmd" "$runner" < /dev/null > "$d/out" 2> "$d/err" &
  job=$!
  wait "$job"
  s=$?
  job=
  answer "$s"
done
)SH";

// How long the shell has to answer once it was told to stop.
const int StopWaitMs = 5000;

} // namespace

CElevatedRunner::CElevatedRunner() = default;

CElevatedRunner::~CElevatedRunner()
{
    if (!m_process)
        return;
    m_process->closeWriteChannel();
    // A process object kills its process when destroyed: a root command cut off halfway
    // would leave a half-done installation behind, so a shell still busy is let go.
    if (!m_process->waitForFinished(StopWaitMs))
        (void)m_process.release();
}

QString CElevatedRunner::ServerScript()
{
    return QString::fromLatin1(Server);
}

QString CElevatedRunner::Prompt()
{
    return QStringLiteral("[setup] administrator password: ");
}

bool CElevatedRunner::IsRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void CElevatedRunner::Close()
{
    if (!m_process)
        return;
    m_process->closeWriteChannel();
    if (m_process->waitForFinished(StopWaitMs))
        m_process.reset();
}

void CElevatedRunner::Drop()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        m_process->terminate();
        if (!m_process->waitForFinished(StopWaitMs))
            (void)m_process.release();
    }
    m_process.reset();
    m_out.clear();
    m_err.clear();
}

bool CElevatedRunner::WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    // done() may take what it waits for: it is asked until it holds once, never after.
    bool reached = done();
    if (reached || !IsRunning())
        return reached;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QProcess* process = m_process.get();
    auto check = [&]() {
        m_out += process->readAllStandardOutput();
        m_err += process->readAllStandardError();
        if (!reached)
            reached = done();
        if (reached || process->state() == QProcess::NotRunning)
            loop.quit();
    };
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::readyReadStandardOutput, &loop, check);
    QObject::connect(process, &QProcess::readyReadStandardError, &loop, check);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, check);
    QObject::connect(process, &QProcess::errorOccurred, &loop, check);
    timer.start(timeoutMs);
    check();
    if (!reached && process->state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    check();
    return reached;
}

bool CElevatedRunner::Start(const QString& password, int timeoutMs)
{
    Drop();
    if (m_refusedSet && password == m_refused)
        return false;
    m_process = std::make_unique<QProcess>();
    ++m_starts;
    m_process->start(QStringLiteral("sudo"),
                     {QStringLiteral("-S"), QStringLiteral("-p"), Prompt(), QStringLiteral("sh"), QStringLiteral("-c"),
                      ServerScript(), QStringLiteral("setup-elevated")},
                     QIODevice::ReadWrite);
    // The password goes to sudo only when it asks: with cached credentials, it would reach
    // the shell instead. Asked a second time, sudo refused it.
    const QByteArray prompt = Prompt().toUtf8();
    int prompts = 0;
    bool refused = false;
    const bool ready = WaitFor(
        [&]() {
            const int asked = m_err.count(prompt);
            if (asked > prompts) {
                prompts = asked;
                if (prompts == 1)
                    m_process->write(password.toUtf8() + '\n');
                else
                    refused = true;
            }
            return refused || m_out.startsWith(Ready);
        },
        timeoutMs);
    if (!ready || refused || !m_out.startsWith(Ready)) {
        if (refused) {
            m_refused = password;
            m_refusedSet = true;
        }
        Drop();
        return false;
    }
    m_out.remove(0, int(qstrlen(Ready)));
    m_err.clear();
    return true;
}

bool CElevatedRunner::TakeAnswer(Result& result)
{
    const int end = m_out.indexOf('\n');
    if (end < 0)
        return false;
    const QList<QByteArray> head = m_out.left(end).split(' ');
    if (head.size() != 3)
        return false;
    const int outSize = head.at(1).toInt();
    const int errSize = head.at(2).toInt();
    if (m_out.size() < end + 1 + outSize + errSize)
        return false;
    result.exitCode = head.at(0).toInt();
    result.output = m_out.mid(end + 1, outSize);
    result.errors = m_out.mid(end + 1 + outSize, errSize);
    m_out.remove(0, end + 1 + outSize + errSize);
    return true;
}

CElevatedRunner::Result CElevatedRunner::Run(const QString& commandLine, const QString& password, int timeoutMs)
{
    Result result;
    if (m_busy)
        return result;
    m_busy = true;
    result = RunNow(commandLine, password, timeoutMs);
    m_busy = false;
    return result;
}

CElevatedRunner::Result CElevatedRunner::RunNow(const QString& commandLine, const QString& password, int timeoutMs)
{
    Result result;
    if (!IsRunning() && !Start(password, timeoutMs)) {
        result.errors = m_err;
        return result;
    }
    const QString sudo = QStringLiteral("sudo ");
    QByteArray line = (commandLine.startsWith(sudo) ? commandLine.mid(sudo.size()) : commandLine).toUtf8();
    line.replace('\\', "\\\\").replace('\n', "\\n");
    m_process->write(line + '\n');
    result.finished = WaitFor([&]() { return TakeAnswer(result); }, timeoutMs);
    if (result.finished)
        return result;
    // Past the limit or lost: the shell stops the command and everything it started and
    // answers with what it printed so far; the next command starts a new shell.
    if (IsRunning()) {
        m_process->terminate();
        WaitFor([&]() { return TakeAnswer(result); }, StopWaitMs);
    }
    result.exitCode = -1;
    Drop();
    return result;
}
