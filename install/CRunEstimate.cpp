/*
 * Works out how much a run will download and how much its packages take, and words the summary
 * shown for it. Start() fetches the checksum list if the cache holds anything; OnListArrived()
 * then sizes each package from the cache, the list or, through AskSize(), a question to the
 * server. m_pending counts open answers, and the last one leads to ready(). Each request remembers
 * the m_generation it was made under, so answers to an earlier Start() are dropped. PackagesFor()
 * and SummaryLines() do no network work.
 */
#include "install/CRunEstimate.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

#include "config/SharedState.h"
#include "install/CPackageChecks.h"
#include "install/CSetupManager.h"
#include "install/CRunProgress.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {

QNetworkRequest RequestOf(const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, but not from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // In milliseconds. A server that stays silent ends the request with an error, so the package
    // counts as unknown and m_pending still reaches zero.
    request.setTransferTimeout(15000);
    return request;
}

QString OptionName(int option)
{
    switch (option) {
    case Manuals: return GetString(TextManuals);
    case Profiles: return GetString(TextProfiles);
    case Drivers: return GetString(TextUsbDrivers);
    default: return GetAddedString("option.midi");
    }
}

}  // namespace

CRunEstimate::CRunEstimate(const CPackageCache& cache, QObject* parent) : QObject(parent), m_cache(cache) {}

void CRunEstimate::Cancel()
{
    // Must come before the aborts: abort() makes a reply emit finished() at once, and its handler
    // then sees an old generation and only deletes the reply.
    ++m_generation;
    m_pending = 0;
    m_started = false;
    // QNetworkAccessManager is the parent of the replies it creates, so no separate list of open
    // requests is needed.
    const QList<QNetworkReply*> replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
}

void CRunEstimate::Start(const QStringList& packages, const QString& installDir)
{
    ++m_generation;
    m_packages = packages;
    m_started = true;
    // -1 stands for not known yet; the sums begin at 0 once sizing starts.
    m_downloadBytes = -1;
    m_packageBytes = -1;
    m_unknown = 0;
    // The installation folder may not exist yet, so the volume is looked up through the nearest
    // folder that does.
    const QStorageInfo storage(CSetupManager::NearestExisting(installDir));
    m_freeBytes = storage.isValid() ? storage.bytesAvailable() : -1;
    // Stands for the list request below. The branch without a cache sets it back to 0 and counts
    // its size requests instead.
    m_pending = 1;
    // Which packages the cache holds is told by the digests of the server's list; with nothing
    // kept there is nothing to look up.
    if (!m_cache.IsEnabled() || m_cache.TotalBytes() == 0) {
        m_pending = 0;
        m_downloadBytes = 0;
        m_packageBytes = 0;
        for (const QString& url : qAsConst(m_packages))
            AskSize(url);
        if (m_pending == 0)
            QTimer::singleShot(0, this, [this, generation = m_generation] {
                if (generation == m_generation)
                    Finished();
            });
        return;
    }
    QNetworkReply* reply = m_network.get(RequestOf(BaseUrl + QStringLiteral("SHA256SUMS")));
    const int generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        if (generation == m_generation)
            OnListArrived(reply);
    });
}

void CRunEstimate::OnListArrived(QNetworkReply* reply)
{
    // A failed request gives an empty text, hence no digests and no sizes, so each package is
    // asked for by AskSize(). At most 4 MiB of the list is read.
    const QByteArray text = reply->error() == QNetworkReply::NoError ? reply->read(4 * 1024 * 1024) : QByteArray();
    const CPackageChecks checks = CPackageChecks::Parse(text);
    // Sizes the list publishes need no question to the server.
    const QHash<QString, qint64> listed = CPackageChecks::ParseSizes(text);
    m_downloadBytes = 0;
    m_packageBytes = 0;
    m_pending = 0;
    for (const QString& url : qAsConst(m_packages)) {
        // For a URL that is not listed the digest is empty and SizeOf() answers -1, the same as
        // for a package not in the cache.
        const qint64 cached = m_cache.SizeOf(checks.DigestForUrl(url, BaseUrl));
        if (cached >= 0) {
            // A cached package needs space but no download. With 300 MB cached and 200 MB listed,
            // the download is 200 MB and the packages take 500 MB.
            m_packageBytes += cached;
            continue;
        }
        const qint64 size = listed.value(CPackageChecks::RelativePath(url, BaseUrl), -1);
        if (size >= 0) {
            m_downloadBytes += size;
            m_packageBytes += size;
            continue;
        }
        AskSize(url);
    }
    // Replies are handled only after control is back in the event loop, so m_pending still holds
    // the full number of questions here. Zero means that the cache and the list answered
    // everything.
    if (m_pending == 0)
        Finished();
}

