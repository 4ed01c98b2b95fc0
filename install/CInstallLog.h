#pragma once

#include <QString>

#include <functional>

class CSetupManager;

// The installer's log file: one time-stamped line per event, appended. Support reads it after
// a run that went wrong. When the file grows past its size limit it is moved to "<name>.1"
// (replacing an older one) and a new file is begun, so at most twice the limit is kept.
//
// The file is created readable by its user alone, in folders made for that user only, and
// never through a link or into a file of someone else.
//
// The log never receives the administrator password: commands reach sudo with the password on
// standard input, so no text handed to the log holds it.
class CInstallLog
{
public:
    // Logs to path; an empty path, or a file that cannot be opened, logs nothing.
    explicit CInstallLog(const QString& path, qint64 sizeLimit = 1024 * 1024);

    // Where a brand's log lives: $XDG_STATE_HOME/<brand id>/install.log (~/.local/state when
    // the variable is not set) on Linux, ~/Library/Logs/<Brand>/install.log on macOS and
    // %LOCALAPPDATA%\<Brand>\install.log on Windows.
    static QString DefaultPath(const QString& brandId);

    QString Path() const { return m_path; }

    // Why the log must not be written at path: a link, something of another user or no plain
    // file there, or a folder that others may change entries of; empty when it may. (Unix; on
    // Windows always empty.)
    static QString UnsafePath(const QString& path);

    // Appends one line: the time, then text with its line ends shown as " | ".
    void Write(const QString& text);

    // A function that writes to this log, for the downloader and the managers.
    std::function<void(const QString&)> Writer();

    // Connects the downloader and the commands of manager, and its messages, to this log.
    void Attach(CSetupManager& manager);

    // The run's selection and folder, as the managers will read them, in one line.
    static QString SelectionText(const QString& action, const QString& installDir);

private:
    void RotateIfFull();

    QString m_path;
    qint64 m_sizeLimit;
};
