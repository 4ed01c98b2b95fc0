#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>

#include "config/CSelectionRule.h"
#include "config/SharedState.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QShowEvent;
class QVBoxLayout;
class CDlProgressBarWnd;
class CFinishPanel;
class CRunEstimate;
class CRunProgress;
class CSetupManager;

// The installer wizard: one dialog showing, one at a time, the configuration page (kind of
// run, components, language), the folder page and the progress page. It takes the
// installation manager over, writes the user's choices into the shared installation state,
// starts the manager's run and follows it through the manager's signals.
class Setup : public QDialog
{
    Q_OBJECT

public:
    // Asks for a folder: parent window, caption, starting folder; an empty result means the
    // user cancelled.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    // Asks a yes/no question: parent window, title, text; true for Yes.
    using Confirmation = std::function<bool(QWidget*, const QString&, const QString&)>;
    // Asks the user to confirm a cancel: parent window, question; true for Yes.
    using CancelConfirmation = std::function<bool(QWidget*, const QString&)>;

    explicit Setup(CSetupManager* manager, QWidget* parent = nullptr);
    ~Setup() override;

    int m_page = 0;
    bool m_updating = true;
    bool m_working = false;
    QList<QPixmap> m_icons;
    CSetupManager* m_manager = nullptr;
    QGroupBox* m_configPage = nullptr;
    QRadioButton* m_default = nullptr;
    QRadioButton* m_custom = nullptr;
    QRadioButton* m_uninstall = nullptr;
    QCheckBox* m_productBox[ProductCount] = {};
    QCheckBox* m_manuals = nullptr;
    QCheckBox* m_profiles = nullptr;
    QCheckBox* m_drivers = nullptr;
    QCheckBox* m_midi = nullptr;
    QPushButton* m_flag = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_logo = nullptr;
    QGroupBox* m_folderPage = nullptr;
    QLabel* m_folderLabel = nullptr;
    QPushButton* m_browse = nullptr;
    QLineEdit* m_folderParent = nullptr;
    QLineEdit* m_folderName = nullptr;
    QGroupBox* m_progressPage = nullptr;
    QLabel* m_status = nullptr;
    CDlProgressBarWnd* m_progress = nullptr;
    // "Package 3 of 9 · 412 MB of 1.2 GB · about 1 min left", inside m_progress.
    QLabel* m_overall = nullptr;
    CRunProgress* m_runProgress = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_close = nullptr;

    // Why the typed folder name was refused (folder page; hidden while there is nothing to say).
    QLabel* m_folderError = nullptr;
    // The maker's notice in the button row; null when the brand does not show it.
    QLabel* m_copyright = nullptr;
    // Custom: unticking an installed product leaves it installed (shown while one is installed).
    QLabel* m_customNote = nullptr;
    // Uninstall: the installed products and the folder they are removed from.
    QLabel* m_uninstallList = nullptr;
    // Folder page: what the run will do (products, download, room needed and free).
    QLabel* m_summary = nullptr;
    CRunEstimate* m_estimate = nullptr;
    // Progress page, once a run has ended: what was done, programs to start, the log, retry.
    CFinishPanel* m_finish = nullptr;
    // The last message of the manager (the result, once a run has ended).
    QString m_lastMessage;
    // The kind of the run in flight or last run (Try again repeats it).
    RunKind m_runKind = RunKind::Default;

    // Opens the folder chooser; replaceable so that the choice can be made without a dialog.
    FolderChooser m_folderChooser;
    // Asks before an uninstallation starts; replaceable so that tests can answer it.
    Confirmation m_confirm;
    // Asks before a running installation is cancelled; replaceable so that tests can answer.
    CancelConfirmation m_confirmCancel;
    // The part of the screen the window may take; the window's screen's available area when
    // unset. Read when the window is first shown.
    std::function<QRect()> m_availableScreen;

    void SetComponentsVisible(bool visible);
    void SetLanguageFlag(int index);
    void RetranslateUi();
    // The texts of the second table (see strings/AddedStrings.h) in the current language.
    void RetranslateAddedTexts();

