#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

// One shell run as root through sudo for the whole run, started once the password is known:
// it runs the commands it is sent one after the other and answers each with its exit status,
// standard output and standard error. It is reached only through its own standard input and
// output, which this process alone holds, and it ends when its input closes.
//
// Inside it a "sudo" first on PATH (in a folder of root's own, which it removes when it ends)
// runs its arguments as they stand, so that the generated scripts keep their "sudo" lines
// without starting sudo again.
//
// It runs nothing that one "sudo -S <command>" per command did not run: the same commands of
// this installer, with the same password, as the same administrator.
class CElevatedRunner
{
public:
    struct Result
    {
        int exitCode = -1;  // -1: not run, cut off, or the shell was lost
        bool finished = false;  // false: stopped past the limit, or never started
        QByteArray output;
        QByteArray errors;
    };

    CElevatedRunner();
    // Closes the shell's input: a command still running goes on to its end, nothing is killed.
    ~CElevatedRunner();
    CElevatedRunner(const CElevatedRunner&) = delete;
    CElevatedRunner& operator=(const CElevatedRunner&) = delete;

    // Runs commandLine ("sudo <command>" or "<command>", as for "sh -c") as root and waits for
    // its end, at most timeoutMs, with the event loop running meanwhile. The shell is started
    // first when none is running, giving password to sudo when it asks for one; a password
    // that sudo refused is not tried again. A command past the limit is stopped with what
    // it started, and the shell with it. Not run while another command is under way.
    Result Run(const QString& commandLine, const QString& password, int timeoutMs);
    // Whether a shell is running.
    bool IsRunning() const;
    // Whether a command is under way (Run() waits with the event loop running, so something
    // called meanwhile may want a command of its own).
    bool IsBusy() const { return m_busy; }
    // How many times sudo was started for a shell.
    int Starts() const { return m_starts; }
    // Closes the shell's input and waits a little for its end.
    void Close();

    // The shell's program text, given to "sh -c".
    static QString ServerScript();
    // The prompt sudo is asked to print before it reads the password.
    static QString Prompt();

private:
    bool Start(const QString& password, int timeoutMs);
    Result RunNow(const QString& commandLine, const QString& password, int timeoutMs);
    // Runs the event loop until done() holds, the shell ends or timeoutMs pass; true when done.
    bool WaitFor(const std::function<bool()>& done, int timeoutMs);
    // Takes one complete answer from the output read so far into result.
    bool TakeAnswer(Result& result);
    void Drop();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
    int m_starts = 0;
    bool m_busy = false;
    // The password sudo refused: not offered again.
    QString m_refused;
    bool m_refusedSet = false;
};
