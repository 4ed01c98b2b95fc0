#include "install/CSetupManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "app/Brand.h"
#include "config/ConfigFiles.h"
#include "config/SharedState.h"
#include "download/Signature.h"
#include "install/CInstallLog.h"
#include "install/CReleaseRules.h"
#include "install/ZipArchive.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {


const char* const ListName = "SHA256SUMS";
const char* const SignatureName = "SHA256SUMS.sig";

// Last path part of a URL or of a local path.
QString FileNameOf(const QString& urlOrPath)
{
    if (urlOrPath.contains(QLatin1String("://")))
        return QUrl(urlOrPath, QUrl::TolerantMode).fileName();
    return QFileInfo(urlOrPath).fileName();
}

QString MegaBytes(qint64 bytes)
{
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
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

    // Packages are hashed while they are written when the server's list is in force (an
    // expected digest is set then); an unchecked installation does not pay for hashing.
    m_downloader.m_computeSha256 = false;
    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupManager::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupManager::OnDownloadCanceled);
}

CSetupManager::~CSetupManager() = default;

void CSetupManager::Finish(bool success)
{
    // Only a run that changed the computer records versions (a success has placed everything);
    // a product counts as installed in its remote version only when all of its packages were
    // placed. A platform that puts the previous installation back on failure keeps its file.
    const bool good = success && m_failure.isEmpty();
    if ((good || (m_changed && !RestoresOnFailure())) && AppsSelected) {
        const QString written = m_tempDir + QStringLiteral("/Versions.ini");
        QString error;
        if (WriteVersions(written, false, &error))
            PlaceFile(written, m_installDir + QStringLiteral("/Versions.ini"));
        else
            RecordFailure(error);
    }
    if (m_changed)
        EndChanges(good && m_failure.isEmpty());
    m_changing = false;
    RemoveTempDir();

    // What the start did about an interrupted run stays in view with the result.
    const QString startNote = m_startNote.isEmpty() ? QString() : QStringLiteral("\n\n") + m_startNote;
    if (success && m_failure.isEmpty()) {
        emit message(GetString(TextSuccessful) + QStringLiteral(" ( %1 ).").arg(QDir::toNativeSeparators(m_installDir))
                     + startNote);
    } else if (m_failure.isEmpty()) {
        emit message(GetString(TextFailed) + startNote + LogFileNote());
    } else {
        emit message(GetString(TextFailed) + QStringLiteral("\n\n") + m_failure + startNote + LogFileNote());
    }
    m_startNote.clear();
    // Before done(): whoever waits for it may end the program or delete this object.
    KeepRun(success && m_failure.isEmpty());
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
void CSetupManager::PlaceStaged() {}

double CSetupManager::PlacementCost() const
{
    return 1;
}

bool CSetupManager::StagesPackage(const QString&) const
{
    return false;
}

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
    // Nothing is changed before every package is there (see DownloadsEnded()). The run works in
    // a temporary folder that holds nothing from an earlier, interrupted run.
    RemoveTempDir();
    MakeTempDir();
    m_downloader.m_dir = WithTrailingSlash(m_tempDir);
    m_packages.clear();
    m_missingFiles.clear();
    m_downloadsStopped.clear();
    m_saved.clear();
    m_unpackedSizes.clear();
    m_placed.clear();
    m_failure.clear();
    m_changing = false;
    m_changed = false;

    m_packages = PackageUrls();
}

QStringList CSetupManager::PackageUrls() const
{
    QStringList packages;
    if (AppsSelected) {
        packages << BaseUrl + QStringLiteral("Common.zip") << BaseUrl + QStringLiteral("Firmwares.zip")
                 << BaseUrl + QStringLiteral("Firmwares.ini")
                 << BaseUrl + QStringLiteral("OEM/") + OemId + QLatin1Char('/') + OemConfigFile;
    }
    if (OptionSelected[Manuals])
        packages << BaseUrl + QStringLiteral("Manuals.zip");
    if (OptionSelected[Profiles])
        packages << BaseUrl + QStringLiteral("Profiles.zip");
    return packages;
}

