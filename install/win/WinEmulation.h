#pragma once

// Inspection and seeding of the emulated Windows calls of WinApi.h (builds other than Windows
// only). The emulated machine has one registry, in memory, in which HKEY_CLASSES_ROOT is a view
// of HKEY_LOCAL_MACHINE\SOFTWARE\Classes; key and value names compare without regard to case.
// Programs started through the emulated shell and process calls are real child processes:
// CreateProcessW looks its program up on PATH; ShellExecuteExW runs the named file itself, a
// file without its execute bit through the interpreter on its "#!" line (Windows knows no
// execute bit).

#ifndef _WIN32

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "install/win/WinApi.h"

namespace WinEmulation {

// Puts the whole emulated machine back to its start: empty registry, no failures planned,
// elevation granted, nothing recorded.
void Reset();

// Registry content.
void SetValue(HKEY root, const QString& key, const QString& name, DWORD type, const QByteArray& data);
void SetString(HKEY root, const QString& key, const QString& name, const QString& text);  // REG_SZ, UTF-16 with its zero
bool KeyExists(HKEY root, const QString& key);
bool ValueExists(HKEY root, const QString& key, const QString& name);
QString StringValue(HKEY root, const QString& key, const QString& name);  // UTF-16 text up to the first zero
// The type and the stored bytes of a value (REG_NONE and empty when there is none).
DWORD ValueType(HKEY root, const QString& key, const QString& name);
QByteArray ValueData(HKEY root, const QString& key, const QString& name);

// Every key that holds values or has no subkeys, under HKEY_LOCAL_MACHINE, sorted: a key
// without values is listed as its path; a value as "path [name] = text", "path @ = text" for
// the default value, REG_SZ data shown up to its zero, other types as "(type N) <hex>".
QStringList RegistryDump();

// Refuses every change to the registry with ERROR_ACCESS_DENIED (as for a user without
// administrator rights).
void SetRegistryReadOnly(bool readOnly);

// The next call of the named function ("RegSetValueExW", "CreateProcessW", ...) fails with code.
void FailNextCall(const char* function, long code);

// Every later call that names this file (MoveFileExW, CopyFileExW: a path with "/"
// separators) or writes a value into this key (RegSetValueExW: a path below
// HKEY_LOCAL_MACHINE) fails with code: a locked file, a full volume, a protected key.
// ERROR_SUCCESS lifts it again.
void FailCallsOn(const QString& name, long code);

// The process ends, as when it is killed, when the call-th call from now that changes files or
// the registry (MoveFileExW, CopyFileExW, RegSetValueExW, RegDeleteKeyValueW, RegDeleteTreeW;
// only those of function when given) begins. The registry is saved into registryFile first
// (when given), as a real one outlives the process.
void ExitAtCall(int call, const char* function = nullptr, const QString& registryFile = QString());
// The calls that changed files or the registry since the last Reset().
int ChangeCount();
// The registry's whole content, saved into a file and put back from it.
bool SaveRegistry(const QString& file);
bool LoadRegistry(const QString& file);

// Registry keys and process handles that are open.
int OpenHandleCount();

// The shell's change notifications, in order.
struct ShellNotification
{
    LONG eventId;
    UINT flags;
    bool itemsNull;
};
QList<ShellNotification> ShellNotifications();

// ShellExecuteExW requests, in order, whether they started anything or not.
struct ShellExecution
{
    QString verb;
    QString file;
    QString parameters;
    QString directory;
    int show;
    bool started;
};
QList<ShellExecution> ShellExecutions();
// "runas" requests are declined, as when the user refuses the elevation prompt.
void SetElevationDeclined(bool declined);

// CreateProcessW requests, in order.
struct ProcessCreation
{
    QString commandLine;
    QStringList arguments;  // the command line split as the program would split it
    DWORD creationFlags;
    bool inheritHandles;
    bool started;
};
QList<ProcessCreation> ProcessCreations();

// Splits a Windows command line into its arguments, as a program's start-up code does.
QStringList SplitCommandLine(const QString& commandLine);

} // namespace WinEmulation

#endif
