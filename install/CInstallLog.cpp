#include "install/CInstallLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "config/SharedState.h"
#include "install/CSetupManager.h"

CInstallLog::CInstallLog(const QString& path, qint64 sizeLimit) : m_path(path), m_sizeLimit(sizeLimit)
{
    if (!m_path.isEmpty())
        QDir().mkpath(QFileInfo(m_path).absolutePath());
}

QString CInstallLog::DefaultPath(const QString& brandId)
{
    QString brand = brandId;
    if (!brand.isEmpty())
        brand[0] = brand.at(0).toUpper();
#if defined(SETUP_PLATFORM_Windows)
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return base + QLatin1Char('/') + brand + QStringLiteral("/install.log");
#elif defined(SETUP_PLATFORM_Mac)
    return QDir::homePath() + QStringLiteral("/Library/Logs/") + brand + QStringLiteral("/install.log");
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Only an absolute path counts, as for every XDG folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QLatin1Char('/') + brandId + QStringLiteral("/install.log");
#endif
}

void CInstallLog::Write(const QString& text)
{
    if (m_path.isEmpty())
        return;
    RotateIfFull();
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    line.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    line.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    file.write(QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + line.toUtf8() + '\n');
}

std::function<void(const QString&)> CInstallLog::Writer()
{
    return [this](const QString& text) { Write(text); };
}

void CInstallLog::Attach(CSetupManager& manager)
{
    manager.m_log = Writer();
    manager.m_downloader.m_log = Writer();
    QObject::connect(&manager, &CSetupManager::message, &manager,
                     [this](const QString& text) { Write(QStringLiteral("message: ") + text); });
}

QString CInstallLog::SelectionText(const QString& action, const QString& installDir)
{
    QStringList products;
    for (int p = 0; p < ProductCount; ++p) {
        if (!SelectedName[p].isEmpty())
            products << ProductKey(p);
    }
    QStringList options;
    for (int o = 0; o < OptionCount; ++o) {
        if (OptionSelected[o])
            options << OptionKey(o);
    }
    return QStringLiteral("%1: products %2; options %3; applications %4; folder %5")
              .arg(action, products.isEmpty() ? QStringLiteral("none") : products.join(QLatin1Char(',')),
                   options.isEmpty() ? QStringLiteral("none") : options.join(QLatin1Char(',')),
                   AppsSelected ? QStringLiteral("yes") : QStringLiteral("no"), installDir);
}

void CInstallLog::RotateIfFull()
{
    const QFileInfo info(m_path);
    if (!info.exists() || info.size() < m_sizeLimit)
        return;
    const QString older = m_path + QStringLiteral(".1");
    QFile::remove(older);
    QFile::rename(m_path, older);
}
