// The window's overall progress line: with the sizes published in the package list, the total
// of the run is known before its first package is fetched and stays the same to its end; the
// one bar goes on moving while the archives are unpacked and the final steps run.

#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "config/SharedState.h"
#include "download/CDlProgressBarWnd.h"
#include "install/CRunProgress.h"
#include "install/ZipArchive.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"
#include "support/HttpTestServer.h"
#include "support/RecordingSetupManager.h"
#include "support/TestFixture.h"
#include "support/ZipFixture.h"
#include "ui/Setup.h"

namespace {

// Unpacks the archives it fetched into the installation folder, as a platform does, and ends
// with a final step of finalMs while the window goes on painting.
class UnpackingManager : public RecordingSetupManager
{
public:
    int finalMs = 2500;

    void MakeDir(const QString& dir) override { QDir().mkpath(dir); }

    void Extract(const QString& zipFile) override
    {
        emit message(GetString(TextUncompress) + QLatin1Char(' ') + QFileInfo(zipFile).fileName());
        if (!ExtractZipTo(zipFile, m_installDir, nullptr, &m_unpacked))
            RecordFailure(QStringLiteral("not unpacked: ") + zipFile);
    }

    void Finish(bool success) override
    {
        emit message(GetString(TextFinalize));
        QEventLoop wait;
        QTimer::singleShot(finalMs, &wait, &QEventLoop::quit);
        wait.exec();
        CSetupManager::Finish(success);
    }
};

}  // namespace

class TestWizardProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitWindowTests(); }

    void totalIsFixedFromTheFirstPackage_data()
    {
        QTest::addColumn<bool>("sizesListed");
        QTest::newRow("sizes in the package list") << true;
        QTest::newRow("no sizes: announced ones") << false;
    }

    void totalIsFixedFromTheFirstPackage()
    {
        QFETCH(bool, sizesListed);
        ResetToBrand(QStringLiteral("lumivex"));
        SetCurrentLanguage(0);
        PublicKey.clear();
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        // Sizes that differ a lot, the small ones first: an estimate from the first packages
        // would be far off.
        const QList<QPair<QString, qint64>> packages = {
            {"Common.zip", 64 * 1024}, {"Firmwares.zip", 32 * 1024}, {"Firmwares.ini", 1024},
            {"OEM/lumivex/lumivex.cfg", 512}, {"Manuals.zip", 3 * 1024 * 1024}, {"Profiles.zip", 1024 * 1024}};
        QByteArray list;
        qint64 total = 0;
        for (const auto& package : packages) {
            const QByteArray body = HttpTestServer::generatedBytes(0, package.second);
            server.setBody(QStringLiteral("/Setup_install/") + package.first, body);
            list += QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " + package.first.toUtf8() + '\n';
            if (sizesListed)
                list += "# size " + QByteArray::number(package.second) + ' ' + package.first.toUtf8() + '\n';
            total += package.second;
        }
        server.setBody(QStringLiteral("/Setup_install/SHA256SUMS"), list);
        server.setSlow(QStringLiteral("/Setup_install/Manuals.zip"), 256 * 1024, 30);
        QTemporaryDir target;

        auto* manager = new RecordingSetupManager;
        manager->m_installDir = target.filePath(QStringLiteral("Suite"));
        manager->m_realRun = true;
        Setup setup(manager);
        QSignalSpy lines(setup.m_runProgress, &CRunProgress::changed);
        // The bar, each time the overall line changes.
        QList<int> bar;
        connect(setup.m_runProgress, &CRunProgress::changed, [&setup, &bar](const QString& line) {
            if (!line.isEmpty())
                bar << setup.m_progress->m_bar->value();
        });
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!setup.m_working, 20000);

        const QRegularExpression form(QStringLiteral("^Package (\\d) of 6 \u00b7 ([0-9.]+ \\w+) of ([0-9.]+ \\w+)"));
        QStringList totals;
        QStringList texts;
        for (const QList<QVariant>& line : qAsConst(lines)) {
            const QString text = line.at(0).toString();
            texts << text;
            const QRegularExpressionMatch match = form.match(text);
            if (match.hasMatch())
                totals << match.captured(3);
        }
        QVERIFY2(!totals.isEmpty(), qPrintable(texts.join(QLatin1Char('\n'))));
        QVERIFY2(texts.first().startsWith(QStringLiteral("Package 1 of 6")), qPrintable(texts.first()));
        totals.removeDuplicates();
        if (sizesListed) {
            QCOMPARE(totals, QStringList{CRunProgress::SizeText(total)});
            // One bar for the run: it never goes back as a new package starts, and it ends at
            // the downloads' share once all have arrived.
            for (int i = 1; i < bar.size(); ++i)
                QVERIFY2(bar.at(i) >= bar.at(i - 1), qPrintable(QStringLiteral("%1 after %2").arg(bar.at(i)).arg(bar.at(i - 1))));
            QVERIFY(bar.contains(CRunProgress::DownloadShare));
            QVERIFY(bar.first() < 10);
        } else {
            // Without published sizes the total is an estimate that moves as packages start.
            QVERIFY2(totals.size() > 1, qPrintable(totals.join(QLatin1Char(' '))));
            QCOMPARE(totals.last(), CRunProgress::SizeText(total));
        }
    }

    // After the downloads the bar goes on from the downloads' share through the unpacking and
    // the final steps: it never stands at 0 % or 100 % beside "unpacking", and it moves during
    // a final step that takes a while.
    void barMovesThroughUnpackingAndFinalSteps()
    {
        ResetToBrand(QStringLiteral("lumivex"));
        SetCurrentLanguage(0);
        PublicKey.clear();
        HttpTestServer server;
        QVERIFY(server.start());
        BaseUrl = server.baseUrl() + QStringLiteral("Setup_install/");
        QTemporaryDir source;
        QByteArray list;
        QByteArray sizes;
        for (const QString& name : {QStringLiteral("Common.zip"), QStringLiteral("Firmwares.zip"), QStringLiteral("Manuals.zip"),
                                    QStringLiteral("Profiles.zip")}) {
            const QString zip = source.filePath(name);
            QVERIFY(MakeZip(zip, {{name + QStringLiteral(".a"), HttpTestServer::generatedBytes(1, 400 * 1024)},
                                  {name + QStringLiteral(".b"), HttpTestServer::generatedBytes(2, 200 * 1024)}}));
            QFile file(zip);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray body = file.readAll();
            server.setBody(QStringLiteral("/Setup_install/") + name, body);
            list += QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + '\n';
            sizes += "# size " + QByteArray::number(body.size()) + ' ' + name.toUtf8() + '\n';
        }
        for (const QString& name : {QStringLiteral("Firmwares.ini"), QStringLiteral("OEM/lumivex/lumivex.cfg")}) {
            const QByteArray body("plain\n");
            server.setBody(QStringLiteral("/Setup_install/") + name, body);
            list += QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + '\n';
            sizes += "# size " + QByteArray::number(body.size()) + ' ' + name.toUtf8() + '\n';
        }
        server.setBody(QStringLiteral("/Setup_install/SHA256SUMS"), list + sizes);
        QTemporaryDir target;

        auto* manager = new UnpackingManager;
        manager->m_installDir = target.filePath(QStringLiteral("Suite"));
        manager->m_realRun = true;
        Setup setup(manager);
        // The line and the bar, each time the line changes.
        QList<QPair<QString, int>> shown;
        connect(setup.m_runProgress, &CRunProgress::changed, [&setup, &shown](const QString& line) {
            if (!line.isEmpty())
                shown.append({line, setup.m_progress->m_bar->value()});
        });
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        QTest::mouseClick(setup.m_next, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!setup.m_working, 20000);
        QVERIFY2(manager->m_failure.isEmpty(), qPrintable(manager->m_failure));
        QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("Suite/Profiles.zip.b"))));

        QStringList trace;
        QList<int> afterDownloads;  // the bar beside "unpacking"
        for (const auto& line : qAsConst(shown)) {
            trace << QStringLiteral("%1 | %2").arg(line.second).arg(line.first);
            if (line.first.contains(QStringLiteral("unpacking")))
                afterDownloads << line.second;
        }
        const QString all = trace.join(QLatin1Char('\n'));
        QVERIFY2(afterDownloads.size() >= 4, qPrintable(all));
        QVERIFY2(afterDownloads.first() >= CRunProgress::DownloadShare, qPrintable(all));
        for (int i = 1; i < afterDownloads.size(); ++i)
            QVERIFY2(afterDownloads.at(i) >= afterDownloads.at(i - 1), qPrintable(all));
        QVERIFY2(afterDownloads.last() < 100, qPrintable(all));
        // It moves while the archives are unpacked, and again during the final step.
        const int unpackEnd = CRunProgress::DownloadShare + CRunProgress::UnpackShare;
        QVERIFY2(std::any_of(afterDownloads.cbegin(), afterDownloads.cend(),
                             [&](int bar) { return bar > CRunProgress::DownloadShare && bar < unpackEnd; }),
                 qPrintable(all));
        QVERIFY2(afterDownloads.last() > unpackEnd, qPrintable(all));
    }
};

QTEST_MAIN(TestWizardProgress)
#include "tst_wizard_progress.moc"
