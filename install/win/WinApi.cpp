/*
 * Supplies the text of a system error on Windows and, on other platforms, an in-memory imitation
 * of the Windows calls the installer makes. There the registry is a map held by machine(), files
 * are real files reached through Qt, and programs run as QProcess objects behind counted handles.
 * Most changing calls first pass countChange() and plannedFailure(), through which the
 * WinEmulation functions end the process or force an error at a chosen point. Registry functions
 * return their error code, while the file, shell and process functions leave it in lastError for
 * GetLastError(). WinEmulation also fills, saves and inspects that state.
 */
#include "install/win/WinApi.h"

#ifdef _WIN32

QString SystemErrorText(long code)
{
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // here, hence the cast of a pointer to the pointer and the LocalFree() below. IGNORE_INSERTS
    // keeps marks such as "%1" in the message, as no arguments are passed for them.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // System messages end in a line break, which trimmed() removes so that the text fits into one
    // line of output.
    QString text = length ? QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed() : QString();
    // When no message was found buffer is still null, which LocalFree() accepts.
    LocalFree(buffer);
    return text.isEmpty() ? QStringLiteral("Unknown error %1").arg(code) : text;
}

#else

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <QDataStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "install/win/WinEmulation.h"

// The emulated machine. Everything here stands in for the operating system; it is the state of
// the emulated Windows, not of the installer.
namespace {

// One registry value. The name keeps the spelling of the last write, while the map in Key finds it
// by its lower-case form.
struct Value
{
    QString name;
    DWORD type = REG_NONE;
    QByteArray data;
};

struct Key
{
    QString path;                 // as first created, parts separated by "\"
    QMap<QString, Value> values;  // by lower-case name; "" is the default value
};

// A started program, shared by the handles that refer to it. CreateProcessW() hands out two for
// one record, so the record may go only when the count is back at zero.
struct Process
{
    QProcess* process = nullptr;
    int handles = 0;
};

} // namespace

// What an HKEY points to in the emulation. It holds a path and not a pointer to the key's data, so
// a handle can outlive its key without dangling.
struct EmulatedKey
{
    QString path;  // full path below the machine, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE"
};

