/*
 * Runs the installer without a window: it turns the program arguments into a Request, carries out
 * the one action asked for and returns the exit code. RunCommandLine() sets up the streams and the
 * terminal; Run() then parses, reads the password if asked to, finds the brand, opens the log and
 * only then creates a manager. What needs the brand configuration goes through RunConfigured() to
 * List() or Change(), and Change() hands a confirmed run to Execute(), which waits in an event
 * loop for the manager's signals. Results go to the output stream, questions and progress to the
 * error stream.
 */
#include "app/CCommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "app/Brand.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "config/CSetupConfig.h"
#include "config/FolderName.h"
#include "config/SharedState.h"
#include "install/CInstallLog.h"
#include "install/CRunEstimate.h"
#include "install/CRunProgress.h"
#include "install/CSetupManager.h"
#include "install/CTempDirGuard.h"
#include "install/ManagerFactory.h"
#include "install/unix/CUnixSetupManager.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {

// Without a terminal, the overall line is repeated at most this often within one package.
constexpr qint64 PlainLineMs = 5000;

// Language codes in the order of the text table's columns.
const char* const LanguageCodes[LanguageCount] = {"en", "fr", "de", "nl", "es", "it", "pt-BR", "cs",
                                                  "pl", "ru", "el", "zh-CN", "zh-TW", "ko", "ja"};