void CSetupManager::Uninstall()
{
    m_failure.clear();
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
    // What lies in the installation folder under that name is replaced by the checked download.
    const QFileInfo existing(target);
    const bool cleared = !existing.isDir() && (!(existing.exists() || existing.isSymLink()) || QFile::remove(target));
    if (!cleared || !QFile::copy(source, target))
        RecordFailure(GetAddedString("copy.failed").arg(QFileInfo(target).fileName()));
}

QString CSetupManager::NearestExisting(const QString& path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info.absoluteFilePath();
}

QString CSetupManager::UnmetPrecondition()
{
    const QFileInfo folder(m_installDir);
    if (folder.exists() && !folder.isDir())
        return GetAddedString("folder.file.exists").arg(m_installDir);
    const QFileInfo nearest(NearestExisting(m_installDir));
    if (!nearest.isDir())
        return GetAddedString("folder.not.folder").arg(m_installDir, nearest.absoluteFilePath());
    return QString();
}

int CSetupManager::ProductOfPackage(const QString& fileName) const
{
    QString base = fileName.section(QLatin1Char('.'), 0, 0);
    if (base.endsWith(QLatin1String("_Data")))
        base.chop(5);
    for (int p = 0; p < VersionedProductCount; ++p) {
        if (base.compare(ProductKey(p), Qt::CaseInsensitive) == 0)
            return p;
    }
    return -1;
}

QString CSetupManager::AheadFolder(const QString&) const
{
    return QString();
}

bool CSetupManager::TakeUnpackedAhead(const QString& archive)
{
    return m_ahead.Take(archive);
}

void CSetupManager::RecordFailure(const QString& reason)
{
    if (m_failure.isEmpty())
        m_failure = reason;
}

bool CSetupManager::IsDownloading() const
{
    return m_checkPhase != CheckPhase::None || (m_running && !m_changing);
}

bool CSetupManager::IsChanging() const
{
    return m_running && m_changing;
}

void CSetupManager::BeginChanges() {}
void CSetupManager::EndChanges(bool) {}

bool CSetupManager::PreparesBeforeChanges() const
{
    return false;
}

QString CSetupManager::UnmetAfterPreparation()
{
    return QString();
}

QString CSetupManager::FinishInterruptedRun()
{
    return QString();
}

bool CSetupManager::RestoresOnFailure() const
{
    return false;
}

qint64 CSetupManager::LoadRelease()
{
    return m_recordedRelease;
}

void CSetupManager::SaveRelease(qint64 release)
{
    m_recordedRelease = release;
}

bool CSetupManager::InstallsProduct(int) const
{
    return true;
}

bool CSetupManager::InstallsOption(int) const
{
    return true;
}

CSetupManager::StartCommand CSetupManager::StartCommandOf(int) const
{
    return {};
}

CSelectionRule CSetupManager::SelectionRule() const
{
    return CSelectionRule([this](int product) { return InstallsProduct(product); },
                          [this](int option) { return InstallsOption(option); }, !m_previousInstallDir.isEmpty());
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
    ++m_run;
    m_packageIndex = 0;
    m_unpacked.Reset();
    if (m_packages.isEmpty()) {
        // Nothing to fetch: the run ends as if its last package had been handled, from the
        // event loop like every other step.
        QTimer::singleShot(0, this, [this, run = m_run] {
            if (RunGoesOn(run))
                EndRun(true);
        });
        return;
    }
    StartDownload(m_packages.first());
}

void CSetupManager::StartDownload(const QString& url)
{
    m_retried = false;
    const QString name = QUrl(url, QUrl::TolerantMode).fileName();
    const int run = m_run;
    emit message(GetString(TextDownloading) + QLatin1Char(' ') + name.section(QLatin1Char('.'), 0, 0));
    // Showing the message may process events, and with them a cancel that ended the run.
    if (!RunGoesOn(run))
        return;
    m_downloader.m_file = url;
    m_unlisted = false;
    if (!m_checked) {
        m_downloader.m_expectedSha256.clear();
    } else {
        m_downloader.m_expectedSha256 = m_checks.DigestForUrl(url, BaseUrl);
        // Not in the list (or not below the server's folder): it fails without being fetched.
        m_unlisted = m_downloader.m_expectedSha256.isEmpty();
    }
    m_cacheDigest = m_cache.Contains(m_downloader.m_expectedSha256) ? m_downloader.m_expectedSha256 : QByteArray();
    QueueDownload();
}

