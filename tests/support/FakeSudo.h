#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in for sudo (and other programs that would change the machine) that a test puts
// first on PATH. Every call is recorded with its arguments byte for byte. Called with -S, it
// reads one line from standard input and compares it with the password; a wrong one fails
// like sudo does ("Sorry, try again." on standard error, exit status 1, nothing run). Called
// with -n, it runs only with cached credentials (setAcceptAnyPassword), and otherwise fails
// like sudo ("a password is required", exit status 1).
//
// Leading "sudo" words of the command are skipped (sudo run by root needs no password). After
// that, "echo" is run, so "sudo echo testpwd" prints like the real one. Nothing else runs,
// unless a sandbox folder is set: then mv, cp, mkdir, rm, rmdir, unzip, chmod, chown, find and
// ln, and programs lying inside the sandbox, are run when every argument that starts with "/"
// lies inside it.
// Anything else is recorded as blocked and not run.
//
// Called with "-S -p PROMPT", it prints PROMPT on standard error before it reads the password.
// The elevated shell of the installer ("sh -c <script> setup-elevated") is started for real
// with the right password; each command it runs is then recorded as a call of its own, as
// "-S <command>" with the shell's password as input, so that tests compare the commands run
// as root whether they run in one shell or one sudo each. The shell's start is no call.
//
// The constructor prepends the fake's folder to PATH; the destructor restores PATH.
class FakeSudo
{
public:
    struct Call
    {
        QString program;         // "sudo", or the name given to addFakeProgram
        QStringList args;        // argv without the program name
        bool readPassword = false;
        QString input;           // the line read from standard input with -S
        bool accepted = true;    // password right (or not asked)
        bool blocked = false;    // would have run outside the sandbox, so not run
        QString line() const;    // args joined by single spaces, for readable comparisons
    };

    explicit FakeSudo(const QString& password = QStringLiteral("secret"));
    ~FakeSudo();
    FakeSudo(const FakeSudo&) = delete;
    FakeSudo& operator=(const FakeSudo&) = delete;

    bool isValid() const;
    QString binDir() const;
    QString password() const { return m_password; }

    // Like cached credentials: any password (or none) is accepted.
    void setAcceptAnyPassword(bool accept);
    // Folder inside which commands are really run (empty: record only).
    void setSandbox(const QString& dir);
    // Installs a further fake program of that name that only records its calls.
    void addFakeProgram(const QString& name);
    // Script files (ending in ".sh") named in a call are copied here before anything runs,
    // so a test can read scripts that are deleted after running.
    QString keptScript(const QString& fileName) const;

    QList<Call> calls() const;
    QStringList lines() const;       // Call::line() of every call, in order
    int sessions() const;            // elevated shells started (password right or not)
    void clear();

private:
    void writeProgram(const QString& name, bool isSudo);
    void writeSessionRunner();
    void writeExecutable(const QString& path, const QByteArray& script);

    QTemporaryDir m_dir;
    QString m_password;
    QByteArray m_oldPath;
};
