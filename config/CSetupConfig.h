#pragma once

#include <QObject>
#include <QString>

#include "download/CDownloadManager.h"

class CSetupManager;

// Fetches the brand settings, the product versions and the logo from the download server (or
// takes local copies from the current working directory), parses them into the shared
// installation state and raises m_done / m_ok when it has finished.
class CSetupConfig : public QObject
{
    Q_OBJECT

public:
    CSetupConfig();
    // For tests: uses the given manager instead of the platform's (takes no ownership).
    explicit CSetupConfig(CSetupManager* manager);

    int m_step = 0;
    CDownloadManager m_downloader;
    bool m_done = false;
    bool m_ok = false;
    CSetupManager* m_manager = nullptr;

    void Start();
    void NextStep(const QString& file);

    static void ReadBrandIni(const QString& path);
    static void ReadRemoteVersions(const QString& path);
    static void ReadInstalledVersions(const QString& path);

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

private:
    void Download(const QString& url);
};
