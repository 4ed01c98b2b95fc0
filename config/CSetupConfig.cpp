#include "config/CSetupConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include "config/ConfigFiles.h"
#include "config/SharedState.h"
#include "install/CSetupManager.h"
#include "install/ManagerFactory.h"

namespace {

// The brand's logo may be supplied beside the installer, but only as a plain file name in the
// working directory: a name with a folder part never reaches outside it.
bool IsLocalFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

CSetupConfig::CSetupConfig() : CSetupConfig(CreateSetupManager()) {}

CSetupConfig::CSetupConfig(CSetupManager* manager) : QObject(nullptr), m_manager(manager)
{
    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
}

void CSetupConfig::Start()
{
    m_manager->MakeTempDir();
    m_manager->LoadInstallPath();
    if (!m_manager->m_previousInstallDir.isEmpty()) {
        m_manager->m_installDir = m_manager->m_previousInstallDir;
        ReadInstalledVersions(m_manager->m_previousInstallDir + QStringLiteral("/Versions.ini"));
    }
    m_step = 0;
    m_downloader.m_dir = WithTrailingSlash(m_manager->m_tempDir);
    NextStep(QString());
}

void CSetupConfig::NextStep(const QString& file)
{
    const int step = m_step++;
    switch (step) {
    case 0: {
        const QString local = OemId + QStringLiteral(".ini");
        if (QFileInfo::exists(local))
            NextStep(local);
        else
            Download(BaseUrl + QStringLiteral("OEM/") + OemId + QLatin1Char('/') + local);
        break;
    }
    case 1: {
        ReadBrandIni(file);
        const QString local = QStringLiteral("Versions.ini");
        if (QFileInfo::exists(local))
            NextStep(local);
        else
            Download(BaseUrl + local);
        break;
    }
    case 2:
        ReadRemoteVersions(file);
        if (IsLocalFileName(LogoFile) && QFileInfo::exists(LogoFile))
            NextStep(LogoFile);
        else
            Download(BaseUrl + QStringLiteral("OEM/") + OemId + QLatin1Char('/') + LogoFile);
        break;
    default:
        LogoPath = file;
        m_ok = true;
        m_done = true;
        break;
    }
}

void CSetupConfig::ReadBrandIni(const QString& path)
{
    ReadBrandIniFile(path);
}

void CSetupConfig::ReadRemoteVersions(const QString& path)
{
    ReadVersionsFile(path, RemoteVersion);
}

void CSetupConfig::ReadInstalledVersions(const QString& path)
{
    ReadVersionsFile(path, InstalledVersion);
}

void CSetupConfig::OnDownloadFinished()
{
    if (!m_downloader.m_succeeded || !QFileInfo::exists(m_downloader.m_file)) {
        m_done = true;
        return;
    }
    NextStep(m_downloader.m_file);
}

void CSetupConfig::OnDownloadCanceled()
{
    m_done = true;
}

void CSetupConfig::Download(const QString& url)
{
    m_downloader.m_file = url;
    QTimer::singleShot(0, &m_downloader, &CDownloadManager::execute);
}
