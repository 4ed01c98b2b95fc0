#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "install/CSetupManager.h"
#include "install/unix/CElevatedRunner.h"
#include "install/unix/CSetAside.h"
#include "install/unix/CPathOwnership.h"
#include "install/unix/CPlacedFiles.h"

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
    // Commands still running go on to their end: the elevated shell is let go, not killed.
    ~CUnixSetupManager() override;

    // The administrator password typed last. It only ever reaches sudo on standard input.
    QString m_password;
    // The overall limit RunCommand waits for one command; a command still running then is
    // stopped and counts as failed.
    int m_commandTimeoutMs = 4 * 60 * 60 * 1000;
    // Exit status of the last RunCommand: -1 when it could not start, crashed or was stopped.
    int m_lastExitCode = 0;

    void Extract(const QString& zipFile) override;
    QString AheadFolder(const QString& archive) const override;
    void MakeDir(const QString& dir) override;
    void RemoveDir(const QString& dir) override;
    void PlaceFile(const QString& source, const QString& target) override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    // The release record "<install-location record>.release", trusted only when root owns it.
    qint64 LoadRelease() override;
    void SaveRelease(qint64 release) override;
    void RemoveTempDir() override;
    void MakeTempDir() override;
    // Stages the downloaded file in the staging tree, see StagesPackage().
    void CopyPackage(const QString& source, const QString& target) override;
    // Archives for the installation folder are unpacked into one staging tree, and the other
    // packages are put there too; root puts the tree in place with a single command once all
    // are there.
    bool StagesPackage(const QString& fileName) const override;
    void PlaceStaged() override;
    // Also needs the shell and sudo, and a temporary folder where scripts may run.
    QString UnmetPrecondition() override;
    // Every package is unpacked and staged in the temporary folder before the first change.
    bool PreparesBeforeChanges() const override;
    // Room on every file system the prepared files go to, and targets the administrator can
    // change (not read-only, not immutable).
    QString UnmetAfterPreparation() override;
    // A failed run puts back what it had kept aside; a good one lets it go.
    void EndChanges(bool good) override;
    bool RestoresOnFailure() const override;

    // The journal an interrupted run left beside the installation record: a run cut off while
    // it changed the computer is undone, one whose every file was in place is completed.
    // Returns what was done, for the user (empty: there was nothing to do), and records a
    // failure when it could not be done. Needs the password.
    QString FinishInterruptedRun() override;
    // Path of the journal of the run in flight, beside the installation record.
    QString JournalPath() const;

    // Runs commandLine as root as "sh -c" would run "sudo <commandLine>", a leading "sudo" of
    // commandLine being that one, in the elevated shell of the run (m_elevated: sudo is started
    // once, and the password goes to it on standard input only), and returns what it printed
    // on standard output. Waits until the command ends (the window
    // keeps painting meanwhile), at most m_commandTimeoutMs; its exit status is left in
    // m_lastExitCode.
    QByteArray RunCommand(const QString& commandLine);
    // RunCommand; a command that does not exit with 0 records failure as the run's failure.
    bool RunChecked(const QString& commandLine, const QString& failure);
    enum class PasswordAnswer { Accepted, Refused, Cancelled };
    // "sudo -S echo testpwd" with m_password, in a sudo of its own: true when it printed.
    bool PasswordWorks();
    // Asks m_passwordSource for the password until "sudo echo testpwd" prints something, at most
    // three times. Cancelled when the source gives none before any was tried (the user cancels
    // the dialog, or there is no source): nothing is run then.
    PasswordAnswer AskPassword();
    // AskPassword; when no password passed, the run ends before any change with a failure
    // that says why and that nothing was changed, and m_passwordFailed is set.
    bool PasswordAccepted();
    // Whether sudo runs a command without asking for a password (root, cached credentials):
    // "sudo -n true", which never counts as a failed password attempt.
    bool SudoNeedsNoPassword();
    // Makes the script executable, runs it as root and deletes it. Only a script this installer
    // has just written is run: a link, a file of someone else or one that others may change is
    // refused, and the run fails. Nothing runs once the run has failed. True when the script
    // ran and exited with 0.
    bool RunScript(const QString& path);
    // Runs a script this installer has just written as root whether or not the run has
    // failed (to check or to put back); its standard output is left in output. True when it
    // exited with 0.
    bool RunOwnScript(const QString& path, QByteArray* output = nullptr);
    // Writes text as the script fileName in the temporary folder and runs it with RunOwnScript.
    bool RunOwnScriptText(const QString& fileName, const QString& text, QByteArray* output = nullptr);
    // Writes a generated file afresh as UTF-8: whatever held the name is removed first, and the
    // file is created new, so that nothing placed there earlier is written through or kept.
    static bool WriteNewTextFile(const QString& path, const QString& text);
    // WriteNewTextFile for a file the run needs (an entry, a launch script, a rules file, a
    // script): true when it was written; otherwise the run fails with a reason naming the file.
    bool WriteTextFile(const QString& path, const QString& text);
    // Makes the temporary folder, writes the script fileName there with write, hands the
    // temporary files over to root when asked and runs the script as root (RunScript). True
    // when the script ran and succeeded.
    bool RunGeneratedScript(const QString& fileName, const std::function<bool(const QString& path)>& write,
                            bool handOverTempFiles = false);
    // "dir/name".
    static QString JoinPath(const QString& dir, const QString& name);
    // Hands the files in the temporary folder over to root, not writable by others, so that
    // what the scripts move into place belongs to root. A file that shares its data with
    // another name (a package in the user's cache) is copied first, so that the other name
    // keeps its owner.
    bool HandOverTempFiles();
    // A run that changes the installation folder records, once it is over, what it placed
    // there (see RecordPlacedFiles()).
    void BeginChanges() override;
    // The folders of the installation that root owns become writable by root alone, the
    // folder itself included (an installation of an earlier version left them open to every
    // user); folders of other users are not entered. True when they are closed.
    bool CloseInstallDir();
    // The paths where root is about to write that another user owns, or that is a link
    // where the installation puts none: anything in the installation folder, and every path
    // of RootWriteTargets(), and the folders above the installation folder. Up to ten of them;
    // empty when there is none.
    QStringList UnsafeTargets() const;
    // Paths outside the installation folder where the run writes as root, each with whether
    // the installation itself puts a link there. The installation record and the record of
    // placed files by default.
    struct RootTarget
    {
        QString path;
        bool linkAllowed = false;
        bool tree = false;  // a folder root fills: everything in it is checked
    };
    virtual QList<RootTarget> RootWriteTargets() const;
    // Names in the installation folder that the scripts put there, besides the staged packages.
    virtual QStringList ScriptPlacedNames() const;
    // Where the record of the files placed in the installation folder lives: beside the
    // installation record, "<record>.files".
    QString PlacedRecordPath() const;
    // Writes the record of what the installation folder holds from this and earlier runs and
    // hands it to root. Failure fails the run.
    bool RecordPlacedFiles();
    // The script lines that remove pattern (a name or "*" pattern in the installation
    // folder) with command, sparing what the installation did not place (CPlacedFiles). A
    // quoted pattern is one literal name, shell-quoted in the line.
    QStringList RemovalLines(const QString& command, const QString& pattern, bool quoted = false) const;
    // What an ended removal left in the installation folder, as a note for its result:
    // empty when the folder is gone.
    QString KeptFilesNote() const;
    // Puts the file source (in the private temporary folder) at target as root's file.
    bool PlaceRootFile(const QString& source, const QString& target, const QString& failure);
    // Before a removal: the commands and folders it needs are usable, and the folder is closed. Otherwise the run ends
    // as "Failed" with the reason, before anything is removed, and false is returned.
    bool UninstallPossible();
    // The first folder below to (or to itself) that a staged tree in from would be written into
    // and that is a link or belongs to another user; empty when there is none.
    static QString ForeignFolder(const QString& from, const QString& to);
    // Copies one file as root; true when the copy succeeded.
    bool CopyFile(const QString& source, const QString& target);

    // The tree in the temporary folder that collects the packages for the installation folder.
    QString StagedTree() const;

    // Path of the install-location record ("/usr/local/<OemName>.log"); tests point it elsewhere.
    virtual QString InstallRecordPath() const;
    // Path of the release record, beside the install-location record.
    QString ReleaseRecordPath() const;

    // The value as one double-quoted shell word: ShellQuoted("a b") is "\"a b\"", and ", $, `
    // and \ inside are escaped so that they stay literal.
    static QString ShellQuoted(const QString& value);
    // The text that goes between a pair of shell double quotes: ", $, ` and \ escaped.
    static QString EscapedInDoubleQuotes(const QString& value);
    // The value as one shell word where it stands unquoted: unchanged when it holds only
    // characters the shell takes literally, ShellQuoted otherwise.
    static QString ShellWord(const QString& value);

    // The shell run as root that runs every command of the run.
    CElevatedRunner m_elevated;

