#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>

#include "config/CSelectionRule.h"
#include "install/CPackageCache.h"

class QNetworkReply;
class CSetupManager;

// What a run will do, said before it starts: its products and options, its folder, what it
// downloads (the packages the package cache does not hold), the room it needs and the room
// free where it installs. The sizes come from the server's package list (which packages the
// cache holds) and the size the server announces for each package, asked without fetching it.
class CRunEstimate : public QObject
{
    Q_OBJECT

public:
    explicit CRunEstimate(const CPackageCache& cache, QObject* parent = nullptr);

    // Measures the packages (full URLs below BaseUrl) and the room at installDir; emits
    // ready() once, also when the server does not answer. A new call forgets the earlier one.
    void Start(const QStringList& packages, const QString& installDir);
    // Forgets the estimate in flight and stops its requests.
    void Cancel();
    bool IsReady() const { return m_pending == 0 && m_started; }

    // What the packages not in the cache announce together; -1 until ready.
    qint64 DownloadBytes() const { return m_downloadBytes; }
    // What all packages take (downloaded and cached); -1 until ready.
    qint64 PackageBytes() const { return m_packageBytes; }
    // Packages whose size the server did not announce.
    int UnknownSizes() const { return m_unknown; }
    // Free room on the installation folder's file system (its nearest existing folder); -1
    // when it cannot be told.
    qint64 FreeBytes() const { return m_freeBytes; }

    // The summary, one line each: products (with their versions), options, folder, download,
    // room needed and free. The sizes read "…" until the estimate is ready.
    // A removal names its products and folder only.
    QStringList SummaryLines(const CSelectionRule& rule, const CSelection& selection, RunKind kind,
                             const QString& installDir) const;

    // The packages manager fetches for a run of this selection; the shared state is left as it
    // was.
    static QStringList PackagesFor(const CSetupManager& manager, const CSelectionRule& rule,
                                   const CSelection& selection, RunKind kind);

signals:
    void ready();

private:
    void OnListArrived(QNetworkReply* reply);
    void AskSize(const QString& url);
    void OnSizeArrived(QNetworkReply* reply);
    void Finished();

    const CPackageCache& m_cache;
    QNetworkAccessManager m_network;
    QStringList m_packages;
    int m_generation = 0;
    int m_pending = 0;
    bool m_started = false;
    qint64 m_downloadBytes = -1;
    qint64 m_packageBytes = -1;
    qint64 m_freeBytes = -1;
    int m_unknown = 0;
};
