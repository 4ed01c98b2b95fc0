#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "config/CSelectionRule.h"

class QIODevice;
class QTextStream;
class CSetupConfig;
class CSetupManager;

// The installer without a window, for scripts and remote sessions. It uses the same brand
// detection, configuration fetch, package checks and installation managers as the wizard, and
// ends with one of the exit codes below.
class CCommandLine
{
public:
    enum ExitCode { Success = 0, Failed = 1, BadUsage = 2, NoConfiguration = 3, CheckFailed = 4, NoPassword = 5 };
    enum class Action { None, Help, Version, List, Install, Update, Uninstall, CleanCache };

    // What the arguments ask for.
    struct Request
    {
        Action action = Action::None;
        bool json = false;
        bool yes = false;
        bool passwordStdin = false;
        bool dryRun = false;      // print what the run would do and stop
        bool productsGiven = false;
        QList<int> products;      // product indexes (Showrun ... Unitool)
        bool optionsGiven = false;
        QList<int> options;       // option indexes (Manuals ... Midi)
        QString dir;              // installation folder, "/" separated, no trailing "/"
        int language = -1;        // index in the text table; -1: unchanged
        QString logPath;
    };

    // out receives the result, err the progress and the messages; in is read for the password
    // and for the confirmation. interactive: in and err belong to a terminal.
    CCommandLine(QTextStream& out, QTextStream& err, QIODevice& in, bool interactive);

    // Makes the installation manager; the platform's when not set (tests set their own).
    std::function<CSetupManager*()> m_managerFactory;
    // Called once the password has been read from the input, when set.
    std::function<void()> m_passwordRead;

    // Checks the arguments (without the program name) without touching the network or the
    // disk. On a refusal, error names the argument at fault.
    static bool Parse(const QStringList& arguments, Request& request, QString& error);

    // Language index of a code such as "de" or "pt-BR"; -1 for an unknown code.
    static int LanguageOfCode(const QString& code);

    // The whole run; exePath and exeDir as for the wizard's brand detection.
    int Run(const QStringList& arguments, const QString& exePath, const QString& exeDir);

    // The options for the administrator password only where the manager asks for one.
    static QString UsageText(const QString& programName, bool passwordOption);

private:
    static bool ApplyFlag(const QString& argument, Request& request, QString& error);
    static bool ApplyValue(const QString& argument, const QString& value, Request& request, QString& error);
    static bool CheckCombination(const Request& request, QString& error);
    // The factory's manager, else the platform's.
    std::unique_ptr<CSetupManager> MakeManager() const;
    // Everything after the log is open: the configuration, then the action asked for.
    int RunConfigured(const Request& request, CSetupConfig& config);
    int Refuse(const QString& error);
    int List(const Request& request, const CSetupManager& manager);
    int CleanCache(const CSetupManager& manager);
    int Change(const Request& request, CSetupConfig& config);
    static bool SelectForInstall(const Request& request, const CSelectionRule& rule, CSelection& selection,
                                 QString& error);
    // Prints what the run will do: products, options, folder, download and room.
    void PrintSummary(QTextStream& stream, const CSelectionRule& rule, const CSelection& selection, RunKind kind,
                      CSetupManager& manager);
    // After a removal: empties the package cache and says so.
    void ClearCacheAfterRemoval(const CSetupManager& manager);
    bool Confirm(const QString& plan);
    // Lets the Unix managers take the password given on standard input (once per use).
    void GivePassword(CSetupManager& manager);
    int Execute(const Request& request, CSetupManager& manager);
    // Whether a run that needs the administrator has a way to act as one: a password on
    // standard input, or sudo without one (root, cached credentials). When it has none, says
    // how to give one and the run ends with NoPassword, nothing changed and no password tried.
    bool MayActAsAdministrator(const Request& request, CSetupManager& manager);
    void Progress(const QString& line, bool final);

    QTextStream& m_out;
    QTextStream& m_err;
    QIODevice& m_in;
    bool m_interactive;
    QString m_programName;
    QString m_password;
    QString m_logPath;
    bool m_checkFailed = false;
    int m_progressWidth = 0;
};

// True when main() is to run the command line rather than the window: there are arguments
// other than what a desktop adds when it starts the program.
bool WantsCommandLine(int argc, char* argv[]);
// main() for the command line: makes a window-less application object and runs CCommandLine
// on the standard streams.
int RunCommandLine(int argc, char* argv[]);
