#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "download/CDownloadManager.h"

class QWidget;

// The platform-neutral installation engine. It owns the package downloader, knows the folders
// an installation touches, runs the install sequence and reaches everything that depends on
// the operating system through its virtual operations. Each platform supplies a subclass.
class CSetupManager : public QObject
{
    Q_OBJECT

public:
    CSetupManager();
    ~CSetupManager() override;

    int m_packageIndex = -1;
    bool m_retried = false;
    QWidget* m_parent = nullptr;
    QString m_previousInstallDir;
    QString m_installDir;
    QString m_tempDir;
    QStringList m_packages;
    QStringList m_missingFiles;
    CDownloadManager m_downloader;

    // Platform operations, in this order.
    virtual void Finish(bool success);
    virtual void Extract(const QString& zipFile);
    virtual void MakeDir(const QString& dir);
    virtual void RemoveDir(const QString& dir);
    virtual void PlaceFile(const QString& source, const QString& target);
    virtual void LoadInstallPath();
    virtual void SaveInstallPath();
    virtual void RemoveProducts();
    virtual void PostInstall();
    virtual void InstallDrivers();
    virtual void MakeTempDir();
    virtual void RemoveTempDir();
    virtual void Install();
    virtual void Uninstall();

    // Copies a downloaded package from the temporary folder into the installation folder;
    // an existing target is not replaced. Where the installation folder belongs to the
    // administrator, the platform copies with elevation.
    virtual void CopyPackage(const QString& source, const QString& target);

    void SetInstallDir(const QString& dir);
    QString InstallParent() const;
    QString InstallLeaf() const;
    void Report(const QString& text);
    void StartDownloads();
    void StartDownload(const QString& url);
    void WriteVersions(const QString& path);

signals:
    void show();
    void hide();
    void done();
    void message(const QString& str);

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

private:
    // Queues the downloader's execute() for the package in flight.
    void QueueDownload();
    // Ends the run in flight with exactly one Finish(); later calls do nothing.
    void EndRun(bool success);

    // An installation run is in progress: set by StartDownloads(), cleared just before the
    // run's one Finish(). A cancel or a download result that arrives outside a run is ignored.
    bool m_running = false;
};
