#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "install/CSetupManager.h"

class QProcess;

// Common base of the Linux and macOS managers: every change outside the user's own files is a
// shell command run as root through sudo, with the administrator password asked once per run.
//
// Every value that goes into a command is escaped for the quoting it stands in, so a folder or
// a name holding quotes, "$", back-quotes, backslashes or spaces stays one literal argument.
class CUnixSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CUnixSetupManager();
    // Commands still running go on to their end: their processes are let go, not killed.
    ~CUnixSetupManager() override;

    // The administrator password typed last. It only ever reaches sudo on standard input.
    QString m_password;
    // Where AskPassword takes the password from instead of the dialog, when set: it stores the
    // next password to try and returns true, or returns false when it has no more to offer.
    std::function<bool(QString& password)> m_passwordSource;
    // How long RunCommand waits for a command before the caller goes on.
    int m_commandTimeoutMs = 30000;

    void Extract(const QString& zipFile) override;
    void MakeDir(const QString& dir) override;
    void RemoveDir(const QString& dir) override;
    void PlaceFile(const QString& source, const QString& target) override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    void RemoveTempDir() override;
    void MakeTempDir() override;
    void CopyPackage(const QString& source, const QString& target) override;

    // Runs "sudo -S <commandLine>" through "sh -c" with the password on standard input and
    // returns what it printed on standard output. Waits at most 30 s; a command still running
    // then goes on by itself, also past this manager's life, and its process object is
    // deleted when it ends.
    QByteArray RunCommand(const QString& commandLine);
    // Asks for the password with CPwdDlg until "sudo echo testpwd" prints something, at most
    // three times. True when a password passed.
    bool AskPassword();
    // Makes the script executable, runs it as root and deletes it.
    void RunScript(const QString& path);
    // Copies one file as root.
    void CopyFile(const QString& source, const QString& target);

    // Path of the install-location record ("/usr/local/<OemName>.log"); tests point it elsewhere.
    virtual QString InstallRecordPath() const;

    // The value as one double-quoted shell word: ShellQuoted("a b") is "\"a b\"", and ", $, `
    // and \ inside are escaped so that they stay literal.
    static QString ShellQuoted(const QString& value);
    // The text that goes between a pair of shell double quotes: ", $, ` and \ escaped.
    static QString EscapedInDoubleQuotes(const QString& value);
    // The value as one shell word where it stands unquoted: unchanged when it holds only
    // characters the shell takes literally, ShellQuoted otherwise.
    static QString ShellWord(const QString& value);

protected:
    // One line of the installation log for a command that RunCommand ran.
    void LogCommand(const QString& commandLine, QProcess& process, bool finished);
    // True when dir is a real folder (not a link) owned by this user that nobody else may use.
    static bool IsPrivateDir(const QString& dir);
};