bool CSetupManager::WriteVersions(const QString& path, bool takeOffSelected, QString* error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        for (int p = 0; p < VersionedProductCount; ++p) {
            if (p > 0)
                stream << '\n';
            const bool selected = !SelectedName[p].isEmpty();
            const bool updated = selected && ProductPlaced(p);
            stream << ProductKey(p) << '=';
            if (!(takeOffSelected && selected))
                stream << (updated ? RemoteVersion[p] : InstalledVersion[p]);
        }
        stream.flush();
        if (stream.status() == QTextStream::Ok && file.flush())
            return true;
    }
    if (error)
        *error = GetAddedString("file.not.written").arg(QDir::toNativeSeparators(path));
    return false;
}

void CSetupManager::OnDownloadFinished()
{
    if (m_checkPhase != CheckPhase::None) {
        OnCheckFileFinished();
        return;
    }
    if (!m_running)
        return;

    const QString saved = m_downloader.m_file;
    bool obtained = m_downloader.m_succeeded && QFileInfo::exists(saved);
    if (obtained && m_checked && m_downloader.m_sha256 != m_downloader.m_expectedSha256) {
        // The downloader checks the digest as it writes; a file that reached its name without
        // matching is not used either.
        QFile::remove(saved);
        obtained = false;
    }
    if (obtained && IsArchiveName(saved)) {
        // An error page served as the archive, or a body cut short: a failed attempt. The size
        // unpacked is kept for the room check, so the archive's listing is read once.
        qint64 unpacked = 0;
        if (IsReadableZip(saved, &unpacked)) {
            m_unpackedSizes.insert(saved, unpacked);
        } else {
            QFile::remove(saved);
            obtained = false;
        }
    }
    if (obtained && m_checked) {
        m_cache.Store(m_downloader.m_sha256, saved);
        m_runDigests.insert(m_downloader.m_sha256);
    }
    if (!obtained && m_downloader.m_succeeded)
        m_downloader.m_file = m_packages.at(m_packageIndex);
    PackageAttemptEnded(obtained, obtained ? saved : m_downloader.m_file);
}

