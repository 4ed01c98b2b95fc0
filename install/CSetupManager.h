#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

#include "config/CSelectionRule.h"
#include "download/CDownloadManager.h"
#include "install/CPackageCache.h"
#include "install/CPackageChecks.h"
#include "install/CUnpackAhead.h"
#include "install/CUnpackCounter.h"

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
    // The last run ended before any change because the administrator password was refused or
    // not given; it can be tried again as it was.
    bool m_passwordFailed = false;
    // The sizes of the files the package list of the run publishes, by path below the base URL;
    // empty without a list or sizes in it.
    QHash<QString, qint64> m_listedSizes;
    // What a password source answers: a password to try (stored in its argument), the user's
    // refusal to give one, or that it has none left to offer.
    enum class PasswordReply { Given, Cancelled, Exhausted };
    // Gives the administrator password to a manager that needs one; retry: the password it gave
    // before for the same request was refused. Each front end sets its own (the window's shows
    // the password dialog); without one no password is given, as if the user had cancelled.
    using PasswordSource = std::function<PasswordReply(QString& password, bool retry)>;
    PasswordSource m_passwordSource;
    QString m_previousInstallDir;
    QString m_installDir;
    QString m_tempDir;
    QStringList m_packages;
    QStringList m_missingFiles;
    // Why the downloads stopped early: the temporary folder filled up (empty: they did not).
    QString m_downloadsStopped;
    CDownloadManager m_downloader;
    // Receives one line per command run as administrator, when set (the installation log).
    std::function<void(const QString&)> m_log;
    // The installation log's file, named at the end of a failed run's result when set (the
    // window sets it; the command line names the log itself).
    QString m_logFile;
    // Packages of earlier runs, used while a package list is in force: a package whose listed
    // digest is kept there is not downloaded again. Off until its folder is set (the program
    // sets the user's cache folder).
    CPackageCache m_cache;
    // Versions.ini as the start-up read it (null: none was read). Its versions are compared,
    // shown and recorded only once it matches its line in the run's package list.
    QByteArray m_remoteVersionsText;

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

    // The packages a run with the selection in the shared state fetches, in order: the shared
    // ones, then the platform's. Install() fetches exactly these.
    virtual QStringList PackageUrls() const;

    // Whether placing this package (by file name: Extract() for an archive, CopyPackage() for
    // any other file) only stages it for PlaceStaged(), which puts everything staged in place in
    // one step. False by default: the package is placed at once.
    virtual bool StagesPackage(const QString& fileName) const;
    // How long the steps after the unpacking take for each byte staged (StagesPackage()), as a
    // multiple of the time the unpacking took for it: 1 is one more copy. Only the run's time
    // left estimate uses it.
    virtual double PlacementCost() const;
    // The archives of the run that have arrived and were checked: their bytes as fetched, and
    // what they hold unpacked.
    void ArrivedArchiveSizes(qint64* packed, qint64* unpacked) const;
    // Whether a package (URL, path or file name) is an archive the run unpacks.
    static bool IsArchiveName(const QString& name);
    // Puts what Extract() and CopyPackage() staged into the installation folder in one step,
    // once every package has been handled; a failure is recorded with RecordFailure(). When the
    // run has already failed, it only clears the staged files away. Nothing by default.
    virtual void PlaceStaged();

    // Copies a downloaded package from the temporary folder into the installation folder,
    // replacing a file of that name; the download stays where it is. Where the installation
    // folder belongs to the administrator, the platform stages the file instead (see
    // StagesPackage()) and the one elevated step places it. A copy that fails is recorded with
    // RecordFailure().
    virtual void CopyPackage(const QString& source, const QString& target);

    // Whether this platform installs a product (Product) or an option (Option) at all. The
    // wizard neither shows nor selects what the platform does not install. All by default.
    virtual bool InstallsProduct(int product) const;
    virtual bool InstallsOption(int option) const;
    // How an installed product is started: a program and its arguments. An empty program: it
    // cannot be started from here (none by default).
    struct StartCommand
    {
        QString program;
        QStringList arguments;
    };
    virtual StartCommand StartCommandOf(int product) const;

    // The selection rule for this platform and this computer's installation.
    CSelectionRule SelectionRule() const;

    // Checked before the first change of a run: an empty text when the platform's steps can
    // run, otherwise the reason they cannot (a missing command, an installation folder that
    // cannot be created, ...). The base checks that the installation folder is, or can become,
    // a folder.
    virtual QString UnmetPrecondition();

    // The product (Showrun ... Volumo) a package of this file name belongs to, -1 for a package
    // shared by the products. A product's remote version is recorded only when its own packages
    // and the shared ones were all placed.
    virtual int ProductOfPackage(const QString& fileName) const;

    // The release of the package list recorded for the installation in m_installDir, -1 for
    // none. The base keeps it for the life of the object; the platforms keep it where only the
    // administrator can change it, beside the install-location record.
    virtual qint64 LoadRelease();
    // Records the release a run installs into m_installDir; a failure is recorded with
    // RecordFailure().
    virtual void SaveRelease(qint64 release);

    // Called once when a run begins to change the computer, before RemoveProducts(); a failure
    // is recorded with RecordFailure(). Nothing by default.
    virtual void BeginChanges();
    // Whether handling every package (Extract(), CopyPackage()) only prepares it in the
    // temporary folder, so that all of them are handled before the first change. False by
    // default: packages are placed after the old files were removed.
    virtual bool PreparesBeforeChanges() const;
    // Checked once every package is prepared and before the first change: empty when the
    // prepared files can be placed (room, targets the administrator can change), otherwise
    // the reason. Nothing by default.
    virtual QString UnmetAfterPreparation();
    // Called once at the end of a run that changed the computer, after Versions.ini: good
    // tells whether every step succeeded. A platform that kept the previous installation aside
    // puts it back here when not, and says so in m_failure. Nothing by default.
    virtual void EndChanges(bool good);
    // Run when the program starts, before the installed versions are read: a run that was
    // cut off while it changed the computer is finished (undone, or completed where every
    // file was in place). Returns what was done, for the user; empty when nothing was left.
    // Nothing by default.
    virtual QString FinishInterruptedRun();
    // What the start found and did (FinishInterruptedRun()), repeated after the next result.
    QString m_startNote;
    // Whether a failed run puts the previous installation back (EndChanges()): Versions.ini is
    // then left as it was. False by default.
    virtual bool RestoresOnFailure() const;

    // Records that a step of the run failed; the first reason is kept and the run ends as
    // "Failed" with it. Platform steps call it for a copy, an unpacking, a script or a command
    // that did not succeed.
    void RecordFailure(const QString& reason);

    // The private folder an archive of this run is unpacked into on a worker thread while the
    // next packages download; empty (the default): the archive is unpacked by Extract() only.
    virtual QString AheadFolder(const QString& archive) const;
    // For Extract(): waits for the archive's unpacking ahead; true when AheadFolder(archive)
    // holds all of it, false when it has to be unpacked now.
    bool TakeUnpackedAhead(const QString& archive);
    // The reason recorded for the run in flight (empty: none).
    QString m_failure;
    // The unpacking of the run's archives; their announced size is set once the downloads are
    // over (0 until then).
    CUnpackCounter m_unpacked;

    // The run is fetching its package list or its packages: nothing has been changed yet, and
    // a cancel leaves the computer as it was.
    bool IsDownloading() const;
    // The run has begun to change the computer; it cannot be cancelled until it ends.
    bool IsChanging() const;

    // Starts an installation the way the wizard does: fetches the server's package list
    // (BaseUrl + "SHA256SUMS") and, when PublicKey is set, its signature ("SHA256SUMS.sig"),
    // checks them and then calls Install(). With a key, a list that is missing or whose
    // signature does not verify ends the run with a message before anything is changed;
    // without one, a server that has no list installs without checks. While a list is in force
    // every package must match its line, or it counts as a failed download.
    void StartInstall();
    // Whether the last StartInstall() or CheckServerList() ended because its package list was
    // refused (not verified, an older or expired release, or a Versions.ini that is not the
    // listed one).
    bool ListRefused() const { return m_listRefused; }
    // Fetches and checks the server's package list as StartInstall() does, without installing:
    // with a key, the versions of the server's Versions.ini may be compared, shown or acted on
    // only once its line in the signed list has confirmed it. Ends with listChecked(), at once
    // when there is no key (nothing is fetched then). The list that held is the one the next
    // StartInstall() uses, instead of fetching it again. A list that cannot be fetched does not
    // hold: the list kept by an earlier run only serves a run that repairs.
    void CheckServerList();
    // The result of the last CheckServerList() that refused the list: "Failed", the reason and
    // that nothing was changed, as a refused run reports it. Empty when the list held.
    QString ListRefusal() const { return m_listRefusal; }

    void SetInstallDir(const QString& dir);
    QString InstallParent() const;
    QString InstallLeaf() const;
    void Report(const QString& text);
    void StartDownloads();
    void StartDownload(const QString& url);
    // Writes Versions.ini: each product in the version now in place. takeOffSelected: the
    // selected products, about to change, are named without a version. False when the file
    // could not be written whole; error then names it.
    bool WriteVersions(const QString& path, bool takeOffSelected = false, QString* error = nullptr);

    // The path itself when it exists, else its nearest existing parent folder.
    static QString NearestExisting(const QString& path);

