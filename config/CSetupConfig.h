#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "config/ConfigFiles.h"
#include "download/CDownloadManager.h"

class CSetupManager;

// Fetches the brand settings, the product versions and the logo from the download server (or
// takes local copies from the current working directory), parses them into the shared
// installation state and raises m_done / m_ok when it has finished.
class CSetupConfig : public QObject
{
    Q_OBJECT

public:
    // Makes the platform's manager and owns it until HandOverManager().
    CSetupConfig();
    // For tests: uses the given manager instead of the platform's (takes no ownership).
    explicit CSetupConfig(CSetupManager* manager);
    ~CSetupConfig() override;

    int m_step = 0;
    CDownloadManager m_downloader;
    bool m_done = false;
    bool m_ok = false;
    CSetupManager* m_manager = nullptr;

    void Start();
    // Starts again after a fetch that ended without success (the user's "Try again").
    void Restart();
    void NextStep(const QString& file);
    // Gives m_manager to the one that deletes it from now on (the wizard); m_manager still
    // points to it.
    CSetupManager* HandOverManager();

    static void ReadBrandIni(const QString& path);
    static void ReadRemoteVersions(const QString& path);
    static void ReadInstalledVersions(const QString& path);

    // Bounds of the start-up files: a brand ini or Versions.ini, or a logo file, larger than
    // this is treated as missing; a real file is far smaller.
    static constexpr qint64 MaxIniBytes = MaxIniFileBytes;
    static constexpr qint64 MaxLogoBytes = 8 * 1024 * 1024;
    // The three fetches together end within this time, whatever the server does; a fetch cut
    // off by it ends without success. Read by Start().
    int m_deadlineMs = 60000;

signals:
    // m_done has just been set.
    void done();

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

private:
    explicit CSetupConfig(std::unique_ptr<CSetupManager> manager);
    void Download(const QString& url);
    void SetDone();
    void OnDeadline();

    QTimer m_deadline;
    // m_manager when this object made it.
    std::unique_ptr<CSetupManager> m_ownedManager;
};
