#include "install/CSetupManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include "app/Brand.h"
#include "config/SharedState.h"
#include "strings/Strings.h"

namespace {

constexpr int TextSuccessful = 737;
constexpr int TextFailed = 738;
constexpr int TextDownloading = 739;

// Last path part of a URL or of a local path.
QString FileNameOf(const QString& urlOrPath)
{
    if (urlOrPath.contains(QLatin1String("://")))
        return QUrl(urlOrPath, QUrl::TolerantMode).fileName();
    return QFileInfo(urlOrPath).fileName();
}

} // namespace

CSetupManager::CSetupManager() : QObject(nullptr)
{
    m_tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/LxSetupTemp");

    OemId = QString::fromLatin1(BrandIdTable[BrandIndex]);
    OemName = OemId;
    OemConfigFile = OemId + QStringLiteral(".cfg");
    OemSetupName = CurrentSetupName;
    if (!OemName.isEmpty())
        OemName[0] = OemName.at(0).toUpper();

    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupManager::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupManager::OnDownloadCanceled);
}

CSetupManager::~CSetupManager() = default;

void CSetupManager::Finish(bool success)
{
    if (AppsSelected) {
        const QString written = m_tempDir + QStringLiteral("/Versions.ini");
        WriteVersions(written);
        PlaceFile(written, m_installDir + QStringLiteral("/Versions.ini"));
    }
    RemoveTempDir();

    if (success) {
        QString text = GetString(TextSuccessful) + QStringLiteral(" ( %1 ).").arg(m_installDir);
        if (!m_missingFiles.isEmpty()) {
            text += QStringLiteral("\n\nWARNING - Missing files :\n");
            for (const QString& name : qAsConst(m_missingFiles))
                text += QLatin1Char('\n') + name;
        }
        emit message(text);
    } else {
        emit message(GetString(TextFailed));
    }
    emit done();
}

void CSetupManager::Extract(const QString&) {}
void CSetupManager::MakeDir(const QString&) {}
void CSetupManager::RemoveDir(const QString&) {}
void CSetupManager::PlaceFile(const QString&, const QString&) {}
void CSetupManager::LoadInstallPath() {}
void CSetupManager::SaveInstallPath() {}
void CSetupManager::RemoveProducts() {}
void CSetupManager::PostInstall() {}
void CSetupManager::InstallDrivers() {}

void CSetupManager::MakeTempDir()
{
    if (!QDir(m_tempDir).exists())
        QDir().mkdir(m_tempDir);
}

void CSetupManager::RemoveTempDir()
{
    QDir dir(m_tempDir);
    if (dir.exists())
        dir.removeRecursively();
}

void CSetupManager::Install()
{
    m_packageIndex = 0;
    RemoveProducts();
    SaveInstallPath();
    MakeTempDir();
    m_downloader.m_dir = WithTrailingSlash(m_tempDir);
    m_packages.clear();
    m_missingFiles.clear();

    if (AppsSelected) {
        m_packages << BaseUrl + QStringLiteral("Common.zip") << BaseUrl + QStringLiteral("Firmwares.zip")
                   << BaseUrl + QStringLiteral("Firmwares.ini")
                   << BaseUrl + QStringLiteral("OEM/") + OemId + QLatin1Char('/') + OemConfigFile;
    }
    if (OptionSelected[Manuals])
        m_packages << BaseUrl + QStringLiteral("Manuals.zip");
    if (OptionSelected[Profiles])
        m_packages << BaseUrl + QStringLiteral("Profiles.zip");
}

void CSetupManager::Uninstall()
{
    AppsSelected = true;
    OptionSelected[Manuals] = true;
    OptionSelected[Profiles] = true;
    OptionSelected[Drivers] = true;
    if (!m_previousInstallDir.isEmpty())
        m_installDir = m_previousInstallDir;
    RemoveProducts();
}

void CSetupManager::CopyPackage(const QString& source, const QString& target)
{
    QFile::copy(source, target);
}

void CSetupManager::SetInstallDir(const QString& dir)
{
    m_installDir = dir;
}

QString CSetupManager::InstallParent() const
{
    const int slash = m_installDir.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? m_installDir : m_installDir.left(slash);
}

QString CSetupManager::InstallLeaf() const
{
    const int slash = m_installDir.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? m_installDir : m_installDir.mid(slash + 1);
}

void CSetupManager::Report(const QString& text)
{
    emit message(text);
    emit done();
}

void CSetupManager::StartDownloads()
{
    m_running = true;
    m_packageIndex = 0;
    if (m_packages.isEmpty()) {
        // Nothing to fetch: the run ends as if its last package had been handled, from the
        // event loop like every other step.
        QTimer::singleShot(0, this, [this] { EndRun(true); });
        return;
    }
    StartDownload(m_packages.first());
}

void CSetupManager::StartDownload(const QString& url)
{
    m_retried = false;
    const QString name = QUrl(url, QUrl::TolerantMode).fileName();
    emit message(GetString(TextDownloading) + QLatin1Char(' ') + name.section(QLatin1Char('.'), 0, 0));
    // Showing the message may process events, and with them a cancel that ended the run.
    if (!m_running)
        return;
    m_downloader.m_file = url;
    QueueDownload();
}

void CSetupManager::WriteVersions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    for (int p = 0; p < VersionedProductCount; ++p) {
        if (p > 0)
            stream << '\n';
        stream << ProductKey(p) << '=' << (SelectedName[p].isEmpty() ? InstalledVersion[p] : RemoteVersion[p]);
    }
    stream.flush();
    file.close();
}

void CSetupManager::OnDownloadFinished()
{
    if (!m_running)
        return;

    const QString saved = m_downloader.m_file;
    if (m_downloader.m_succeeded && QFileInfo::exists(saved)) {
        const QString target = m_installDir + QLatin1Char('/') + QFileInfo(saved).fileName();
        CopyPackage(saved, target);
        if (target.endsWith(QLatin1String(".zip"), Qt::CaseSensitive))
            Extract(target);
        // Extract reports through messages, which may process a cancel that ended the run.
        if (!m_running)
            return;
    } else if (!m_retried) {
        m_retried = true;
        QueueDownload();
        return;
    } else {
        m_missingFiles.append(FileNameOf(saved));
    }

    ++m_packageIndex;
    if (m_packageIndex < m_packages.size())
        StartDownload(m_packages.at(m_packageIndex));
    else
        EndRun(true);
}

void CSetupManager::OnDownloadCanceled()
{
    EndRun(false);
}

void CSetupManager::QueueDownload()
{
    QTimer::singleShot(0, this, [this] {
        if (m_running)
            m_downloader.execute();
    });
}

void CSetupManager::EndRun(bool success)
{
    if (!m_running)
        return;
    m_running = false;
    Finish(success);
}