void CSetupManager::PackageAttemptEnded(bool obtained, const QString& saved)
{
    if (obtained) {
        while (m_saved.size() <= m_packageIndex)
            m_saved << QString();
        m_saved[m_packageIndex] = saved;
        const QString ahead = IsArchiveName(saved) ? AheadFolder(saved) : QString();
        if (!ahead.isEmpty())
            m_ahead.Start(saved, ahead, &m_unpacked);
    } else if (m_downloader.m_failure == CDownloadManager::Failure::FolderFull) {
        // Trying again, or the next package, would only fill the folder once more.
        m_downloadsStopped = GetAddedString("download.full").arg(FileNameOf(saved), m_downloader.FailureReason());
        DownloadsEnded();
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
        DownloadsEnded();
}

void CSetupManager::DownloadsEnded()
{
    m_ahead.UseBothCores();
    if (!m_downloadsStopped.isEmpty()) {
        RecordFailure(m_downloadsStopped + QLatin1Char(' ') + GetAddedString("nothing.changed"));
        EndRun(false);
        return;
    }
    if (!m_missingFiles.isEmpty()) {
        QString reason = GetAddedString("missing.files") + QLatin1Char('\n');
        for (const QString& name : qAsConst(m_missingFiles))
            reason += QLatin1Char('\n') + name;
        RecordFailure(reason + QStringLiteral("\n\n") + GetAddedString("nothing.changed"));
        EndRun(false);
        return;
    }
    m_unpacked.SetTotal(UnpackedSize());
    QString reason = RoomShortage();
    if (reason.isEmpty())
        reason = UnmetPrecondition();
    if (!reason.isEmpty()) {
        RecordFailure(reason + QLatin1Char(' ') + GetAddedString("nothing.changed"));
        EndRun(false);
        return;
    }
    ApplyChanges();
}

qint64 CSetupManager::UnpackedSize() const
{
    qint64 total = 0;
    for (const QString& saved : m_saved) {
        if (saved.isEmpty() || !IsArchiveName(saved))
            continue;
        qint64 unpacked = m_unpackedSizes.value(saved, -1);
        if (unpacked >= 0 || IsReadableZip(saved, &unpacked))
            total += unpacked;
    }
    return total;
}

bool CSetupManager::IsArchiveName(const QString& name)
{
    return name.endsWith(QLatin1String(".zip"), Qt::CaseSensitive);
}

void CSetupManager::ArrivedArchiveSizes(qint64* packed, qint64* unpacked) const
{
    *packed = 0;
    *unpacked = 0;
    for (auto it = m_unpackedSizes.constBegin(); it != m_unpackedSizes.constEnd(); ++it) {
        const qint64 size = QFileInfo(it.key()).size();
        if (size <= 0)
            continue;  // already unpacked and removed: its share is known from the others
        *packed += size;
        *unpacked += it.value();
    }
}

QString CSetupManager::RoomShortage() const
{
    qint64 needed = m_unpacked.Total();
    for (const QString& saved : m_saved) {
        if (!saved.isEmpty())
            needed += QFileInfo(saved).size();
    }
    const QString folder = NearestExisting(m_installDir);
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return QString();
    const qint64 free = storage.bytesAvailable();
    if (free < 0 || needed <= free)
        return QString();
    return GetAddedString("room.shortage").arg(folder, MegaBytes(needed), MegaBytes(free));
}

void CSetupManager::ApplyChanges()
{
    m_changing = true;
    emit changesStarting();
    const int run = m_run;
    // Staged packages count as placed only once the step that places them all has succeeded.
    QStringList staged;
    const bool prepareFirst = PreparesBeforeChanges();
    if (prepareFirst) {
        // Every archive is unpacked completely, and what it holds checked, before anything
        // changes: a fault found here leaves the computer as it was.
        if (!PlacePackages(staged))
            return;
        if (m_failure.isEmpty())
            RecordFailure(UnmetAfterPreparation());
        if (!m_failure.isEmpty()) {
            m_failure += QLatin1Char(' ') + GetAddedString("nothing.changed");
            PlaceStaged();  // only clears the staged files away
            if (RunGoesOn(run))
                EndRun(false);
            return;
        }
    }
    m_changed = true;
    BeginChanges();
    if (m_failure.isEmpty())
        RemoveProducts();
    if (m_failure.isEmpty())
        SaveInstallPath();
    // Recorded before the first file is placed: from now on only this release or a newer one
    // may repair the installation, whether or not the run ends well.
    if (m_failure.isEmpty() && m_runRelease > LoadRelease())
        SaveRelease(m_runRelease);
    if (m_failure.isEmpty() && !QFileInfo(m_installDir).isDir()) {
        MakeDir(m_installDir);
        if (!QFileInfo(m_installDir).isDir())
            RecordFailure(GetAddedString("folder.not.created").arg(m_installDir));
    }
    if (!prepareFirst && !PlacePackages(staged))
        return;
    PlaceStaged();
    if (!RunGoesOn(run))
        return;
    if (m_failure.isEmpty())
        m_placed << staged;
    EndRun(m_failure.isEmpty());
}

bool CSetupManager::PlacePackages(QStringList& staged)
{
    const int run = m_run;
    for (int i = 0; i < m_saved.size() && m_failure.isEmpty(); ++i) {
        const QString& saved = m_saved.at(i);
        if (saved.isEmpty())
            continue;
        PlacePackage(saved);
        if (!RunGoesOn(run))
            return false;
        if (m_failure.isEmpty())
            (StagesPackage(FileNameOf(saved)) ? staged : m_placed) << m_packages.at(i);
    }
    return true;
}

void CSetupManager::PlacePackage(const QString& saved)
{
    // Only the package downloaded and checked in this run is used: an archive is unpacked from
    // the temporary folder, so a file of the same name in the installation folder never takes
    // its place.
    if (IsArchiveName(saved))
        Extract(saved);
    else
        CopyPackage(saved, m_installDir + QLatin1Char('/') + QFileInfo(saved).fileName());
}

bool CSetupManager::ProductPlaced(int product) const
{
    if (!m_changed)
        return true;
    for (const QString& url : m_packages) {
        const int owner = ProductOfPackage(FileNameOf(url));
        if ((owner == product || owner < 0) && !m_placed.contains(url))
            return false;
    }
    return true;
}

void CSetupManager::OnDownloadCanceled()
{
    if (m_checkOnly) {
        StopRefused(GetAddedString("nothing.changed"));
        return;
    }
    if (m_checkPhase != CheckPhase::None) {
        // Cancelled while the list was fetched: nothing has been changed, nothing more happens.
        m_checkPhase = CheckPhase::None;
        Report(GetString(TextFailed));
        return;
    }
    // Once the computer is being changed, the run goes on to its end.
    if (m_changing)
        return;
    EndRun(false);
}

void CSetupManager::QueueDownload()
{
    QTimer::singleShot(0, this, [this, run = m_run] {
        if (!RunGoesOn(run))
            return;
        if (m_unlisted)
            PackageAttemptEnded(false, m_downloader.m_file);
        else if (!TakeFromCache()) {
            // With the kept list of an earlier run the server is not asked: a server that
            // could not answer for its list must not be able to hand out older packages.
            if (m_usingKeptList)
                PackageAttemptEnded(false, m_downloader.m_file);
            else
                m_downloader.execute();
        }
    });
}

void CSetupManager::StartInstall()
{
    if (m_log)
        m_log(CInstallLog::SelectionText(QStringLiteral("install"), m_installDir));
    // A list checked before the run (CheckServerList()) serves this run only.
    const QByteArray checkedList = std::exchange(m_checkedList, QByteArray());
    const QByteArray checkedSignature = std::exchange(m_checkedSignature, QByteArray());
    m_checkOnly = false;
    ResetRunList();

    emit message(GetString(TextDownloading) + QLatin1Char(' ') + QLatin1String(ListName));
    // Showing the message may process events, and with them a cancel that ended this phase.
    if (m_checkPhase != CheckPhase::List)
        return;
    if (!PublicKey.isEmpty() && Ed25519PublicKeyFromHex(PublicKey).isEmpty()) {
        StopUnverified(GetAddedString("key.invalid"));
        return;
    }
    if (!checkedList.isEmpty()) {
        // Its signature held a moment ago; its release, expiry and Versions.ini are checked
        // again for the folder of this run.
        QTimer::singleShot(0, this, [this, checkedList, checkedSignature] {
            if (m_checkPhase == CheckPhase::List && AcceptList(checkedList, checkedSignature, false))
                BeginInstall();
        });
        return;
    }
    FetchCheckFile(CheckPhase::List, BaseUrl + QLatin1String(ListName));
}

void CSetupManager::CheckServerList()
{
    m_listRefusal.clear();
    m_checkedList.clear();
    m_checkedSignature.clear();
    m_listRefused = false;
    if (PublicKey.isEmpty()) {
        emit listChecked();
        return;
    }
    m_checkOnly = true;
    ResetRunList();
    if (Ed25519PublicKeyFromHex(PublicKey).isEmpty()) {
        StopUnverified(GetAddedString("key.invalid"));
        return;
    }
    FetchCheckFile(CheckPhase::List, BaseUrl + QLatin1String(ListName));
}

void CSetupManager::ResetRunList()
{
    m_checkPhase = CheckPhase::List;
    m_checked = false;
    m_listRefused = false;
    m_usingKeptList = false;
    m_checks = CPackageChecks();
    m_listedSizes.clear();
    m_listText.clear();
    m_runList.clear();
    m_runSignature.clear();
    m_runRelease = -1;
    m_runDigests.clear();
    m_downloader.m_expectedSha256.clear();
    MakeTempDir();
    m_downloader.m_dir = WithTrailingSlash(m_tempDir);
}

void CSetupManager::EndListCheck(QByteArray list, QByteArray signature)
{
    m_checkOnly = false;
    // Nothing of it is in force until a run takes it.
    ResetRunList();
    m_checkPhase = CheckPhase::None;
    m_checkedList = std::move(list);
    m_checkedSignature = std::move(signature);
    emit listChecked();
}

void CSetupManager::FetchCheckFile(CheckPhase phase, const QString& url)
{
    m_checkPhase = phase;
    m_checkRetried = false;
    m_downloader.m_file = url;
    QueueCheckDownload();
}

void CSetupManager::QueueCheckDownload()
{
    const CheckPhase phase = m_checkPhase;
    QTimer::singleShot(0, this, [this, phase] {
        if (m_checkPhase == phase)
            m_downloader.execute();
    });
}

void CSetupManager::OnCheckFileFinished()
{
    const QString saved = m_downloader.m_file;
    QByteArray content;
    bool obtained = false;
    if (m_downloader.m_succeeded) {
        QFile file(saved);
        obtained = file.open(QIODevice::ReadOnly);
        if (obtained) {
            content = file.readAll();
            obtained = file.error() == QFileDevice::NoError;
            file.close();
        }
        // Only its contents are kept: the folder later receives the packages.
        QFile::remove(saved);
    }

    if (!obtained) {
        if (!m_checkRetried) {
            m_checkRetried = true;
            QueueCheckDownload();
            return;
        }
        if (m_checkPhase == CheckPhase::List) {
            if (m_downloader.m_httpStatus == 0 && !m_checkOnly && UseKeptList())
                return;
            if (PublicKey.isEmpty()) {
                // The server publishes no list: the installation goes on without checks.
                BeginInstall();
                return;
            }
            StopUnverified(GetAddedString("file.not.downloaded").arg(QLatin1String(ListName)));
        } else {
            StopUnverified(GetAddedString("file.not.downloaded").arg(QLatin1String(SignatureName)));
        }
        return;
    }

    if (m_checkPhase == CheckPhase::List) {
        m_listText = content;
        if (!PublicKey.isEmpty()) {
            FetchCheckFile(CheckPhase::Signature, BaseUrl + QLatin1String(SignatureName));
            return;
        }
    } else if (!VerifyEd25519(PublicKey, m_listText, content)) {
        StopUnverified(GetAddedString("signature.mismatch").arg(QLatin1String(SignatureName)));
        return;
    }
    const QByteArray signature = m_checkPhase == CheckPhase::Signature ? content : QByteArray();
    if (!AcceptList(m_listText, signature, false))
        return;
    if (m_checkOnly)
        EndListCheck(std::exchange(m_listText, QByteArray()), signature);
    else
        BeginInstall();
}

bool CSetupManager::AcceptList(const QByteArray& list, const QByteArray& signature, bool kept)
{
    const bool keyed = !PublicKey.isEmpty();
    const CReleaseRules::Header header = CReleaseRules::ParseHeader(list);
    const qint64 installed = LoadRelease();
    m_checks = CPackageChecks::Parse(list);
    m_listedSizes = CPackageChecks::ParseSizes(list);
    QString refusal = kept
                          ? CReleaseRules::KeptListRefusal(header, keyed, installed)
                          : CReleaseRules::ServerListRefusal(header, keyed, installed, QDateTime::currentDateTimeUtc());
    if (refusal.isEmpty())
        refusal = kept ? TakeKeptVersions() : CReleaseRules::VersionsRefusal(m_checks, keyed, m_remoteVersionsText);
    if (!refusal.isEmpty()) {
        m_checks = CPackageChecks();
        m_listedSizes.clear();
        StopRefused(refusal);
        return false;
    }
    m_checked = true;
    m_usingKeptList = kept;
    m_runList = list;
    m_runSignature = signature;
    m_runRelease = header.release;
    const QByteArray versionsDigest = m_checks.DigestForPath(CReleaseRules::VersionsPath());
    if (!versionsDigest.isEmpty())
        m_runDigests.insert(versionsDigest);
    return true;
}

QString CSetupManager::TakeKeptVersions()
{
    const QByteArray digest = m_checks.DigestForPath(CReleaseRules::VersionsPath());
    const QString nothingChanged = QLatin1Char(' ') + GetAddedString("nothing.changed");
    if (digest.isEmpty()) {
        if (PublicKey.isEmpty())
            return QString();
        return GetAddedString("kept.no.versions") + nothingChanged;
    }
    const QString kept = m_tempDir + QStringLiteral("/Versions.ini.kept");
    QFile::remove(kept);
    if (!m_cache.Take(digest, kept))
        return GetAddedString("kept.versions.gone") + nothingChanged;
    // What this run records is what the kept release installs, not what the server said.
    QFile file(kept);
    m_remoteVersionsText = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    for (int p = 0; p < VersionedProductCount; ++p)
        RemoteVersion[p].clear();
    ReadVersionsFile(kept, RemoteVersion);
    QFile::remove(kept);
    return QString();
}

void CSetupManager::StopUnverified(const QString& reason)
{
    StopRefused(GetAddedString("list.unverified").arg(reason) + QLatin1Char(' ') + GetAddedString("nothing.changed"));
}

void CSetupManager::StopRefused(const QString& reason)
{
    m_checkPhase = CheckPhase::None;
    m_listText.clear();
    m_listRefused = true;
    if (m_checkOnly) {
        // No run has begun: the caller says what happens next, and removes the temporary folder.
        m_checkOnly = false;
        m_listRefusal = GetString(TextFailed) + QStringLiteral("\n\n") + reason;
        emit message(m_listRefusal);
        emit listChecked();
        return;
    }
    // Like every other end of a run, this one leaves no temporary folder behind.
    RemoveTempDir();
    Report(GetString(TextFailed) + QStringLiteral("\n\n") + reason + LogFileNote());
}

QString CSetupManager::LogFileNote() const
{
    if (m_logFile.isEmpty())
        return QString();
    return QStringLiteral("\n\n") + GetAddedString("log.note").arg(QDir::toNativeSeparators(m_logFile));
}

void CSetupManager::BeginInstall()
{
    m_checkPhase = CheckPhase::None;
    m_listText.clear();
    Install();
}

void CSetupManager::EndRun(bool success)
{
    if (!m_running)
        return;
    m_running = false;
    ++m_run;
    // Nothing may still be writing into the temporary folder when it goes.
    m_ahead.WaitAll();
    Finish(success);
}

bool CSetupManager::TakeFromCache()
{
    const QByteArray digest = m_cacheDigest;
    m_cacheDigest.clear();  // a retry downloads
    if (digest.isEmpty())
        return false;
    const QString target =
        CDownloadManager::SavePath(m_downloader.m_dir, QUrl(m_downloader.m_file, QUrl::TolerantMode).path(QUrl::FullyDecoded));
    if (!m_cache.Take(digest, target))
        return false;
    m_runDigests.insert(digest);
    PackageAttemptEnded(true, target);
    return true;
}

bool CSetupManager::UseKeptList()
{
    QByteArray list;
    QByteArray signature;
    if (!m_cache.LastList(&list, &signature))
        return false;
    if (!PublicKey.isEmpty() && !VerifyEd25519(PublicKey, list, signature))
        return false;
    // A kept list that may not repair this installation ends the run with its reason.
    if (AcceptList(list, signature, true))
        BeginInstall();
    return true;
}

void CSetupManager::KeepRun(bool success)
{
    if (!m_cache.IsEnabled())
        return;
    if (success && m_checked) {
        m_cache.RememberList(m_runList, m_runSignature);
        // A repair from this list later records the versions of this release.
        if (!m_checks.DigestForPath(CReleaseRules::VersionsPath()).isEmpty() && !m_remoteVersionsText.isNull())
            m_cache.StoreData(m_remoteVersionsText);
    }
    m_cache.Trim(m_runDigests);
}

bool CSetupManager::RunGoesOn(int run) const
{
    return m_running && run == m_run;
}