protected:
    // Who owns what where root writes, and what the installation placed in its folder.
    CPathOwnership m_owners;
    CPlacedFiles m_placedFiles;
    // The sh, sudo, temporary folder and root write checks of UnmetPrecondition(): empty when
    // they pass, else the reason.
    QString CommandsUnusable();
    // Closes the installation folder and reads what was placed there; for an installation,
    // also the check of UnsafeTargets(). Empty when the run may go on, else the reason.
    QString PrepareInstallDir(bool installing);
    // One line of the installation log for a command that RunCommand ran.
    void LogCommand(const QString& commandLine, const CElevatedRunner::Result& result);
    // True when dir is a real folder (not a link) owned by this user that nobody else may use.
    static bool IsPrivateDir(const QString& dir);
    // True when something below dir (links not followed) belongs to another user than this one.
    static bool HoldsForeignEntries(const QString& dir);
    // Whether a package of this file name is unpacked into the temporary folder, where the
    // scripts take its files from, rather than into the installation folder.
    virtual bool UnpacksIntoTemp(const QString& packageName) const;
    // The command that puts the unpacked tree "from" into the folder "to" as root, replacing
    // every file of the same name.
    virtual QString PlaceTreeCommand(const QString& from, const QString& to) const;
    // Whether the run keeps aside what it changes (SetAside()) and puts it back on failure:
    // true by default.
    virtual bool KeepsAside() const;
    // The end of a find command run as root that prints each path found that root may not
    // change (read-only, immutable): GNU find's own test by default.
    virtual QString NotWritablePrint() const;
    // What the run may replace or remove, to keep aside before the first change: the
    // installation folder and the record here; each platform adds its other targets.
    virtual void AddChangedAreas(CSetAside& aside) const;
    // Bytes the prepared files need in each target folder: the staged tree in the
    // installation folder here; each platform adds its other targets.
    virtual QList<QPair<QString, qint64>> PlacedSizes() const;
    // Runs the check script text as root; each line it prints names a path that is not as
    // the step left it. A failure naming them is recorded with the text failureKey of the
    // second table ("check.not.placed" or "check.not.removed"), given script and the paths.
    bool CheckPlaced(const char* failureKey, const QString& script, const QString& checkScript);
    // The check, run as root after a cleanup script, that prints every path the script was
    // to remove ("sudo rm" lines) and that is still there.
    static QString RemovalCheck(const QString& cleanupScript);
    // Writes the cleanup script with write, runs it as root and checks that nothing it was to
    // remove is left (RemovalCheck).
    void RunCleanupScript(const std::function<bool(const QString& path)>& write);
    // Size of every file below path (a file: its own size).
    static qint64 TreeSize(const QString& path);

private:
    // Writes the journal as root beside the record; false (and a recorded failure) when not.
    bool WriteJournal(CSetAside::Step step);
    // Keeps aside what the run may change and writes the journal; a failure is recorded.
    void SetAside();
    // Room on every target's file system for PlacedSizes(); empty when there is enough.
    QString TargetRoomShortage() const;
    // A target the administrator cannot change (read-only or immutable); empty when none.
    QString UnchangeableTarget();

    CSetAside m_aside;
    bool m_asideTaken = false;

    // Placed entries of the installation folder before the run and placed in this run.
    QStringList m_placedBefore;
    QStringList m_placedThisRun;
    // The run has changed the installation folder: the record is written before the temporary
    // folder goes.
    bool m_recordDue = false;
    // The packages staged in StagedTree() and not yet placed, by file name, in their order.
    QStringList m_stagedPackages;
};
