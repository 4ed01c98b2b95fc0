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

// A local copy takes the place of a download only when it is a file within the bound.
bool IsUsableLocalFile(const QString& name, qint64 maxBytes)
{
    const QFileInfo info(name);
    return info.exists() && info.size() <= maxBytes;
}

// The whole file when it is within the bound of an ini file, else nothing (null).
QByteArray ReadSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxIniFileBytes)
        return QByteArray();
    QByteArray content = file.readAll();
    if (content.isNull())
        content = QByteArray("");
    return content;
}

} // namespace

CSetupConfig::CSetupConfig() : CSetupConfig(CreateSetupManager()) {}

CSetupConfig::CSetupConfig(std::unique_ptr<CSetupManager> manager) : CSetupConfig(manager.get())
{
    m_ownedManager = std::move(manager);
}

CSetupConfig::CSetupConfig(CSetupManager* manager) : QObject(nullptr), m_manager(manager)
{
    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CSetupConfig::OnDeadline);
}

CSetupConfig::~CSetupConfig() = default;

CSetupManager* CSetupConfig::HandOverManager()
{
    if (m_ownedManager)
        return m_ownedManager.release();
    return m_manager;
}

void CSetupConfig::Start()
{
    m_manager->MakeTempDir();
    // A run cut off while it changed the computer is finished first, before the installed
    // versions are read.
    m_manager->m_startNote = m_manager->FinishInterruptedRun();
    if (!m_manager->m_startNote.isEmpty())
        emit m_manager->message(m_manager->m_startNote);
    m_manager->LoadInstallPath();
    if (!m_manager->m_previousInstallDir.isEmpty()) {
        m_manager->m_installDir = m_manager->m_previousInstallDir;
        ReadInstalledVersions(m_manager->m_previousInstallDir + QStringLiteral("/Versions.ini"));
    }
    m_step = 0;
    m_downloader.m_dir = WithTrailingSlash(m_manager->m_tempDir);
    m_deadline.start(m_deadlineMs);
    NextStep(QString());
}

void CSetupConfig::Restart()
{
    m_done = false;
    m_ok = false;
    // The brand file is read again from the start.
    ProductNames.clear();
    Start();
}

void CSetupConfig::NextStep(const QString& file)
{
    const int step = m_step++;
    switch (step) {
    case 0: {
        const QString local = OemId + QStringLiteral(".ini");
        m_downloader.m_maxBytes = MaxIniBytes;
        if (IsUsableLocalFile(local, MaxIniBytes))
            NextStep(local);
        else
            Download(BaseUrl + QStringLiteral("OEM/") + OemId + QLatin1Char('/') + local);
        break;
    }
    case 1: {
        ReadBrandIni(file);
        const QString local = QStringLiteral("Versions.ini");
        if (IsUsableLocalFile(local, MaxIniBytes))
            NextStep(local);
        else
            Download(BaseUrl + local);
        break;
    }
    case 2:
        ReadRemoteVersions(file);
        // The bytes the versions came from, for the check against the package list.
        m_manager->m_remoteVersionsText = ReadSmallFile(file);
        m_downloader.m_maxBytes = MaxLogoBytes;
        if (IsLocalFileName(LogoFile) && IsUsableLocalFile(LogoFile, MaxLogoBytes))
            NextStep(LogoFile);
        else
            Download(BaseUrl + QStringLiteral("OEM/") + OemId + QLatin1Char('/') + LogoFile);
        break;
    default:
        LogoPath = file;
        m_ok = true;
        SetDone();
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
    if (m_done)
        return;
    // A logo too large to be one is left out, as if the brand had none; the wizard shows no
    // picture.
    if (m_step == 3 && m_downloader.m_tooLarge) {
        NextStep(QString());
        return;
    }
    if (!m_downloader.m_succeeded || !QFileInfo::exists(m_downloader.m_file)) {
        SetDone();
        return;
    }
    NextStep(m_downloader.m_file);
}

void CSetupConfig::OnDownloadCanceled()
{
    SetDone();
}

void CSetupConfig::Download(const QString& url)
{
    m_downloader.m_file = url;
    // Queued: the request is sent from the event loop, unless the fetch has ended by then.
    QTimer::singleShot(0, &m_downloader, [this] {
        if (!m_done)
            m_downloader.execute();
    });
}

void CSetupConfig::SetDone()
{
    m_deadline.stop();
    if (m_done)
        return;
    m_done = true;
    emit done();
}

// The fetch took too long: it ends without success, and the transfer under way is dropped.
void CSetupConfig::OnDeadline()
{
    SetDone();
    if (!m_downloader.m_idle)
        m_downloader.downloadCanceled();
}