signals:
    void show();
    void hide();
    void done();
    void message(const QString& str);
    // Every package is there and checked: the run now changes the computer.
    void changesStarting();
    // CheckServerList() has ended; ListRefusal() tells how.
    void listChecked();

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

protected:

private:
    // What the downloader is fetching for StartInstall(), before the package sequence.
    enum class CheckPhase { None, List, Signature };

    // Queues the downloader's execute() for the package in flight.
    void QueueDownload();
    // Handles the end of one attempt at the package in flight.
    void PackageAttemptEnded(bool obtained, const QString& saved);
    // Fetches one of the list files of StartInstall() into the temporary folder.
    void FetchCheckFile(CheckPhase phase, const QString& url);
    void QueueCheckDownload();
    void OnCheckFileFinished();
    // Ends StartInstall() without installing, with the reason in the message.
    void StopUnverified(const QString& reason);
    // Ends StartInstall() without installing; reason is the whole explanation.
    void StopRefused(const QString& reason);
    // Clears what the run in flight knows of its list, before a list is fetched or taken.
    void ResetRunList();
    // CheckServerList() found the list in order: it is kept for the next StartInstall().
    void EndListCheck(QByteArray list, QByteArray signature);
    // Puts list in force for the run when its release, expiry and Versions.ini allow (kept: the
    // list of an earlier run, used because the server cannot be reached); otherwise the run
    // stops with the reason. True when the run goes on.
    bool AcceptList(const QByteArray& list, const QByteArray& signature, bool kept);
    // For the kept list in force: its own Versions.ini from the cache becomes the run's remote
    // versions. The reason it cannot, or empty.
    QString TakeKeptVersions();
    // "\n\nThe log is in <file>." when m_logFile is set, else empty.
    QString LogFileNote() const;
    // The list is settled: the package sequence starts.
    void BeginInstall();
    // Ends the run in flight with exactly one Finish(); later calls do nothing.
    void EndRun(bool success);
    // Whether the run numbered run (m_run when a step was queued or a message shown) is still
    // in flight; a step of a run that has ended does nothing.
    bool RunGoesOn(int run) const;
    // Every package has been handled: the run either stops unchanged or makes its changes.
    void DownloadsEnded();
    // What the run's archives announce once unpacked, in bytes.
    qint64 UnpackedSize() const;
    // Room on the installation folder's file system for what the run places (the packages and
    // m_unpacked's total); empty when there is enough, else the reason.
    QString RoomShortage() const;
    // Removes the old files, records the folder, places every package and finishes.
    void ApplyChanges();
    // Places every downloaded package in the order of the list; false when the run ended
    // meanwhile. Staged packages are added to staged, the others to m_placed.
    bool PlacePackages(QStringList& staged);
    // Places one downloaded package: an archive is unpacked from the temporary folder, any
    // other file is copied into the installation folder.
    void PlacePackage(const QString& saved);
    // Whether every package of the product and every shared package was placed in this run.
    bool ProductPlaced(int product) const;
    // Puts the package in flight into the temporary folder from the cache; false when the cache
    // does not have it.
    bool TakeFromCache();
    // The server cannot be reached: the list of the last successful run is put in force (its
    // signature checked again when there is a key). False when there is none that holds.
    bool UseKeptList();
    // The run works from the kept list of an earlier run (the server gave no answer for its
    // list): every package must come from the cache.
    bool m_usingKeptList = false;
    // After a run: a successful one keeps its list; the cache is trimmed to its limit.
    void KeepRun(bool success);

    // An installation run is in progress: set by StartDownloads(), cleared just before the
    // run's one Finish(). A cancel or a download result that arrives outside a run is ignored.
    bool m_running = false;
    // Numbers the runs: counted up when a run starts and when it ends.
    int m_run = 0;

    CheckPhase m_checkPhase = CheckPhase::None;
    bool m_checkOnly = false;  // the list is fetched for CheckServerList(), not for a run
    QString m_listRefusal;  // see ListRefusal()
    QByteArray m_checkedList;  // the list CheckServerList() found in order, and its signature,
    QByteArray m_checkedSignature;  // until the next StartInstall() takes them
    bool m_checkRetried = false;
    QByteArray m_listText;      // SHA256SUMS as fetched, until its signature is checked
    bool m_checked = false;     // a package list is in force for the packages
    bool m_listRefused = false; // see ListRefused()
    CPackageChecks m_checks;
    bool m_unlisted = false;    // the package in flight is not in the list: it is not fetched
    QByteArray m_cacheDigest;   // the package in flight is taken from the cache under this digest
    QByteArray m_runList;       // the list in force and its signature, kept after a success
    QByteArray m_runSignature;
    qint64 m_runRelease = -1;       // the release the list in force names, -1 for none
    qint64 m_recordedRelease = -1;  // see LoadRelease()
    QSet<QByteArray> m_runDigests;  // the digests of this run's packages
    CUnpackAhead m_ahead;

    QStringList m_saved;        // per package: its checked file in the temporary folder (or empty)
    QHash<QString, qint64> m_unpackedSizes;  // per archive checked on arrival: its size unpacked
    QStringList m_placed;       // the packages placed in this run, by URL
    bool m_changing = false;    // the run has begun to change the computer
    bool m_changed = false;     // the run in flight (or the last one) changed the computer
};