    // Whether a typed text can serve as the product folder's name (see ValidateFolderName).
    static bool IsValidFolderName(const QString& name);

    // Whether a product or option is shown and can be selected: the brand offers it and this
    // platform's manager installs it.
    bool OffersProduct(int product) const;
    bool OffersOption(int option) const;
    // The question asked before an uninstallation, naming the products it removes.
    QString UninstallQuestion() const;
    // The selection rule of this platform and computer.
    CSelectionRule Rule() const;
    // The kind of run chosen on the configuration page and its products and options.
    RunKind ChosenKind() const;
    CSelection ChosenSelection() const;
    // The installation folder as the folder page gives it.
    QString ChosenInstallDir() const;
    // The brand's logo as shown: read from path only when its picture is at most MaxLogoPixels
    // (checked from the file's header, before anything is decoded) and scaled down, aspect
    // kept, to fit LogoPlace. Null for a missing, unreadable or oversized picture.
    static QPixmap LogoPicture(const QString& path);
    static constexpr int LogoPlaceWidth = 400;
    static constexpr int LogoPlaceHeight = 300;
    static constexpr qint64 MaxLogoPixels = 16 * 1024 * 1024;

public slots:
    void Browse();
    void OnLanguageChanged(int index);
    void OnInstallConfigChanged();
    void Show();
    void Hide();
    void Done();
    void Previous();
    void Next();
    void Close();
    void ShowMessage(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape would hide the dialog without a close event; it closes it like the close button.
    void reject() override;
    // On first showing, the window takes its one size (FitToScreen).
    void showEvent(QShowEvent* event) override;

private:
    // The steps of the constructor, in the order it takes them.
    void LoadResources();
    void ConnectManager();
    QGroupBox* BuildConfigPage();
    QVBoxLayout* BuildApplicationColumn();
    QVBoxLayout* BuildOptionColumn();
    QGroupBox* BuildFolderPage();
    QGroupBox* BuildProgressPage();
    QHBoxLayout* BuildButtonRow();
    void SetInitialState();
    // One size for every page and language: what the widest and tallest page needs in any
    // language (NeededSize), within the available screen, centred on it. Pages that need more
    // than the screen gives scroll.
    void FitToScreen();
    // The window's size for every page in every language; configPage: the configuration
    // page's own need, with its components shown.
    QSize NeededSize(QSize* configPage);
    // What the window takes around the pages: its margins and the button row.
    QSize PagesFrame() const;
    // Scales the logo down by what the configuration page lacks of the room it needs.
    void ShrinkLogo(const QSize& shortfall);

    void ShowConfigPage();
    void ShowFolderPage();
    void ShowProgressPage();
    void BeginWork();
    void ApplyInstallDir();
    bool CheckFolderName();
    void CancelDownload();
    void AddOverallProgress();

    // The installed state on the configuration page: Custom's ticks and versions, whether
    // Uninstall is offered and what it lists.
    void ShowInstalledState();
    void ShowProductTexts();
    void UpdateUninstallList();
    QLabel* BuildNoteLabel(QWidget* parent);
    // The summary on the folder page; a new estimate when the selection may have changed.
    void StartSummary();
    void UpdateSummary();
    // Starts the run of the chosen kind (the folder page's Next, or Try again).
    void StartRun();
    // The end of a run: the finish panel for a success or a failure.
    void ShowFinish();
    // What the finish panel says; after a removal it empties the package cache first.
    QStringList FinishLines();
    // After a run that ended for want of the administrator password: the same run again.
    void AddTryAgain();
    void TryAgain();
    // Keys and focus: Next is the default button and has the focus, the language chooser is
    // as wide as its longest name, and Tab stops only where something can be done.
    void SetUpKeysAndFocus();

    // Holds the pages, so that they scroll on a screen too small for them.
    QScrollArea* m_scroll = nullptr;
    bool m_fitted = false;

public:
    // Shown on the progress page when the run can be tried again as it was.
    QPushButton* m_tryAgain = nullptr;
};