namespace {

const QString LocalMachine = QStringLiteral("HKEY_LOCAL_MACHINE");
// HKEY_CLASSES_ROOT is only another way into this branch: a key ".x" written there is found as
// "SOFTWARE\Classes\.x" below HKEY_LOCAL_MACHINE.
const QString ClassesRootTarget = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes");

// Both keys copy the strings above. Globals of one source file are initialised in the order they
// are written, so the strings have to come first.
EmulatedKey localMachineKey{LocalMachine};
EmulatedKey classesRootKey{ClassesRootTarget};

// What a process or thread HANDLE points to. Waiting on or closing it works through the shared
// record, whichever of the two kinds it is.
struct ProcessHandle
{
    Process* record;
    bool thread;
};

struct Machine
{
    QMap<QString, Key> keys;  // by lower-case full path
    // The sets of open handles let a call test a pointer by its address alone, so a handle already
    // closed is refused without being read.
    QSet<EmulatedKey*> openKeys;
    QSet<ProcessHandle*> openProcesses;
    // By function name, and used up by the first call that meets it; failingNames stays in force
    // until it is taken back.
    QHash<QString, long> plannedFailures;
    QHash<QString, long> failingNames;  // by lower-case file path or key path below the machine
    QSet<QString> hidden;               // file paths with FILE_ATTRIBUTE_HIDDEN
    int callsUntilExit = 0;             // counted calls until the process ends; 0: never
    QString exitFunction;               // only calls of this function count; empty: every change
    QString registryFileAtExit;
    int changes = 0;                    // calls that change files or the registry
    bool readOnly = false;
    bool elevationDeclined = false;
    QList<WinEmulation::ShellNotification> notifications;
    QList<WinEmulation::ShellExecution> executions;
    QList<WinEmulation::ProcessCreation> creations;
};

Machine& machine()
{
    // Built on first use, so it is ready whichever code asks first.
    static Machine m;
    return m;
}

// Windows keeps the last error for each thread separately, and so does this. Successful calls
// leave the old value, so it means something only right after a failure.
thread_local DWORD lastError = 0;

bool plannedFailure(const char* function, long* code)
{
    auto& failures = machine().plannedFailures;
    const auto it = failures.find(QLatin1String(function));
    if (it == failures.end())
        return false;
    *code = it.value();
    // Removing the entry makes the failure happen once; a second call of the same function goes
    // through.
    failures.erase(it);
    return true;
}

QString lower(const QString& path)
{
    return path.toLower();
}

// The failure planned for every call that names this file or key, if any.
bool failureFor(const QString& name, long* code)
{
    // The whole name has to match, apart from upper and lower case. Naming a folder or key does
    // not affect what lies below it.
    const auto it = machine().failingNames.constFind(name.toLower());
    if (it == machine().failingNames.constEnd())
        return false;
    *code = it.value();
    return true;
}

// Counts a call that changes files or the registry; ends the process, as a kill would, when
// the planned one is reached.
void countChange(const char* function)
{
    Machine& m = machine();
    // The callers count before they look for planned failures, so a call that then fails is
    // included in ChangeCount().
    ++m.changes;
    // With a function name set, calls of other functions still add to changes but do not bring the
    // exit nearer.
    if (m.callsUntilExit <= 0 || (!m.exitFunction.isEmpty() && m.exitFunction != QLatin1String(function)))
        return;
    // With callsUntilExit at 3, two matching calls return with 2 and 1 left. The third gets to 0
    // and ends the process before it has changed anything.
    if (--m.callsUntilExit > 0)
        return;
    // The registry exists only in memory, so it must be written out now for a later process to
    // carry on with it through LoadRegistry().
    if (!m.registryFileAtExit.isEmpty())
        WinEmulation::SaveRegistry(m.registryFileAtExit);
    // _exit() runs no destructors or exit handlers and flushes no C streams. Flushing by hand
    // keeps the output printed so far, while cleanup code is still skipped as in a real kill.
    std::fflush(nullptr);
    ::_exit(9);
}

QString filePath(LPCWSTR text);

// The full path of subKey below an open key, or an empty text for a handle that is not open.
QString fullPath(HKEY hKey, const QString& subKey)
{
    // The two predefined keys are not in openKeys and are valid at any time; another pointer
    // counts only while it is registered as open.
    if (hKey != &localMachineKey && hKey != &classesRootKey && !machine().openKeys.contains(hKey))
        return QString();
    QString path = hKey->path;
    // Skipping empty parts drops leading, trailing and doubled backslashes: "SOFTWARE\\Classes\"
    // and "SOFTWARE\Classes" name the same key. An empty subKey yields the path of the open key
    // itself, which RegSetValueExW() relies on.
    const QStringList parts = subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        path += QLatin1Char('\\') + part;
    return path;
}

bool keyExists(const QString& path)
{
    // The root has to be named here because createKey() makes no map entry for it.
    return path.compare(LocalMachine, Qt::CaseInsensitive) == 0 || machine().keys.contains(lower(path));
}

Key& createKey(const QString& path, bool* created)
{
    *created = !keyExists(path);
    // Parents first, each under the spelling of its first creation.
    const QStringList parts = path.split(QLatin1Char('\\'));
    // The loop starts behind the root: for "HKEY_LOCAL_MACHINE\A\B" it makes sure of "…\A" and
    // then "…\A\B", so no key is left without its parents.
    QString sofar = parts.first();
    for (int i = 1; i < parts.size(); ++i) {
        sofar += QLatin1Char('\\') + parts.at(i);
        Key& key = machine().keys[lower(sofar)];
        // An empty path marks an entry that operator[] has just added; an existing key keeps its
        // first spelling.
        if (key.path.isEmpty())
            key.path = sofar;
    }
    static Key localMachineRoot{LocalMachine, {}};
    return parts.size() == 1 ? localMachineRoot : machine().keys[lower(path)];
}

QString fromWide(LPCWSTR text)
{
    // A null pointer becomes an empty text, so a null value name ends up meaning the default
    // value.
    if (!text)
        return QString();
    int length = 0;
    while (text[length])
        ++length;
    return QString::fromUtf16(text, length);
}

// A path given to a file function, with "/" separators (Windows takes both).
QString filePath(LPCWSTR text)
{
    return fromWide(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// REG_SZ data as the registry holds it: UTF-16 text and its terminating zero character.
QByteArray stringData(const QString& text)
{
    // One character more than the text takes in the zero that utf16() guarantees: "ab" gives 6
    // bytes.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * int(sizeof(WCHAR)));
}

// The UTF-16 text of REG_SZ data, up to its first zero character.
QString stringOfData(const QByteArray& data)
{
    const auto* chars = reinterpret_cast<const WCHAR*>(data.constData());
    // The division drops an odd last byte, and the count bounds the search when the data has no
    // terminating zero.
    const int count = data.size() / int(sizeof(WCHAR));
    int length = 0;
    while (length < count && chars[length])
        ++length;
    return QString::fromUtf16(chars, length);
}

// Finds a program the way the emulated machine starts one: a path as given, else a name on PATH
// (with or without ".exe").
QString findProgram(const QString& name)
{
    // A name with a separator is a path and is not searched for on PATH; a folder of that name
    // does not count as a program.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        const QString path = QDir::fromNativeSeparators(name);
        return QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath() : QString();
    }
    // The name is tried as given first, so "tool" wins over "tool.exe" when PATH has both.
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() && !name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        found = QStandardPaths::findExecutable(name + QLatin1String(".exe"));
    return found;
}

// Starts a program file with arguments. A file without its execute bit is run through the
// interpreter on its "#!" line. Returns the running process, or null with lastError set.
QProcess* startProgram(const QString& file, const QStringList& arguments, const QString& directory,
                       bool showsWindow)
{
    QString program = file;
    QStringList args = arguments;
    // Files unpacked or copied by the installer may lack the execute bit, which Windows does not
    // know. A script can still run by naming its interpreter.
    if (!QFileInfo(file).isExecutable()) {
        QFile script(file);
        QByteArray firstLine;
        if (script.open(QIODevice::ReadOnly))
            firstLine = script.readLine(4096).trimmed();
        // Neither executable nor a script: the error is the one Windows gives for a file that is
        // no program.
        if (!firstLine.startsWith("#!")) {
            lastError = ERROR_BAD_EXE_FORMAT;
            return nullptr;
        }
        QStringList interpreter =
            QString::fromUtf8(firstLine.mid(2)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (interpreter.isEmpty()) {
            lastError = ERROR_BAD_EXE_FORMAT;
            return nullptr;
        }
        // For "#!/usr/bin/env python3" the program becomes "/usr/bin/env" with the arguments
        // "python3", the script file, and then the caller's own.
        program = interpreter.takeFirst();
        args = interpreter + QStringList{file} + arguments;
    }

    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(args);
    if (!directory.isEmpty())
        process->setWorkingDirectory(directory);
    // A windowed program has no console; a console program without a window writes nowhere.
    process->setStandardInputFile(QProcess::nullDevice());
    if (!showsWindow)
        process->setStandardOutputFile(QProcess::nullDevice());
    // Error output is passed on in both cases, so messages of a program without a window can still
    // be seen.
    process->setProcessChannelMode(showsWindow ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
    process->start();
    // The value -1 waits without a time limit. Reporting a failed start here lets the callers set
    // started only for programs that really ran.
    if (!process->waitForStarted(-1)) {
        delete process;
        lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return process;
}

HANDLE newProcessHandle(Process* record, bool thread)
{
    auto* handle = new ProcessHandle{record, thread};
    // Every handle made is counted here and given back in CloseHandle(); releaseProcess() depends
    // on the two staying in step.
    ++record->handles;
    machine().openProcesses.insert(handle);
    return handle;
}

// Lets a process whose last handle is gone run to its end on its own.
void releaseProcess(Process* record)
{
    // Called with no handles at all when the caller of ShellExecuteExW() did not ask for one, and
    // otherwise after each CloseHandle().
    if (record->handles > 0)
        return;
    QProcess* process = record->process;
    delete record;
    // A finished process sends no further finished() signal, so waiting for one would never free
    // it.
    if (process->state() == QProcess::NotRunning) {
        delete process;
    } else {
        // Deleting a QProcess kills a program that is still running. The object therefore stays
        // until the program ends, and deleteLater() then frees it from the event loop.
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                         &QObject::deleteLater);
    }
}

} // namespace

const HKEY HKEY_LOCAL_MACHINE = &localMachineKey;
const HKEY HKEY_CLASSES_ROOT = &classesRootKey;

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                     LPVOID pvData, LPDWORD pcbData)
{
    long failure = 0;
    // Planned failures come before the checks of the arguments, so the planned code is what the
    // caller sees.
    if (plannedFailure("RegGetValueW", &failure))
        return failure;
    // Only the "any type" form is emulated.
    if (dwFlags != RRF_RT_ANY || (pvData && !pcbData))
        return ERROR_INVALID_PARAMETER;
    const QString path = fullPath(hkey, fromWide(lpSubKey));
    if (path.isEmpty())
        return ERROR_INVALID_HANDLE;
    // A missing key and a missing value give the same code, as on Windows; the callers treat both
    // as nothing there.
    const auto key = machine().keys.constFind(lower(path));
    if (key == machine().keys.constEnd())
        return ERROR_FILE_NOT_FOUND;
    const auto value = key->values.constFind(lower(fromWide(lpValue)));
    if (value == key->values.constEnd())
        return ERROR_FILE_NOT_FOUND;

    // The terminating zero is repaired on a copy, so the stored bytes stay exactly as they were
    // written.
    QByteArray data = value->data;
    // Strings always come back with their terminating zero character.
    if (value->type == REG_SZ || value->type == REG_EXPAND_SZ) {
        // An odd size is filled up first so that the zero lands on a character boundary: 3 bytes
        // without a terminator become 4, then 6.
        if (data.size() % 2)
            data.append('\0');
        if (!data.endsWith(QByteArray(2, '\0')))
            data.append(QByteArray(2, '\0'));
    }
    if (pdwType)
        *pdwType = value->type;
    const DWORD size = static_cast<DWORD>(data.size());
    // A null buffer is a question for type and size only, which is how RegRead() makes its first
    // call.
    if (!pvData) {
        if (pcbData)
            *pcbData = size;
        return ERROR_SUCCESS;
    }
    // The needed size goes back with the error, so the caller can enlarge its buffer and try
    // again.
    if (*pcbData < size) {
        *pcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(pvData, data.constData(), size);
    *pcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    Q_UNUSED(lpClass)
    Q_UNUSED(lpSecurityAttributes)
    Q_UNUSED(samDesired)
    long failure = 0;
    if (plannedFailure("RegCreateKeyExW", &failure))
        return failure;
    // Options the emulation does not model are refused instead of being silently ignored.
    if (Reserved != 0 || !phkResult || dwOptions != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    const QString path = fullPath(hKey, fromWide(lpSubKey));
    if (path.isEmpty())
        return ERROR_INVALID_HANDLE;
    // The read-only state stands in for missing administrator rights. It refuses even a key that
    // already exists, because this call asks for write access.
    if (machine().readOnly)
        return ERROR_ACCESS_DENIED;
    bool created = false;
    const Key& key = createKey(path, &created);
    // The handle takes the key's first spelling, not that of this call. It has to be given back
    // with RegCloseKey(), which deletes it.
    auto* handle = new EmulatedKey{key.path};
    machine().openKeys.insert(handle);
    *phkResult = handle;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData)
{
    countChange("RegSetValueExW");
    long failure = 0;
    if (plannedFailure("RegSetValueExW", &failure))
        return failure;
    if (Reserved != 0 || (!lpData && cbData))
        return ERROR_INVALID_PARAMETER;
    // A value is written through the handle alone, so the empty subkey asks for the handle's own
    // path.
    const QString path = fullPath(hKey, QString());
    if (path.isEmpty())
        return ERROR_INVALID_HANDLE;
    if (machine().readOnly)
        return ERROR_ACCESS_DENIED;
    // Names planned through FailCallsOn() leave out the root, so "HKEY_LOCAL_MACHINE\" is cut off:
    // 18 characters and the backslash.
    if (failureFor(path.mid(LocalMachine.size() + 1), &failure))
        return failure;
    // The handle may still be open after its key was deleted. Without this check createKey() would
    // bring the key back to life.
    if (!keyExists(path))
        return ERROR_KEY_DELETED;
    bool created = false;
    Key& key = createKey(path, &created);
    Value value;
    value.name = fromWide(lpValueName);
    value.type = dwType;
    value.data = QByteArray(reinterpret_cast<const char*>(lpData), static_cast<int>(cbData));
    // A value whose name differs only in case is replaced, and the name takes the new spelling.
    key.values.insert(lower(value.name), value);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    countChange("RegDeleteTreeW");
    long failure = 0;
    if (plannedFailure("RegDeleteTreeW", &failure))
        return failure;
    const QString path = fullPath(hKey, fromWide(lpSubKey));
    if (path.isEmpty())
        return ERROR_INVALID_HANDLE;
    // Tested before the read-only state, so deleting what is not there reports a missing key even
    // without write access, and RegDelete() counts that as done.
    if (!keyExists(path))
        return ERROR_FILE_NOT_FOUND;
    if (machine().readOnly)
        return ERROR_ACCESS_DENIED;
    // The closing backslash keeps neighbours out: deleting "A\B" takes "A\B\C" but leaves "A\BC".
    const QString prefix = lower(path) + QLatin1Char('\\');
    auto& keys = machine().keys;
    for (auto it = keys.begin(); it != keys.end();) {
        // erase() returns the entry after the removed one, so the iterator moves on by itself only
        // when nothing was erased.
        if (it.key().startsWith(prefix))
            it = keys.erase(it);
        else
            ++it;
    }
    // Without a subkey the key itself stays, emptied; otherwise it goes too.
    if (!lpSubKey) {
        auto key = keys.find(lower(path));
        if (key != keys.end())
            key->values.clear();
    } else {
        keys.remove(lower(path));
    }
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName)
{
    countChange("RegDeleteKeyValueW");
    long failure = 0;
    if (plannedFailure("RegDeleteKeyValueW", &failure))
        return failure;
    const QString path = fullPath(hKey, fromWide(lpSubKey));
    if (path.isEmpty())
        return ERROR_INVALID_HANDLE;
    auto key = machine().keys.find(lower(path));
    if (key == machine().keys.end())
        return ERROR_FILE_NOT_FOUND;
    if (machine().readOnly)
        return ERROR_ACCESS_DENIED;
    // remove() returns how many entries went, so 0 means there was no such value. The key stays
    // even when its last value is gone.
    return key->values.remove(lower(fromWide(lpValueName))) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    Q_UNUSED(samDesired)
    long failure = 0;
    if (plannedFailure("RegOpenKeyExW", &failure))
        return failure;
    if (ulOptions != 0 || !phkResult)
        return ERROR_INVALID_PARAMETER;
    const QString path = fullPath(hKey, fromWide(lpSubKey));
    if (path.isEmpty())
        return ERROR_INVALID_HANDLE;
    // Opening makes no key, unlike RegCreateKeyExW(), and works in the read-only state too.
    if (!keyExists(path))
        return ERROR_FILE_NOT_FOUND;
    const auto key = machine().keys.constFind(lower(path));
    // HKEY_LOCAL_MACHINE itself counts as existing but has no map entry to take a spelling from,
    // so its path is used as built.
    auto* handle = new EmulatedKey{key == machine().keys.constEnd() ? path : key->path};
    machine().openKeys.insert(handle);
    *phkResult = handle;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // The predefined keys are static objects and must not reach the delete below.
    if (hKey == &localMachineKey || hKey == &classesRootKey)
        return ERROR_SUCCESS;
    // Taking the handle out of the set before deleting it turns a second close into an error
    // instead of a double delete.
    if (!machine().openKeys.remove(hKey))
        return ERROR_INVALID_HANDLE;
    delete hKey;
    return ERROR_SUCCESS;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info)
{
    // cbSize must be filled in by the caller; a structure left without it is refused.
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Cleared at once, so a caller that closes hProcess only when it is set is right after a
    // failure, or when no handle was asked for.
    info->hProcess = nullptr;
    WinEmulation::ShellExecution request{fromWide(info->lpVerb), fromWide(info->lpFile),
                                         fromWide(info->lpParameters), fromWide(info->lpDirectory),
                                         info->nShow, false};
    // Recorded before anything can fail, with started false, so refused and failed requests show
    // up in ShellExecutions() as well.
    machine().executions.append(request);

    long failure = 0;
    if (plannedFailure("ShellExecuteExW", &failure)) {
        lastError = static_cast<DWORD>(failure);
        return FALSE;
    }
    const QString file = findProgram(request.file);
    if (file.isEmpty()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    // "runas" is the shell's verb for starting elevated. The file is looked up first, so a missing
    // program is reported as missing and not as a declined prompt.
    if (request.verb == QLatin1String("runas") && machine().elevationDeclined) {
        lastError = ERROR_CANCELLED;
        return FALSE;
    }
    // The parameters hold no program name, unlike the command line of CreateProcessW(), so every
    // part is passed on.
    QProcess* process = startProgram(file, WinEmulation::SplitCommandLine(request.parameters),
                                     QDir::fromNativeSeparators(request.directory), true);
    if (!process)
        return FALSE;
    machine().executions.last().started = true;
    auto* record = new Process{process, 0};
    // The new record has no handles yet. Either the caller gets one and must close it, or the
    // record is given up at once while the program runs on.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = newProcessHandle(record, false);
    else
        releaseProcess(record);
    return TRUE;
}

void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2)
{
    // Nothing happens beyond the record; the last field tells whether both item pointers were
    // null.
    machine().notifications.append({wEventId, uFlags, !dwItem1 && !dwItem2});
}

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation)
{
    Q_UNUSED(lpProcessAttributes)
    Q_UNUSED(lpThreadAttributes)
    if (!lpStartupInfo || lpStartupInfo->cb != sizeof(STARTUPINFOW) || !lpProcessInformation || lpEnvironment) {
        // The emulation runs programs in the installer's own environment only.
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const QString commandLine = fromWide(lpCommandLine);
    WinEmulation::ProcessCreation request{commandLine, WinEmulation::SplitCommandLine(commandLine),
                                          dwCreationFlags, bInheritHandles != FALSE, false};
    machine().creations.append(request);

    long failure = 0;
    if (plannedFailure("CreateProcessW", &failure)) {
        lastError = static_cast<DWORD>(failure);
        return FALSE;
    }
    QStringList arguments = request.arguments;
    // Without an application name the first part of the command line names the program: "a.exe /S"
    // starts a.exe with "/S".
    const QString name = lpApplicationName ? fromWide(lpApplicationName)
                                           : (arguments.isEmpty() ? QString() : arguments.first());
    // The first part is dropped even when lpApplicationName is given, since by convention the
    // command line repeats the program name there.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const QString file = name.isEmpty() ? QString() : findProgram(name);
    if (file.isEmpty()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    QProcess* process = startProgram(file, arguments, QDir::fromNativeSeparators(fromWide(lpCurrentDirectory)),
                                     !(dwCreationFlags & CREATE_NO_WINDOW));
    if (!process)
        return FALSE;
    machine().creations.last().started = true;
    auto* record = new Process{process, 0};
    // Two handles share the record, and the caller has to close both before it is released.
    lpProcessInformation->hProcess = newProcessHandle(record, false);
    lpProcessInformation->hThread = newProcessHandle(record, true);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(process->processId());
    // There is no separate thread to number, so the process id serves for both.
    lpProcessInformation->dwThreadId = lpProcessInformation->dwProcessId;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    auto* handle = static_cast<ProcessHandle*>(hHandle);
    // The address is looked up before the pointer is followed, because a closed handle points to
    // freed memory.
    if (!machine().openProcesses.contains(handle)) {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    QProcess* process = handle->record->process;
    // waitForFinished() returns false for a process that is not running, so an ended one has to be
    // answered here.
    if (process->state() == QProcess::NotRunning)
        return WAIT_OBJECT_0;
    // QProcess takes -1 for no time limit, where Windows uses INFINITE.
    const int timeout = dwMilliseconds == INFINITE ? -1 : static_cast<int>(dwMilliseconds);
    // The state is asked again because the program may have ended although waitForFinished()
    // returned false. Waiting on the thread handle waits for the process too.
    return process->waitForFinished(timeout) || process->state() == QProcess::NotRunning ? WAIT_OBJECT_0
                                                                                        : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE hObject)
{
    auto* handle = static_cast<ProcessHandle*>(hObject);
    if (!machine().openProcesses.remove(handle)) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    Process* record = handle->record;
    delete handle;
    // The count must fall before releaseProcess(), which does nothing while it is above zero.
    --record->handles;
    releaseProcess(record);
    return TRUE;
}

BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                 LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags)
{
    Q_UNUSED(lpData)
    if (lpProgressRoutine || pbCancel || !lpExistingFileName || !lpNewFileName) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    countChange("CopyFileExW");
    // Native separators are turned into "/" before the names are compared with those given to
    // FailCallsOn(), so these must be written with "/".
    const QString source = QDir::fromNativeSeparators(fromWide(lpExistingFileName));
    const QString target = QDir::fromNativeSeparators(fromWide(lpNewFileName));
    long failure = 0;
    if (plannedFailure("CopyFileExW", &failure) || failureFor(source, &failure) || failureFor(target, &failure)) {
        lastError = static_cast<DWORD>(failure);
        return FALSE;
    }
    if (!QFileInfo(source).isFile()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (QFileInfo::exists(target)) {
        if (dwCopyFlags & COPY_FILE_FAIL_IF_EXISTS) {
            lastError = ERROR_FILE_EXISTS;
            return FALSE;
        }
        if (QFileInfo(target).isDir() || !QFile::remove(target)) {
            lastError = ERROR_ACCESS_DENIED;
            return FALSE;
        }
    }
    // A missing target folder gets its own error code; QFile::copy() would only report that it
    // failed.
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    if (!QFile::copy(source, target)) {
        lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    return TRUE;
}

DWORD GetLastError()
{
    return lastError;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    if (!lpExistingFileName || !lpNewFileName) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    countChange("MoveFileExW");
    const QString source = filePath(lpExistingFileName);
    const QString target = filePath(lpNewFileName);
    long failure = 0;
    if (plannedFailure("MoveFileExW", &failure) || failureFor(source, &failure) || failureFor(target, &failure)) {
        lastError = static_cast<DWORD>(failure);
        return FALSE;
    }
    const QFileInfo from(source);
    const QFileInfo to(target);
    // exists() follows links, so a link whose target is gone looks missing. It can still be moved
    // as a link, hence the second test.
    if (!from.exists() && !from.isSymLink()) {
        // Distinguishes a missing file in an existing folder from a folder that is missing itself,
        // as Windows does.
        lastError = QFileInfo(from.absolutePath()).isDir() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    if (to.exists() || to.isSymLink()) {
        // This has to be checked by hand, because rename() below would replace an existing file
        // without asking.
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            lastError = ERROR_ALREADY_EXISTS;
            return FALSE;
        }
        // MOVEFILE_REPLACE_EXISTING covers files only; a folder is neither replaced nor put in the
        // place of something else.
        if (to.isDir() || from.isDir()) {
            lastError = ERROR_ACCESS_DENIED;
            return FALSE;
        }
    }
    if (!QFileInfo(to.absolutePath()).isDir()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return TRUE;
    // rename() cannot cross file systems. A file may then be copied and deleted if the caller
    // allows it; a folder cannot, as on Windows.
    if (errno == EXDEV) {
        if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || from.isDir()) {
            lastError = ERROR_NOT_SAME_DEVICE;
            return FALSE;
        }
        // QFile::copy() does not overwrite. A file standing here may go, since the check above let
        // it pass only with MOVEFILE_REPLACE_EXISTING.
        QFile::remove(target);
        if (QFile::copy(source, target) && QFile::remove(source))
            return TRUE;
        // Reached when the copy failed or the source could not be deleted; the target goes, so
        // that the source is not left with a double.
        QFile::remove(target);
        lastError = ERROR_DISK_FULL;
        return FALSE;
    }
    lastError = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
    return FALSE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes)
{
    if (!lpFileName) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const QString path = filePath(lpFileName);
    if (!QFileInfo::exists(path)) {
        lastError = QFileInfo(QFileInfo(path).absolutePath()).isDir() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    // Only the hidden mark is kept; other attributes are accepted and dropped. It is stored under
    // the path as spelled here, with "/" separators, and GetFileAttributesW() finds it under that
    // spelling only.
    if (dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)
        machine().hidden.insert(path);
    else
        machine().hidden.remove(path);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName)
{
    if (!lpFileName) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_FILE_ATTRIBUTES;
    }
    // A symbolic link here stands for both kinds of reparse point.
    // Both separators, as on Windows.
    const QFileInfo info(fromWide(lpFileName).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // Links are answered before exists() is asked, because that follows them and would report a
    // link with a missing target as no file at all.
    if (info.isSymLink())
        return FILE_ATTRIBUTE_REPARSE_POINT | (info.isDir() ? FILE_ATTRIBUTE_DIRECTORY : 0);
    if (!info.exists()) {
        lastError = QFileInfo(info.absolutePath()).isDir() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    const DWORD hidden = machine().hidden.contains(filePath(lpFileName)) ? FILE_ATTRIBUTE_HIDDEN : 0;
    if (info.isDir())
        return FILE_ATTRIBUTE_DIRECTORY | hidden;
    // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is returned just when no other
    // attribute applies.
    return hidden ? hidden : FILE_ATTRIBUTE_NORMAL;
}

QString SystemErrorText(long code)
{
    switch (code) {
    case ERROR_SUCCESS: return QStringLiteral("The operation completed successfully.");
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("The system cannot find the file specified.");
    case ERROR_PATH_NOT_FOUND: return QStringLiteral("The system cannot find the path specified.");
    case ERROR_ACCESS_DENIED: return QStringLiteral("Access is denied.");
    case ERROR_INVALID_HANDLE: return QStringLiteral("The handle is invalid.");
    case ERROR_NOT_SAME_DEVICE: return QStringLiteral("The system cannot move the file to a different disk drive.");
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("The process cannot access the file because it is being used by another process.");
    case ERROR_DISK_FULL: return QStringLiteral("There is not enough space on the disk.");
    case ERROR_ALREADY_EXISTS: return QStringLiteral("Cannot create a file when that file already exists.");
    case ERROR_FILE_EXISTS: return QStringLiteral("The file exists.");
    case ERROR_INVALID_PARAMETER: return QStringLiteral("The parameter is incorrect.");
    // The "%1" is part of the text and stays unfilled, as it does on Windows with
    // FORMAT_MESSAGE_IGNORE_INSERTS.
    case ERROR_BAD_EXE_FORMAT: return QStringLiteral("%1 is not a valid Win32 application.");
    case ERROR_MORE_DATA: return QStringLiteral("More data is available.");
    case ERROR_KEY_DELETED:
        return QStringLiteral("Illegal operation attempted on a registry key that has been marked for deletion.");
    case ERROR_CANCELLED: return QStringLiteral("The operation was canceled by the user.");
    default: return QStringLiteral("Unknown error %1").arg(code);
    }
}

namespace WinEmulation {

void Reset()
{
    // Open registry and process handles are left alone, so OpenHandleCount() still shows those not
    // closed before the reset.
    Machine& m = machine();
    m.keys.clear();
    m.plannedFailures.clear();
    m.failingNames.clear();
    m.hidden.clear();
    m.callsUntilExit = 0;
    m.exitFunction.clear();
    m.registryFileAtExit.clear();
    m.changes = 0;
    m.readOnly = false;
    m.elevationDeclined = false;
    m.notifications.clear();
    m.executions.clear();
    m.creations.clear();
}

void SetValue(HKEY root, const QString& key, const QString& name, DWORD type, const QByteArray& data)
{
    const QString path = fullPath(root, key);
    bool created = false;
    Value value;
    value.name = name;
    value.type = type;
    value.data = data;
    // Writes straight into the map: the read-only state, planned failures and the change counter
    // play no part, so a starting state can be set up under any of them.
    createKey(path, &created).values.insert(lower(name), value);
}

void SetString(HKEY root, const QString& key, const QString& name, const QString& text)
{
    SetValue(root, key, name, REG_SZ, stringData(text));
}

bool KeyExists(HKEY root, const QString& key)
{
    return keyExists(fullPath(root, key));
}

bool ValueExists(HKEY root, const QString& key, const QString& name)
{
    const auto it = machine().keys.constFind(lower(fullPath(root, key)));
    return it != machine().keys.constEnd() && it->values.contains(lower(name));
}

QString StringValue(HKEY root, const QString& key, const QString& name)
{
    const auto it = machine().keys.constFind(lower(fullPath(root, key)));
    if (it == machine().keys.constEnd())
        return QString();
    // A missing value yields an empty text, just like an empty string; ValueExists() tells the two
    // apart. The type is not looked at.
    return stringOfData(it->values.value(lower(name)).data);
}

DWORD ValueType(HKEY root, const QString& key, const QString& name)
{
    const auto it = machine().keys.constFind(lower(fullPath(root, key)));
    return it == machine().keys.constEnd() ? REG_NONE : it->values.value(lower(name)).type;
}

QByteArray ValueData(HKEY root, const QString& key, const QString& name)
{
    const auto it = machine().keys.constFind(lower(fullPath(root, key)));
    return it == machine().keys.constEnd() ? QByteArray() : it->values.value(lower(name)).data;
}

QStringList RegistryDump()
{
    QStringList lines;
    const auto& keys = machine().keys;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        const QString path = it->path.mid(LocalMachine.size() + 1);
        const auto next = std::next(it);
        const bool hasSubkeys = next != keys.constEnd() && next.key().startsWith(it.key() + QLatin1Char('\\'));
        if (it->values.isEmpty()) {
            if (!hasSubkeys)
                lines << path;
            continue;
        }
        // Values come in the order of their lower-case names, so the default value, whose name is
        // empty, is the first.
        for (const Value& value : it->values) {
            QString data;
            if (value.type == REG_SZ) {
                data = stringOfData(value.data);
            } else {
                // The bytes appear in stored order: a REG_DWORD of 1 reads "(type 4) 01000000".
                data = QStringLiteral("(type %1) %2").arg(value.type).arg(QString::fromLatin1(value.data.toHex()));
            }
            // A default value gives a line like "SOFTWARE\X @ = text", a named one "SOFTWARE\X
            // [Name] = text".
            lines << (value.name.isEmpty() ? path + QLatin1String(" @ = ") + data
                                           : path + QLatin1String(" [") + value.name + QLatin1String("] = ") + data);
        }
    }
    return lines;
}

void SetRegistryReadOnly(bool readOnly)
{
    machine().readOnly = readOnly;
}

void FailNextCall(const char* function, long code)
{
    // The name must be spelled as the function passes it to plannedFailure(). A second plan for
    // the same function replaces the first.
    machine().plannedFailures.insert(QLatin1String(function), code);
}

void FailCallsOn(const QString& name, long code)
{
    // ERROR_SUCCESS takes back an earlier plan. Of the registry calls only RegSetValueExW() looks
    // at these names; CopyFileExW() and MoveFileExW() check both source and target.
    if (code == ERROR_SUCCESS)
        machine().failingNames.remove(name.toLower());
    else
        machine().failingNames.insert(name.toLower(), code);
}

void ExitAtCall(int call, const char* function, const QString& registryFile)
{
    // Counting starts now: 1 ends the process at the next matching call, and 0 cancels the plan.
    machine().callsUntilExit = call;
    machine().exitFunction = function ? QLatin1String(function) : QString();
    machine().registryFileAtExit = registryFile;
}

int ChangeCount()
{
    return machine().changes;
}

bool SaveRegistry(const QString& file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream stream(&out);
    const auto& keys = machine().keys;
    // The counts go ahead of the entries, which is how LoadRegistry() knows where each list ends.
    // The two functions must keep the same order and integer widths.
    stream << static_cast<qint32>(keys.size());
    for (const Key& key : keys) {
        stream << key.path << static_cast<qint32>(key.values.size());
        for (const Value& value : key.values)
            stream << value.name << static_cast<quint32>(value.type) << value.data;
    }
    return stream.status() == QDataStream::Ok;
}

bool LoadRegistry(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&in);
    // Filled apart from the machine's own registry, so a file that turns out short or damaged
    // leaves the present one untouched.
    QMap<QString, Key> keys;
    qint32 keyCount = 0;
    stream >> keyCount;
    // A failed read ends both loops at once, whatever number the damaged file gave as its count.
    for (qint32 k = 0; k < keyCount && stream.status() == QDataStream::Ok; ++k) {
        Key key;
        qint32 valueCount = 0;
        stream >> key.path >> valueCount;
        for (qint32 v = 0; v < valueCount && stream.status() == QDataStream::Ok; ++v) {
            Value value;
            quint32 type = 0;
            stream >> value.name >> type >> value.data;
            value.type = type;
            key.values.insert(lower(value.name), value);
        }
        // The lower-case lookup names are not in the file; they are formed again from the stored
        // spelling.
        keys.insert(lower(key.path), key);
    }
    if (stream.status() != QDataStream::Ok)
        return false;
    machine().keys = keys;
    return true;
}

int OpenHandleCount()
{
    // A program started by CreateProcessW() counts twice until both its handles are closed.
    return machine().openKeys.size() + machine().openProcesses.size();
}

QList<ShellNotification> ShellNotifications()
{
    return machine().notifications;
}

QList<ShellExecution> ShellExecutions()
{
    return machine().executions;
}

void SetElevationDeclined(bool declined)
{
    machine().elevationDeclined = declined;
}

QList<ProcessCreation> ProcessCreations()
{
    return machine().creations;
}

QStringList SplitCommandLine(const QString& commandLine)
{
    QStringList arguments;
    QString current;
    // Kept apart from current so that an empty pair of quotes still makes an argument: a "" b
    // gives three, the second one empty.
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            // In a run of blanks only the first one ends an argument; the others find inArgument
            // false and add nothing.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('\\')) {
            // Backslashes are literal unless a double quote follows them: then each pair gives
            // one backslash, and an odd one out makes the quote literal.
            int count = 0;
            while (i < commandLine.size() && commandLine.at(i) == QLatin1Char('\\')) {
                ++count;
                ++i;
            }
            const bool quoteFollows = i < commandLine.size() && commandLine.at(i) == QLatin1Char('"');
            // Three backslashes before a quote give one backslash and a literal quote; two give
            // one backslash, and the quote then opens or closes as usual.
            current += QString(quoteFollows ? count / 2 : count, QLatin1Char('\\'));
            if (quoteFollows && count % 2) {
                current += QLatin1Char('"');
                // i stands on the quote just used, and the loop's own step moves past it.
                continue;
            }
            // i already stands behind the backslashes; stepping back makes the loop's increment
            // land on that character instead of skipping it.
            --i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Inside quotes a doubled quote stands for one literal quote and the quoting goes on:
            // "a""b" gives a"b.
            if (quoted && i + 1 < commandLine.size() && commandLine.at(i + 1) == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
            } else {
                // Quotes only switch the meaning of blanks and do not end an argument, so a" "b is
                // the single argument "a b".
                quoted = !quoted;
            }
            continue;
        }
        current += c;
    }
    // The last argument has no blank behind it. A quote left open simply reaches to the end of the
    // line.
    if (inArgument)
        arguments << current;
    return arguments;
}

} // namespace WinEmulation

#endif