// Index of the product or option whose key equals name, ignoring case; -1 if none.
template <typename KeyOf>
int IndexOfKey(const QString& name, int count, KeyOf keyOf)
{
    for (int i = 0; i < count; ++i) {
        if (name.compare(keyOf(i), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Turns a comma-separated list into indexes, in the order given and without duplicates: "Brixel,
// brixel" yields one entry. The first unknown name ends the parse and is handed back in bad for
// the error message; entries found before it stay in result.
bool ParseList(const QString& value, int count, QString (*keyOf)(int), QList<int>& result, QString& bad)
{
    const QStringList names = value.split(QLatin1Char(','));
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        const int index = IndexOfKey(name, count, keyOf);
        if (index < 0) {
            bad = name;
            return false;
        }
        if (!result.contains(index))
            result << index;
    }
    return true;
}

// Accepts both separators, since IsUsableFolder() splits on '/' alone. "/opt/suite//" becomes
// "/opt/suite"; a lone "/" is kept, so the path does not turn empty.
QString WithoutTrailingSlash(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// A folder the wizard would also accept: an absolute path whose last part is a valid folder
// name.
bool IsUsableFolder(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    // For "/" the last part is empty, so the root folder itself is refused. ".." is looked for in
    // each part, because ValidateFolderName() is given only the last one.
    const QString leaf = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return false;
    }
    return !leaf.isEmpty() && ValidateFolderName(leaf).valid;
}

// Whether the run shows the server's versions beside the installed ones, or chooses by them:
// with a key, the signed package list confirms them first.
bool ComparesVersions(const CCommandLine::Request& request)
{
    return request.action == CCommandLine::Action::List || request.action == CCommandLine::Action::Update;
}

// Unitool is tested first because it has no version to compare. HasUpdate() is asked only for a
// product that is installed.
QString ProductState(const CSelectionRule& rule, int p)
{
    if (p == Unitool)
        return QStringLiteral("no version");
    if (!rule.IsInstalled(p))
        return QStringLiteral("not installed");
    return rule.HasUpdate(p) ? QStringLiteral("update available") : QStringLiteral("up to date");
}

// "131 MB in /home/user/.cache/setup/packages".
QString CacheText(const CPackageCache& cache)
{
    return QStringLiteral("%1 in %2").arg(CRunProgress::SizeText(cache.TotalBytes()), QDir::toNativeSeparators(cache.Folder()));
}

} // namespace

// Keeps references to the two streams and the input device, so they must outlive this object.
CCommandLine::CCommandLine(QTextStream& out, QTextStream& err, QIODevice& in, bool interactive)
    : m_out(out), m_err(err), m_in(in), m_interactive(interactive)
{
}

// The index returned is also the text table's column. "pt" is looked up once more as "pt-BR",
// which LanguageCodes holds at index 6, so the recursion goes one level deep.
int CCommandLine::LanguageOfCode(const QString& code)
{
    for (int i = 0; i < LanguageCount; ++i) {
        if (code.compare(QLatin1String(LanguageCodes[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    // Portuguese has one variant only.
    if (code.compare(QLatin1String("pt"), Qt::CaseInsensitive) == 0)
        return LanguageOfCode(QStringLiteral("pt-BR"));
    return -1;
}

// passwordOption controls both the --password-stdin lines and the mention of exit code 5, so the
// text shows either both or neither. All three values go into one arg() call, which fills the
// markers in a single pass: a "%2" inside the program name would be left as it is.
QString CCommandLine::UsageText(const QString& programName, bool passwordOption)
{
    const QString password =
        passwordOption ? QStringLiteral(
            "  --password-stdin       read the administrator password from the first line of standard input\n"
            "                         (otherwise sudo's cached credentials, from \"sudo -v\", or root are used)\n")
                       : QString();
    const QString passwordExit =
        passwordOption ? QStringLiteral(", 5 no administrator password (none given, none cached by sudo)") : QString();
    return QStringLiteral(
        "Usage: %1 [ACTION] [OPTIONS]\n"
        "Without arguments the installer opens its window.\n"
        "\n"
        "Actions:\n"
        "  --help                 show this text\n"
        "  --version              show the installer's version\n"
        "  --list                 the brand, its products and options, installed and current versions\n"
        "  --install              install the Default selection, or the one given below\n"
        "  --update               install the installed products that have a newer version\n"
        "  --uninstall            remove the installation\n"
        "  --clean-cache          empty the package cache\n"
        "\n"
        "Options:\n"
        "  --json                 with --list: print JSON\n"
        "  --products A,B         products to install (Showrun, Consola, Consola2, Brixel, Airlume,\n"
        "                         Volumo, Unitool)\n"
        "  --options A,B          options to install (Manuals, Profiles, Drivers, Midi); none: --options \"\"\n"
        "  --dir PATH             installation folder\n"
        "  --lang CODE            language of the messages (en, fr, de, nl, es, it, pt-BR, cs, pl, ru,\n"
        "                         el, zh-CN, zh-TW, ko, ja)\n"
        "  --yes                  do not ask for confirmation\n"
        "  --dry-run              with --install, --update or --uninstall: say what the run would do,\n"
        "                         change and fetch nothing\n"
        "%2"
        "  --log PATH             write the log there instead of the default place\n"
        "\n"
        "Exit codes: 0 success, 1 failed, 2 bad usage, 3 no connection or brand configuration,\n"
        "4 package check failed%3.\n"
        "The command line speaks English; --lang sets the language of the installation's messages.\n")
        .arg(programName, password, passwordExit);
}

namespace {

// Parse() expects a value after these names. ApplyValue() handles --log in its final else, so a
// name added here needs a branch of its own there, or its value would be stored as the log path.
const char* const ValueOptions[] = {"--products", "--options", "--dir", "--lang", "--log"};

struct ActionName
{
    const char* name;
    CCommandLine::Action action;
};

// Two spellings may share one action. ApplyFlag() compares actions, not names, so "--help -h" is
// accepted while "--list --install" is refused.
const ActionName ActionNames[] = {
    {"--help", CCommandLine::Action::Help},       {"-h", CCommandLine::Action::Help},
    {"--version", CCommandLine::Action::Version}, {"--list", CCommandLine::Action::List},
    {"--install", CCommandLine::Action::Install}, {"--update", CCommandLine::Action::Update},
    {"--uninstall", CCommandLine::Action::Uninstall}, {"--clean-cache", CCommandLine::Action::CleanCache},
};

bool TakesValue(const QString& argument)
{
    for (const char* option : ValueOptions) {
        if (argument == QLatin1String(option))
            return true;
    }
    return false;
}

} // namespace

// Applies an argument that takes no value. Success is read from error being empty, so error must
// be empty on entry; Parse() clears it before its loop.
bool CCommandLine::ApplyFlag(const QString& argument, Request& request, QString& error)
{
    for (const ActionName& known : ActionNames) {
        if (argument != QLatin1String(known.name))
            continue;
        if (request.action != Action::None && request.action != known.action) {
            error = QStringLiteral("%1: only one of --help, --version, --list, --install, --update, --uninstall "
                                   "and --clean-cache may be given")
                        .arg(argument);
            return false;
        }
        request.action = known.action;
        return true;
    }
    if (argument == QLatin1String("--json"))
        request.json = true;
    else if (argument == QLatin1String("--yes") || argument == QLatin1String("-y"))
        request.yes = true;
    else if (argument == QLatin1String("--password-stdin"))
        request.passwordStdin = true;
    else if (argument == QLatin1String("--dry-run"))
        request.dryRun = true;
    else
        error = QStringLiteral("unknown argument \"%1\"").arg(argument);
    return error.isEmpty();
}

bool CCommandLine::ApplyValue(const QString& argument, const QString& value, Request& request, QString& error)
{
    QString bad;
    if (argument == QLatin1String("--products")) {
        request.productsGiven = true;
        if (!ParseList(value, ProductCount, ProductKey, request.products, bad))
            error = QStringLiteral("--products: unknown product \"%1\" (known: Showrun, Consola, Consola2, Brixel, "
                                   "Airlume, Volumo, Unitool)")
                        .arg(bad);
    } else if (argument == QLatin1String("--options")) {
        // A blank value is valid here: it leaves the list empty with optionsGiven set, which
        // SelectForInstall() reads as no options at all. Without --options the Default ones stay.
        request.optionsGiven = true;
        if (!value.trimmed().isEmpty() && !ParseList(value, OptionCount, OptionKey, request.options, bad))
            error = QStringLiteral("--options: unknown option \"%1\" (known: Manuals, Profiles, Drivers, Midi)").arg(bad);
    } else if (argument == QLatin1String("--dir")) {
        // The cleaned path is stored, while the error quotes the value as typed. An empty value
        // fails the check, so an empty dir later on means that --dir was not given.
        request.dir = WithoutTrailingSlash(value);
        if (!IsUsableFolder(request.dir))
            error = QStringLiteral("--dir: \"%1\" cannot be used as the installation folder: give an absolute path "
                                   "whose last part is a valid folder name")
                        .arg(value);
    } else if (argument == QLatin1String("--lang")) {
        request.language = LanguageOfCode(value);
        if (request.language < 0)
            error = QStringLiteral("--lang: unknown language \"%1\"").arg(value);
    } else {
        request.logPath = value;
        if (value.isEmpty())
            error = QStringLiteral("--log needs a file path");
        else if (const QString unsafe = CInstallLog::UnsafePath(value); !unsafe.isEmpty())
            error = QStringLiteral("--log: the log is not written there: %1").arg(unsafe);
    }
    return error.isEmpty();
}

// Checks what depends on more than one argument. Parse() calls it after its loop because the
// action may come last, as in "--json --list". The first conflict found is the one reported.
// --yes, --lang, --log and --password-stdin pass this check with every action.
bool CCommandLine::CheckCombination(const Request& request, QString& error)
{
    const bool installs = request.action == Action::Install;
    if (request.action == Action::None)
        error = QStringLiteral("no action: give --list, --install, --update, --uninstall, --clean-cache, --help or "
                               "--version");
    else if (!installs && request.productsGiven)
        error = QStringLiteral("--products only goes with --install");
    else if (!installs && request.optionsGiven)
        error = QStringLiteral("--options only goes with --install");
    else if (request.json && request.action != Action::List)
        error = QStringLiteral("--json only goes with --list");
    else if (!request.dir.isEmpty() && !installs && request.action != Action::Update)
        error = QStringLiteral("--dir only goes with --install or --update");
    else if (request.dryRun && !installs && request.action != Action::Update && request.action != Action::Uninstall)
        error = QStringLiteral("--dry-run only goes with --install, --update or --uninstall");
    return error.isEmpty();
}

bool CCommandLine::Parse(const QStringList& arguments, Request& request, QString& error)
{
    // Both are reset first, so a caller may pass used objects. After a failure request is only
    // partly filled and must not be acted on.
    request = Request();
    error.clear();
    QStringList seen;
    for (int i = 0; i < arguments.size(); ++i) {
        // "--name=value" or "--name value".
        QString argument = arguments.at(i);
        QString value;
        const int eq = argument.indexOf(QLatin1Char('='));
        // At least one character must stand between the dashes and the '='. In "--=x" the '=' is
        // at position 2, so the argument stays whole and is refused as unknown.
        const bool inlineValue = argument.startsWith(QLatin1String("--")) && eq > 2;
        if (inlineValue) {
            value = argument.mid(eq + 1);
            argument = argument.left(eq);
        }
        // Names are compared after the value is split off, so "--dir=/a --dir /b" is caught too.
        // "--yes" and "-y" are different names here and may both appear.
        if (seen.contains(argument)) {
            error = QStringLiteral("%1 is given twice").arg(argument);
            return false;
        }
        seen << argument;
        if (!TakesValue(argument)) {
            if (inlineValue) {
                error = QStringLiteral("%1 takes no value").arg(argument);
                return false;
            }
            if (!ApplyFlag(argument, request, error))
                return false;
            continue;
        }
        if (!inlineValue && i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(argument);
            return false;
        }
        // ++i runs only when the value is the next argument, and it steps the loop past that
        // argument. The value is taken as it stands, even if it starts with "--".
        if (!ApplyValue(argument, inlineValue ? value : arguments.at(++i), request, error))
            return false;
    }
    return CheckCombination(request, error);
}

// The order of the steps matters. Usage errors, --help and --version end the run before standard
// input, the brand or the log is touched, and the brand must be known before the default log path
// can be built from its id.
int CCommandLine::Run(const QStringList& arguments, const QString& exePath, const QString& exeDir)
{
    m_programName = QFileInfo(exePath).fileName();
    Request request;
    QString error;
    if (!Parse(arguments, request, error)) {
        return Refuse(error);
    }
    if (request.action == Action::Help) {
        m_out << UsageText(m_programName, ManagerUsesAdminPassword());
        m_out.flush();
        return Success;
    }
    if (request.action == Action::Version) {
        m_out << QCoreApplication::applicationName() << ' ' << QStringLiteral(SETUP_VERSION) << '\n';
        m_out.flush();
        return Success;
    }
    // Help and Version have returned by now and None was refused by Parse(), so this is true
    // exactly for --install, --update and --uninstall without --dry-run.
    const bool changes = request.action != Action::List && request.action != Action::CleanCache && !request.dryRun;
    // With --password-stdin the input carries the password and is not used for an answer as well,
    // even on a terminal.
    if (changes && !request.yes && (request.passwordStdin || !m_interactive)) {
        return Refuse(QStringLiteral("%1: add --yes, there is no way to ask for confirmation")
                          .arg(request.passwordStdin ? QStringLiteral("--password-stdin")
                                                     : QStringLiteral("standard input is not a terminal")));
    }
    if (request.passwordStdin) {
        // One line; the line end is not part of the password.
        QByteArray line = m_in.readLine();
        // "abc\r\n" becomes "abc", and spaces are kept. An empty line or the end of input leaves
        // an empty password.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        m_password = QString::fromUtf8(line);
        // Called as soon as the line is in, before any slow step: RunCommandLine() uses it to show
        // typing on the terminal again.
        if (m_passwordRead)
            m_passwordRead();
    }

    // The marker file is tried first. One with a wrong phrase returns false just as a missing one
    // does, so the file name still gets its chance.
    if (!DetectBrandFromMarkerFile(exeDir) && !DetectBrandFromFileName(exePath)) {
        m_err << m_programName << ": the installer cannot tell its brand (neither a marker file beside it nor its "
              << "file name names one)\n";
        m_err.flush();
        return NoConfiguration;
    }
    // The table is read once per process; its lists are only ever appended to.
    if (TranslationColumns[0].isEmpty())
        LoadTranslations(QStringLiteral(":/Setup/Resources/"));
    if (request.language >= 0)
        SetCurrentLanguage(static_cast<unsigned>(request.language));

    m_logPath = request.logPath.isEmpty() ? CInstallLog::DefaultPath(QString::fromLatin1(BrandIdTable[BrandIndex]))
                                          : request.logPath;
    CInstallLog log(m_logPath);
    // A password given with --password-stdin does not show up here, because it comes from standard
    // input and not from the arguments.
    log.Write(QStringLiteral("command line run: %1 %2, brand %3, base URL %4, arguments: %5")
                  .arg(QCoreApplication::applicationName(), QStringLiteral(SETUP_VERSION),
                       QString::fromLatin1(BrandIdTable[BrandIndex]), BaseUrl, arguments.join(QLatin1Char(' '))));

    if (request.action == Action::CleanCache) {
        // Needs neither the server nor the configuration.
        const std::unique_ptr<CSetupManager> manager = MakeManager();
        const int cleaned = CleanCache(*manager);
        log.Write(QStringLiteral("exit code %1").arg(cleaned));
        m_out.flush();
        return cleaned;
    }

    // The config is given a plain pointer to the manager, and both write to the log. Locals are
    // destroyed in reverse order, so config goes first, then the manager, and the log last; keep
    // the declarations in this order. The log is attached before RunConfigured() so that what
    // config.Start() does can be recorded too.
    const std::unique_ptr<CSetupManager> manager = MakeManager();
    CSetupConfig config(manager.get());
    log.Attach(*manager);
    config.m_downloader.m_log = log.Writer();
    const int result = RunConfigured(request, config);
    if (result != Success)
        m_out << "The log is in " << QDir::toNativeSeparators(m_logPath) << ".\n";
    log.Write(QStringLiteral("exit code %1").arg(result));
    m_out.flush();
    return result;
}

// When a factory is set, it returns a raw pointer, and the ownership passes to the caller here.
std::unique_ptr<CSetupManager> CCommandLine::MakeManager() const
{
    if (m_managerFactory)
        return std::unique_ptr<CSetupManager>(m_managerFactory());
    return CreateSetupManager();
}

// Help, Version and CleanCache have been dealt with in Run(), so List, Install, Update and
// Uninstall are the actions that arrive here.
int CCommandLine::RunConfigured(const Request& request, CSetupConfig& config)
{
    CSetupManager& manager = *config.m_manager;
    // Whichever way the run ends, it leaves no temporary folder behind.
    const CTempDirGuard tempDir(manager);
    // Finishing a run that was cut off needs the password too.
    GivePassword(manager);
    config.Start();
    if (!manager.m_startNote.isEmpty())
        Progress(manager.m_startNote, true);
    WaitForConfiguration(config);
    if (!config.m_ok) {
        m_out << "Failed: the brand configuration could not be fetched from " << BaseUrl << " (no connection?).\n";
        return NoConfiguration;
    }
    // An empty string from WaitForCheckedList() lets the run go on. --install and --uninstall skip
    // this wait; for them Execute() turns a failed check into the same exit code.
    if (ComparesVersions(request)) {
        // On a refusal the server's versions are neither shown nor compared with the installed ones.
        const QString refusal = WaitForCheckedList(manager);
        if (!refusal.isEmpty()) {
            m_out << refusal << '\n';
            return CheckFailed;
        }
    }
    if (request.action == Action::List)
        return List(request, manager);
    return Change(request, config);
}

// Returns the exit code so that callers can return its result directly. Change() uses it too,
// after the configuration has arrived, because whether the brand offers a product is known only
// then.
int CCommandLine::Refuse(const QString& error)
{
    m_err << m_programName << ": " << error << "\nTry \"" << m_programName << " --help\".\n";
    m_err.flush();
    return BadUsage;
}

// Both forms use the same rule and leave out products it does not offer. A missing version stays
// an empty string in the JSON, while the table shows "-".
int CCommandLine::List(const Request& request, const CSetupManager& manager)
{
    const QString brand = QString::fromLatin1(BrandIdTable[BrandIndex]);
    const CSelectionRule rule = manager.SelectionRule();
    const CSelection typical = rule.Select(RunKind::Default);
    const CPackageCache& cache = manager.m_cache;
    if (request.json) {
        QJsonArray products;
        for (int p = 0; p < ProductCount; ++p) {
            if (!rule.Offers(p))
                continue;
            QJsonObject product{{QStringLiteral("product"), ProductKey(p)},
                                {QStringLiteral("name"), OfferedName[p]},
                                {QStringLiteral("installed"), InstalledVersion[p]},
                                {QStringLiteral("remote"), RemoteVersion[p]},
                                {QStringLiteral("default"), typical.products[p]},
                                {QStringLiteral("state"), ProductState(rule, p)}};
            products.append(product);
        }
        QJsonArray options;
        for (int o = 0; o < OptionCount; ++o) {
            if (rule.OffersOption(o))
                options.append(OptionKey(o));
        }
        const QJsonObject cacheObject{{QStringLiteral("folder"), cache.Folder()},
                                      {QStringLiteral("bytes"), cache.TotalBytes()}};
        const QJsonObject root{{QStringLiteral("brand"), brand},
                               {QStringLiteral("baseUrl"), BaseUrl},
                               {QStringLiteral("products"), products},
                               {QStringLiteral("options"), options},
                               {QStringLiteral("cache"), cacheObject}};
        m_out << QJsonDocument(root).toJson(QJsonDocument::Indented);
        return Success;
    }

    m_out << "Brand: " << brand << '\n' << '\n';
    const QString header = QStringLiteral("%1  %2  %3  %4  %5\n");
    // arg() returns a new string, so header can serve again for each row. A negative width pads on
    // the right: a six-letter key gets three spaces to fill 9 columns. Longer text is not cut and
    // pushes the later columns to the right.
    m_out << header.arg(QStringLiteral("Product"), -9)
                 .arg(QStringLiteral("Name"), -24)
                 .arg(QStringLiteral("Installed"), -10)
                 .arg(QStringLiteral("Available"), -10)
                 .arg(QStringLiteral("State"));
    for (int p = 0; p < ProductCount; ++p) {
        if (!rule.Offers(p))
            continue;
        const QString installed = InstalledVersion[p].isEmpty() ? QStringLiteral("-") : InstalledVersion[p];
        const QString remote = RemoteVersion[p].isEmpty() ? QStringLiteral("-") : RemoteVersion[p];
        // The star is added before the padding, so marked and unmarked names fill the same 24
        // columns.
        m_out << header.arg(ProductKey(p), -9)
                     .arg(OfferedName[p] + (typical.products[p] ? QStringLiteral(" *") : QString()), -24)
                     .arg(installed, -10)
                     .arg(remote, -10)
                     .arg(ProductState(rule, p));
    }
    QStringList options;
    for (int o = 0; o < OptionCount; ++o) {
        if (rule.OffersOption(o))
            options << OptionKey(o);
    }
    m_out << "\n* in the Default selection\nOptions: " << (options.isEmpty() ? QStringLiteral("none") : options.join(QStringLiteral(", ")))
          << '\n' << "Package cache: " << CacheText(cache) << '\n';
    return Success;
}

int CCommandLine::CleanCache(const CSetupManager& manager)
{
    const CPackageCache& cache = manager.m_cache;
    // Taken before Clear(), since the size could not be measured afterwards.
    const QString before = CacheText(cache);
    if (!cache.Clear()) {
        m_out << "Failed: the package cache (" << before << ") could not be removed completely.\n";
        return Failed;
    }
    m_out << "The package cache (" << before << ") was emptied.\n";
    return Success;
}

// Starts from the Default selection. --products replaces its products as a whole: with "Consola"
// alone, the other products become false. --options does the same for the options, and whichever
// of the two is absent keeps the Default. On a refusal selection may be half changed; Change()
// then stops without using it.
bool CCommandLine::SelectForInstall(const Request& request, const CSelectionRule& rule, CSelection& selection,
                                    QString& error)
{
    selection = rule.Select(RunKind::Default);
    if (request.productsGiven) {
        for (int p = 0; p < ProductCount; ++p) {
            const bool wanted = request.products.contains(p);
            // The two refusals tell different causes apart: an empty OfferedName means that the
            // brand lacks the product, while Offers() can still say no for this system. The order
            // matters, or the second message could hide the first cause.
            if (wanted && OfferedName[p].isEmpty()) {
                error = QStringLiteral("--products: %1 is not offered by this brand").arg(ProductKey(p));
                return false;
            }
            if (wanted && !rule.Offers(p)) {
                error = QStringLiteral("--products: %1 is not installed on this system").arg(ProductKey(p));
                return false;
            }
            selection.products[p] = wanted;
        }
    }
    // Without --options the requested list is empty, so neither refusal can trigger and the
    // selection keeps its options.
    for (int o = 0; o < OptionCount; ++o) {
        const bool wanted = request.options.contains(o);
        if (wanted && !OptionOffered[o]) {
            error = QStringLiteral("--options: %1 is not offered by this brand").arg(OptionKey(o));
            return false;
        }
        if (wanted && !rule.OffersOption(o)) {
            error = QStringLiteral("--options: %1 is not installed on this system").arg(OptionKey(o));
            return false;
        }
        if (request.optionsGiven)
            selection.options[o] = wanted;
    }
    return true;
}

// An uninstall fetches no packages, so the estimate is not started for it and its lines are asked
// for straight away. It names the folder of the previous installation where one is known.
void CCommandLine::PrintSummary(QTextStream& stream, const CSelectionRule& rule, const CSelection& selection,
                                RunKind kind, CSetupManager& manager)
{
    const QString folder = kind == RunKind::Uninstall && !manager.m_previousInstallDir.isEmpty()
                               ? manager.m_previousInstallDir
                               : manager.m_installDir;
    CRunEstimate estimate(manager.m_cache);
    if (kind != RunKind::Uninstall) {
        QEventLoop loop;
        QObject::connect(&estimate, &CRunEstimate::ready, &loop, &QEventLoop::quit);
        estimate.Start(CRunEstimate::PackagesFor(manager, rule, selection, kind), folder);
        // ready may already have been emitted inside Start(). quit() has no effect on a loop that
        // is not running yet, so exec() would then wait for a signal that has passed.
        if (!estimate.IsReady())
            loop.exec();
    }
    for (const QString& line : estimate.SummaryLines(rule, selection, kind, folder))
        stream << line << '\n';
    stream.flush();
}

void CCommandLine::ClearCacheAfterRemoval(const CSetupManager& manager)
{
    const QString note = manager.m_cache.ClearAfterRemoval();
    if (!note.isEmpty())
        m_out << note << '\n';
}

// Only "y" or "yes", in any case, counts as consent; a bare Enter, the end of input or other text
// means no. The question goes to the error stream, so redirected output stays free of it.
bool CCommandLine::Confirm(const QString& plan)
{
    m_err << plan << "\nGo ahead? [y/N] ";
    m_err.flush();
    const QByteArray answer = m_in.readLine().trimmed().toLower();
    return answer == "y" || answer == "yes";
}

// Works out the kind of run and the selection, prints the summary, asks, and passes the run to
// Execute(). A dry run takes the same path as far as the summary, so it meets the same refusals in
// this method as a real run.
int CCommandLine::Change(const Request& request, CSetupConfig& config)
{
    CSetupManager& manager = *config.m_manager;
    const CSelectionRule rule = manager.SelectionRule();
    // An install with --options but without --products keeps the kind Default; only a product list
    // makes it Custom.
    RunKind kind = RunKind::Default;
    if (request.action == Action::Uninstall)
        kind = RunKind::Uninstall;
    else if (request.action == Action::Update)
        kind = RunKind::Update;
    else if (request.productsGiven)
        kind = RunKind::Custom;
    CSelection selection = rule.Select(kind);
    QString error;
    QString plan;
    if (kind == RunKind::Uninstall) {
        rule.Apply(selection, kind);
        plan = QStringLiteral("Remove the installation in %1.")
                   .arg(manager.m_previousInstallDir.isEmpty() ? manager.m_installDir : manager.m_previousInstallDir);
    } else {
        // Comes before the summary and the question: with nothing to update, the run ends as a
        // success without asking.
        if (kind == RunKind::Update && !selection.AnyProduct()) {
            m_out << "Everything is up to date.\n";
            return Success;
        }
        if (request.action == Action::Install && !SelectForInstall(request, rule, selection, error))
            return Refuse(error);
        rule.Apply(selection, kind);
        // Set only after the selection was accepted, so a refused request does not move the
        // folder. The test for an empty folder has to follow, because --dir may just have filled
        // it where no earlier installation did.
        if (!request.dir.isEmpty())
            manager.SetInstallDir(request.dir);
        if (manager.m_installDir.isEmpty())
            return Refuse(QStringLiteral("--dir: this computer has no earlier installation; give the folder"));
        plan = CInstallLog::SelectionText(QStringLiteral("Install"), manager.m_installDir);
    }
    if (request.dryRun) {
        PrintSummary(m_out, rule, selection, kind, manager);
        m_out << "Nothing was fetched or changed (--dry-run).\n";
        return Success;
    }
    PrintSummary(m_err, rule, selection, kind, manager);
    if (!request.yes && !Confirm(plan)) {
        m_out << "Nothing was changed.\n";
        // A "no" is not a success, so a calling script does not take it for a completed run.
        return Failed;
    }
    const int result = Execute(request, manager);
    // After a failed removal the cache is left alone.
    if (kind == RunKind::Uninstall && result == Success)
        ClearCacheAfterRemoval(manager);
    return result;
}

// The flag given lives inside the lambda, so each call installs a fresh source with one try left.
// RunConfigured() calls this before config.Start(), and Execute() calls it again for the run
// itself; without the second call, a password handed out during Start() would leave the run with
// Exhausted.
void CCommandLine::GivePassword(CSetupManager& manager)
{
    // One try: the password given, or none when sudo needs none (root, cached credentials).
    manager.m_passwordSource = [this, given = false](QString& password, bool) mutable {
        if (given)
            return CSetupManager::PasswordReply::Exhausted;
        given = true;
        password = m_password;
        return CSetupManager::PasswordReply::Given;
    };
}

// Starts the run and blocks until the manager emits done. The connections are made before the
// start, so signals emitted during it are not missed. The last message before done is taken as the
// result, and the exit code is derived from its wording together with the state of the package
// checks.
int CCommandLine::Execute(const Request& request, CSetupManager& manager)
{
    if (!MayActAsAdministrator(request, manager))
        return NoPassword;
    GivePassword(manager);

    CRunProgress progress(manager);
    QString shownPackage;
    QElapsedTimer sinceShown;
    QObject::connect(&progress, &CRunProgress::changed, [&, this](const QString& line) {
        if (m_interactive) {
            // A negative percentage means that there is no figure for the current file, so the
            // line is shown without one.
            const int percent = progress.FilePercent();
            Progress(percent < 0 ? line : line + QStringLiteral(" \u00b7 file %1 %").arg(percent), false);
            return;
        }
        // Plain lines for a log or a pipe: one as each package starts, then every few seconds.
        const QString package = line.section(QStringLiteral(" \u00b7 "), 0, 0);
        if (line.isEmpty() || (package == shownPackage && sinceShown.isValid() && sinceShown.elapsed() < PlainLineMs))
            return;
        shownPackage = package;
        sinceShown.start();
        Progress(line, true);
    });
    QObject::connect(&manager, &CSetupManager::message, [this](const QString& text) {
        // The result is printed on standard output once the run has ended.
        if (!text.startsWith(GetString(TextSuccessful)) && !text.startsWith(GetString(TextFailed)))
            Progress(text, true);
    });
    // Once set, the flag stays set: a later download that ends well must not hide an earlier
    // mismatch.
    QObject::connect(&manager.m_downloader, &CDownloadManager::finished,
                     [this, &manager] { m_checkFailed = m_checkFailed || manager.m_downloader.m_digestMismatch; });

    QString result;
    bool ended = false;
    QEventLoop loop;
    // Each message replaces the one before. With &loop as the context object, the connection ends
    // when loop is destroyed, which happens before result and ended go, so the lambdas cannot
    // write to dead variables even though the manager lives on.
    QObject::connect(&manager, &CSetupManager::message, &loop, [&result](const QString& text) { result = text; });
    QObject::connect(&manager, &CSetupManager::done, &loop, [&] {
        ended = true;
        loop.quit();
    });
    if (request.action == Action::Uninstall) {
        if (manager.m_log)
            manager.m_log(CInstallLog::SelectionText(QStringLiteral("uninstall"),
                                                     manager.m_previousInstallDir.isEmpty() ? manager.m_installDir
                                                                                            : manager.m_previousInstallDir));
        manager.Uninstall();
    } else {
        manager.StartInstall();
    }
    // done may be emitted while Uninstall() or StartInstall() is still running. quit() then finds
    // no running loop, and entering exec() afterwards would wait for a second done.
    if (!ended)
        loop.exec();
    // Wipes a progress line still standing on the terminal, so that the result does not run into
    // it.
    Progress(QString(), true);

    m_out << result << '\n';
    // The result is in the language of the run (--lang): its parts are recognised in that language.
    const bool succeeded =
        result.startsWith(GetString(TextSuccessful)) && !result.contains(GetAddedString("missing.files"));
    if (succeeded)
        return Success;
    // In the finished message a value stands in place of %1, so only the fixed text ahead of it
    // can be searched for: from "abc %1 xyz" that is "abc ". Translations need some words ahead of
    // %1, because an empty string is contained in any result.
    const QString unverified = GetAddedString("list.unverified").section(QStringLiteral("%1"), 0, 0);
    // Tested before the general failure, so that a refused list or a digest mismatch gets its own
    // exit code whatever the result text says.
    if (m_checkFailed || manager.ListRefused() || result.contains(unverified))
        return CheckFailed;
    return Failed;
}

bool CCommandLine::MayActAsAdministrator(const Request& request, CSetupManager& manager)
{
#ifdef _WIN32
    // The Windows program runs elevated from its manifest: there is no password to give.
    Q_UNUSED(request)
    Q_UNUSED(manager)
    return true;
#else
    auto* unixManager = dynamic_cast<CUnixSetupManager*>(&manager);
    // A manager of another class, such as one from m_managerFactory, passes without a password.
    // The tests run left to right: the pointer is checked before it is used, and sudo is not asked
    // when the password came on standard input.
    if (!unixManager || request.passwordStdin || unixManager->SudoNeedsNoPassword())
        return true;
    m_out << "No administrator password was given, and sudo has none cached: nothing was changed.\n"
          << "Give it on standard input with --password-stdin, run the installer as root, or run \"sudo -v\"\n"
          << "first so that sudo remembers your password for a while.\n";
    return false;
#endif
}

// On a terminal a final line is ended with a line break, while any other is overwritten by the
// next call. Without a terminal final makes no difference, and an empty line only flushes.
void CCommandLine::Progress(const QString& line, bool final)
{
    if (!m_interactive) {
        if (!line.isEmpty())
            m_err << line << '\n';
        m_err.flush();
        return;
    }
    // On a terminal the overall line is rewritten in place; messages stay on lines of their own.
    m_err << '\r' << QString(m_progressWidth, QLatin1Char(' ')) << '\r';
    m_progressWidth = 0;
    if (final) {
        if (!line.isEmpty())
            m_err << line << '\n';
    } else {
        m_err << line;
        // Remembered so that the next call can blank out the whole line: a 25-character line
        // written over a 40-character one would otherwise leave the last 15 characters standing.
        m_progressWidth = line.size();
    }
    m_err.flush();
}

namespace {

// While it lives, what is typed on the terminal is not shown (for a password typed there).
class HiddenTyping
{
public:
    HiddenTyping()
    {
#ifndef _WIN32
        // When standard input is not a terminal, as with a piped password, m_active stays false:
        // there is no prompt and nothing to restore.
        m_active = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (!m_active)
            return;
        // The change is made in a copy, so m_saved can be put back exactly as it was. TCSAFLUSH
        // also drops input typed before the prompt appeared.
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Administrator password: ", stderr);
        std::fflush(stderr);
#endif
    }
    ~HiddenTyping()
    {
#ifndef _WIN32
        if (!m_active)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        // The Enter that ended the password was not shown, so the cursor still stands behind the
        // prompt.
        std::fputs("\n", stderr);
#endif
    }
    // A copy would restore the terminal a second time when it is destroyed.
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
#ifndef _WIN32
    termios m_saved{};
#endif
    // True only after the terminal settings were read; the destructor restores them only then. It
    // stays false on Windows.
    bool m_active = false;
};

} // namespace

// Any other argument counts, even a mistyped one, so that the user gets an error message instead
// of a window.
bool WantsCommandLine(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        // Older macOS Finders pass a process serial number to a program they start.
        if (std::strncmp(argv[i], "-psn_", 5) != 0)
            return true;
    }
    return false;
}

int RunCommandLine(int argc, char* argv[])
{
#ifdef _WIN32
    // The program is built as a windowed one and has no console of its own: it writes to the
    // console it was started from, if any.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    // No window is ever made: the program runs where there is no display at all.
    QCoreApplication app(argc, argv);
    InitResources();
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
#ifdef _WIN32
    // On Windows --install, --update and --uninstall therefore need --yes unless it is a dry run,
    // and progress comes as plain lines.
    const bool interactive = false;
#else
    // Input must be a terminal to answer the question, and the error stream must be one because
    // the question and the rewritten progress line go there. The output stream is not tested, so
    // results can be redirected without losing either.
    const bool interactive = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
#endif
    CCommandLine commandLine(out, err, in, interactive);
    QStringList arguments = QCoreApplication::arguments();
    // The first entry is the program itself, which Parse() would refuse as an unknown argument.
    arguments.removeFirst();
    // A password typed on the terminal for --password-stdin is not shown; the run cannot ask
    // anything else on that terminal (it needs --yes).
    std::unique_ptr<HiddenTyping> hidden;
    // Parsed here just to learn whether a password is about to be read. An error is ignored at
    // this point, since Run() parses the same arguments again and reports it.
    CCommandLine::Request request;
    QString error;
    if (CCommandLine::Parse(arguments, request, error) && request.passwordStdin && request.yes
        && request.action != CCommandLine::Action::List) {
        // The prompt has to appear before Run() reads the line. The callback ends the hiding right
        // after the read; if Run() returns earlier, as for --help, the unique_ptr restores the
        // terminal when this function ends.
        hidden = std::make_unique<HiddenTyping>();
        commandLine.m_passwordRead = [&hidden] { hidden.reset(); };
    }
    return commandLine.Run(arguments, QCoreApplication::applicationFilePath(), QCoreApplication::applicationDirPath());
}
