#pragma once

#include <QByteArray>
#include <QString>

#include "install/CSetupManager.h"

// Common base of the Linux and macOS managers: every change outside the user's own files is a
// shell command run as root through sudo, with the administrator password asked once per run.
class CUnixSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CUnixSetupManager();

    QString m_password;

    void Extract(const QString& zipFile) override;
    void MakeDir(const QString& dir) override;
    void RemoveDir(const QString& dir) override;
    void PlaceFile(const QString& source, const QString& target) override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    void RemoveTempDir() override;
    void MakeTempDir() override;
    void CopyPackage(const QString& source, const QString& target) override;

    QByteArray RunCommand(const QString& commandLine);
    bool AskPassword();
    void RunScript(const QString& path);
    void CopyFile(const QString& source, const QString& target);

    // Path of the install-location record ("/usr/local/<OemName>.log"); tests point it elsewhere.
    virtual QString InstallRecordPath() const;

    // Quotes a value for a shell command, for the place it stands in:
    // ShellQuoted("a b") is "\"a b\"" and a value with ", $, ` or \ keeps them literal.
    static QString ShellQuoted(const QString& value);
};
