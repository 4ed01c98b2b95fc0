#include "config/CSetupConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include "config/SharedState.h"
#include "install/CSetupManager.h"
#include "install/ManagerFactory.h"

namespace {

// Reads a text file line by line (LF or CRLF, UTF-8, a leading byte-order mark dropped) and
// hands every line to handle. Returns false if the file cannot be opened.
template <typename Handler>
bool ForEachLine(const QString& path, Handler handle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > CSetupConfig::MaxIniBytes)
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd())
        handle(stream.readLine());
    return true;
}

// Index of the versioned product whose key is exactly key, or -1.
int VersionedProductOfKey(const QString& key)
{
    for (int p = 0; p < VersionedProductCount; ++p) {
        if (key == ProductKey(p))
            return p;
    }
    return -1;
}

int OptionOfKey(const QString& key)
{
    for (int o = 0; o < OptionCount; ++o) {
        if (key == OptionKey(o))
            return o;
    }
    return -1;
}

// A flag value is set when it reads as the decimal number 1; anything else clears it.
bool FlagValue(const QString& value)
{
    return value.toInt(nullptr, 10) == 1;
}

// "r,g,b" with three decimal parts of 0 to 255 sets the colour; any other value leaves it.
void ApplyColor(QColor& color, const QString& value)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] = parts.at(i).toInt(nullptr, 10);
        if (rgb[i] < 0 || rgb[i] > 255)
            return;
    }
    color = QColor(rgb[0], rgb[1], rgb[2], 255);
}

QColor* ColorOfKey(const QString& key)
{
    if (key == QLatin1String("BaseColor"))
        return &BaseColor;
    if (key == QLatin1String("TextColor"))
        return &TextColor;
    if (key == QLatin1String("ButtonColor"))
        return &ButtonColor;
    if (key == QLatin1String("BarColor"))
        return &BarColor;
    return nullptr;
}

void ReadVersions(const QString& path, QString* versions)
{
    ForEachLine(path, [versions](QString line) {
        line.remove(QLatin1Char(' '));
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return;
        const int product = VersionedProductOfKey(line.left(eq));
        if (product >= 0)
            versions[product] = line.mid(eq + 1);
    });
}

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

} // namespace

CSetupConfig::CSetupConfig() : CSetupConfig(CreateSetupManager()) {}

CSetupConfig::CSetupConfig(CSetupManager* manager) : QObject(nullptr), m_manager(manager)
{
    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CSetupConfig::OnDeadline);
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
    m_deadline.start(m_deadlineMs);
    NextStep(QString());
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
    bool anyDefaultLine = false;
    const bool opened = ForEachLine(path, [&anyDefaultLine](const QString& line) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) {
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            if (key == QLatin1String("Logo")) {
                LogoFile = value;
            } else if (const int product = VersionedProductOfKey(key); product >= 0) {
                OfferedName[product] = value;
                ProductNames.append(value);
            } else if (const int option = OptionOfKey(key); option >= 0) {
                OptionOffered[option] = FlagValue(value);
            } else if (key == QLatin1String("CopyRight")) {
                ShowCopyright = FlagValue(value);
            } else if (QColor* color = ColorOfKey(key)) {
                ApplyColor(*color, value);
            }
            return;
        }
        if (line.startsWith(QLatin1String("D:"))) {
            anyDefaultLine = true;
            const int product = VersionedProductOfKey(line.mid(2));
            if (product >= 0)
                DefaultOn[product] = true;
        }
    });
    if (opened && !anyDefaultLine) {
        for (int p = 0; p < VersionedProductCount; ++p)
            DefaultOn[p] = true;
    }
}

void CSetupConfig::ReadRemoteVersions(const QString& path)
{
    ReadVersions(path, RemoteVersion);
}

void CSetupConfig::ReadInstalledVersions(const QString& path)
{
    ReadVersions(path, InstalledVersion);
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