void CRunEstimate::AskSize(const QString& url)
{
    ++m_pending;
    // HEAD asks for the headers alone, so the size is learned without fetching the package.
    QNetworkReply* reply = m_network.head(RequestOf(url));
    const int generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        if (generation == m_generation)
            OnSizeArrived(reply);
    });
}

void CRunEstimate::OnSizeArrived(QNetworkReply* reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A server may leave out Content-Length. Such a package is counted in m_unknown and shown
    // beside the sum, not added as zero without notice.
    if (reply->error() == QNetworkReply::NoError && length.isValid()) {
        m_downloadBytes += length.toLongLong();
        m_packageBytes += length.toLongLong();
    } else {
        ++m_unknown;
    }
    if (--m_pending == 0)
        Finished();
}

void CRunEstimate::Finished()
{
    emit ready();
}

// The manager reads the selection from shared variables, so they are saved, overwritten by
// rule.Apply() for this one question and put back. Nothing may return early or read them in
// between, and another shared variable that Apply() sets would have to be saved here too.
QStringList CRunEstimate::PackagesFor(const CSetupManager& manager, const CSelectionRule& rule,
                                      const CSelection& selection, RunKind kind)
{
    QString names[ProductCount];
    std::copy(std::begin(SelectedName), std::end(SelectedName), names);
    bool options[OptionCount];
    std::copy(std::begin(OptionSelected), std::end(OptionSelected), options);
    const bool apps = AppsSelected;
    rule.Apply(selection, kind);
    const QStringList packages = manager.PackageUrls();
    std::copy(std::begin(names), std::end(names), SelectedName);
    std::copy(std::begin(options), std::end(options), OptionSelected);
    AppsSelected = apps;
    return packages;
}

// May be called before the sizes are known; the two amounts then show an ellipsis. An uninstall
// gets two lines, other kinds five.
QStringList CRunEstimate::SummaryLines(const CSelectionRule& rule, const CSelection& selection, RunKind kind,
                                       const QString& installDir) const
{
    QStringList products;
    for (int p = 0; p < ProductCount; ++p) {
        if (!selection.products[p] || !rule.Offers(p))
            continue;
        // A removal names the products only.
        const QString version =
            kind == RunKind::Uninstall ? QString() : rule.VersionText(p, GetAddedString("version.upToDate"));
        // Passing both values in one arg() call keeps a "%2" inside a product name from being
        // taken for a placeholder.
        products << (version.isEmpty() ? OfferedName[p] : QStringLiteral("%1 (%2)").arg(OfferedName[p], version));
    }
    QStringList options;
    for (int o = 0; o < OptionCount; ++o) {
        if (selection.options[o] && rule.OffersOption(o))
            options << OptionName(o);
    }
    const QString none = GetAddedString("summary.none");
    if (kind == RunKind::Uninstall)
        return {GetAddedString("summary.products").arg(products.isEmpty() ? none : products.join(QStringLiteral(", "))),
                GetAddedString("summary.folder").arg(installDir)};
    const QString waiting = QStringLiteral("\u2026");
    QString download = waiting;
    QString needed = waiting;
    if (IsReady()) {
        download = CRunProgress::SizeText(m_downloadBytes);
        needed = CRunProgress::SizeText(m_packageBytes);
        if (m_unknown > 0) {
            const QString unknown = GetAddedString("summary.unknownSizes").arg(m_unknown);
            download += QStringLiteral(" + ") + unknown;
            needed += QStringLiteral(" + ") + unknown;
        }
    }
    // A negative value means that the volume could not be queried in Start().
    const QString free = m_freeBytes < 0 ? QStringLiteral("?") : CRunProgress::SizeText(m_freeBytes);
    return {GetAddedString("summary.products").arg(products.isEmpty() ? none : products.join(QStringLiteral(", "))),
            GetAddedString("summary.options").arg(options.isEmpty() ? none : options.join(QStringLiteral(", "))),
            GetAddedString("summary.folder").arg(installDir), GetAddedString("summary.download").arg(download),
            GetAddedString("summary.space").arg(needed, free)};
}
