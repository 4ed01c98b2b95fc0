#include "ui/Setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QMessageBox>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "config/FolderName.h"
#include "download/CDlProgressBarWnd.h"
#include "ui/CFinishPanel.h"
#include "install/CInstallLog.h"
#include "install/CRunEstimate.h"
#include "install/CRunProgress.h"
#include "install/CSetupManager.h"
#include "install/unix/CPwdDlg.h"
#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

namespace {

constexpr int TileSize = 32;
constexpr int FolderTile = 14;

// Flag tile of each language index; the flags of languages 0 to 9 share their index.
constexpr int LanguageTile[LanguageCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 10, 11, 12};

// Text ids of the string table.

QString ColourName(const QColor& colour)
{
    return colour.name(QColor::HexRgb);  // "#rrggbb", lower case
}

QString WithSlashes(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

bool ConfirmCancel(QWidget* parent, const QString& question)
{
    return AskYesNo(parent, parent->windowTitle(), question);
}

// Whether the user agrees to stop the run in flight. While it only fetches, nothing has been
// changed and the user is asked; once it changes the computer it cannot be stopped.
bool MayCancel(Setup* setup)
{
    if (setup->m_manager->IsChanging())
        return false;
    if (!setup->m_manager->IsDownloading())
        return true;
    const bool yes = setup->m_confirmCancel(setup, GetAddedString("cancel.question"));
    // The downloads may have ended while the question was open, and the changes begun.
    return yes && !setup->m_manager->IsChanging();
}

}  // namespace

Setup::Setup(CSetupManager* manager, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_manager(manager),
      m_folderChooser(ChooseFolder),
      m_confirm(AskYesNo),
      m_confirmCancel(ConfirmCancel)
{
    setWindowTitle(GetAddedString("window.title"));
    LoadResources();
    ConnectManager();

    // The pages scroll where the screen is too small for them; the buttons stay in view.
    auto* pages = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(pages);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(BuildConfigPage(), 1);
    pageLayout->addWidget(BuildFolderPage(), 1);
    pageLayout->addWidget(BuildProgressPage(), 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(pages);
    m_scroll->viewport()->setAutoFillBackground(false);
    pages->setAutoFillBackground(false);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(10, 10, 10, 10);
    window->setSpacing(10);
    window->addWidget(m_scroll, 1);
    window->addLayout(BuildButtonRow());
    AddTryAgain();

    SetInitialState();
    SetUpKeysAndFocus();
}

void Setup::LoadResources()
{
    // The table is read once per process; its lists are only ever appended to.
    if (TranslationColumns[0].isEmpty())
        LoadTranslations(QStringLiteral(":/Setup/Resources/"));

    const QPixmap sheet(QStringLiteral(":/Setup/Images/Icons_32x32.png"));
    for (int y = 0; y + TileSize <= sheet.height(); y += TileSize)
        for (int x = 0; x + TileSize <= sheet.width(); x += TileSize)
            m_icons << sheet.copy(x, y, TileSize, TileSize);
}

void Setup::ConnectManager()
{
    m_manager->m_passwordSource = CPwdDlg::Source(this);

    connect(m_manager, &CSetupManager::show, this, &Setup::Show);
    connect(m_manager, &CSetupManager::hide, this, &Setup::Hide);
    connect(m_manager, &CSetupManager::done, this, &Setup::Done);
    connect(m_manager, &CSetupManager::message, this, &Setup::ShowMessage);
    // While the computer is being changed the run cannot be left.
    connect(m_manager, &CSetupManager::changesStarting, this, [this] {
        m_close->setEnabled(false);
        m_previous->setEnabled(false);
    });
}

QGroupBox* Setup::BuildConfigPage()
{
    m_configPage = new QGroupBox(this);

    m_logo = new QLabel(m_configPage);
    if (!LogoPath.isEmpty()) {
        const QPixmap logo = LogoPicture(LogoPath);
        if (!logo.isNull())
            m_logo->setPixmap(logo);
    }

    // One parent for the three, so that they exclude each other.
    m_default = new QRadioButton(GetString(TextDefault), m_configPage);
    m_custom = new QRadioButton(GetString(TextCustom), m_configPage);
    m_uninstall = new QRadioButton(GetString(TextUninstall), m_configPage);
    for (QRadioButton* kind : {m_default, m_custom, m_uninstall})
        connect(kind, &QRadioButton::released, this, &Setup::OnInstallConfigChanged);

    for (int p = 0; p < ProductCount; ++p)
        m_productBox[p] = new QCheckBox(OfferedName[p], m_configPage);
    m_manuals = new QCheckBox(GetString(TextManuals), m_configPage);
    m_profiles = new QCheckBox(GetString(TextProfiles), m_configPage);
    m_drivers = new QCheckBox(GetString(TextUsbDrivers), m_configPage);
    m_midi = new QCheckBox(GetAddedString("option.midi"), m_configPage);

    m_flag = new QPushButton(m_configPage);
    m_flag->setFlat(true);
    m_flag->setFixedSize(24, 24);
    m_flag->setIconSize(QSize(24, 24));
    SetLanguageFlag(static_cast<int>(CurrentLanguage()));

    m_language = new QComboBox(m_configPage);
    m_language->setFixedWidth(160);
    for (int i = 0; i < LanguageCount; ++i)
        m_language->addItem(LanguageName(i));
    m_language->setCurrentIndex(static_cast<int>(CurrentLanguage()));
    connect(m_language, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Setup::OnLanguageChanged);

    auto* kindRow = new QHBoxLayout;
    kindRow->setContentsMargins(0, 0, 0, 0);
    kindRow->setSpacing(20);
    kindRow->addWidget(m_default);
    kindRow->addWidget(m_custom);
    kindRow->addWidget(m_uninstall);
    kindRow->addStretch();

    auto* componentRow = new QHBoxLayout;
    componentRow->setContentsMargins(20, 0, 20, 10);
    componentRow->setSpacing(10);
    componentRow->addLayout(BuildApplicationColumn());
    componentRow->addLayout(BuildOptionColumn());

    auto* languageRow = new QHBoxLayout;
    languageRow->setContentsMargins(0, 0, 0, 0);
    languageRow->setSpacing(10);
    languageRow->addStretch();
    languageRow->addWidget(m_flag);
    languageRow->addWidget(m_language);
    languageRow->addStretch();

    auto* choices = new QVBoxLayout;
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(10);
    choices->addLayout(kindRow);
    choices->addLayout(componentRow);
    m_customNote = BuildNoteLabel(m_configPage);
    m_uninstallList = BuildNoteLabel(m_configPage);
    choices->addWidget(m_customNote);
    choices->addWidget(m_uninstallList);
    choices->addStretch();
    choices->addLayout(languageRow);

    auto* logoColumn = new QVBoxLayout;
    logoColumn->setContentsMargins(0, 0, 0, 0);
    logoColumn->addStretch();
    logoColumn->addWidget(m_logo);
    logoColumn->addStretch();

    auto* configLayout = new QHBoxLayout(m_configPage);
    configLayout->setContentsMargins(10, 10, 10, 10);
    configLayout->setSpacing(10);
    configLayout->addLayout(choices);
    configLayout->addStretch();
    configLayout->addLayout(logoColumn);
    return m_configPage;
}

QVBoxLayout* Setup::BuildApplicationColumn()
{
    // Applications in the brand's order. A name is matched against the products in their
    // fixed order; a box already placed is skipped, so two products offered under the same
    // name both get their place.
    auto* applications = new QVBoxLayout;
    applications->setContentsMargins(10, 10, 10, 10);
    applications->setSpacing(10);
    bool placed[VersionedProductCount] = {};
    for (const QString& name : qAsConst(ProductNames)) {
        for (int p = 0; p < VersionedProductCount; ++p) {
            if (!placed[p] && OfferedName[p] == name) {
                applications->addWidget(m_productBox[p]);
                placed[p] = true;
                break;
            }
        }
    }
    applications->addStretch();
    return applications;
}

QVBoxLayout* Setup::BuildOptionColumn()
{
    auto* options = new QVBoxLayout;
    options->setContentsMargins(10, 10, 10, 10);
    options->setSpacing(10);
    options->addWidget(m_productBox[Unitool]);
    options->addWidget(m_manuals);
    options->addWidget(m_profiles);
    options->addWidget(m_drivers);
    options->addWidget(m_midi);
    options->addStretch();
    return options;
}

QGroupBox* Setup::BuildFolderPage()
{
    m_folderPage = new QGroupBox(this);
    m_folderLabel = new QLabel(GetString(TextSelectDirectory) + QStringLiteral(" :"), m_folderPage);

    m_browse = new QPushButton(m_folderPage);
    m_browse->setFlat(true);
    if (FolderTile < m_icons.size())
        m_browse->setIcon(QIcon(m_icons[FolderTile]));
    m_browse->setFixedSize(32, 32);
    m_browse->setIconSize(QSize(32, 32));
    connect(m_browse, &QPushButton::pressed, this, &Setup::Browse);

    m_folderParent = new QLineEdit(m_manager->InstallParent(), m_folderPage);
    m_folderParent->setFixedHeight(32);
    m_folderParent->setEnabled(false);
    m_folderName = new QLineEdit(m_manager->InstallLeaf(), m_folderPage);
    m_folderName->setFixedSize(200, 32);

    m_folderError = new QLabel(m_folderPage);
    m_folderError->setTextFormat(Qt::PlainText);  // it quotes what the user typed
    m_folderError->setWordWrap(true);
    m_folderError->setStyleSheet(QStringLiteral("QLabel { color: #ff6060; }"));
    m_folderError->hide();
    connect(m_folderName, &QLineEdit::textChanged, m_folderError, &QLabel::hide);

    auto* folderRow = new QHBoxLayout;
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(10);
    folderRow->addWidget(m_browse);
    folderRow->addWidget(m_folderParent, 1);
    folderRow->addWidget(m_folderName);

    auto* folderLayout = new QVBoxLayout(m_folderPage);
    folderLayout->setContentsMargins(10, 10, 10, 10);
    folderLayout->setSpacing(10);
    folderLayout->addWidget(m_folderLabel);
    folderLayout->addLayout(folderRow);
    folderLayout->addWidget(m_folderError);
    m_summary = BuildNoteLabel(m_folderPage);
    folderLayout->addWidget(m_summary);
    folderLayout->addStretch();
    m_estimate = new CRunEstimate(m_manager->m_cache, this);
    connect(m_estimate, &CRunEstimate::ready, this, &Setup::UpdateSummary);
    connect(m_folderName, &QLineEdit::textChanged, this, &Setup::UpdateSummary);
    connect(m_folderParent, &QLineEdit::textChanged, this, &Setup::UpdateSummary);
    return m_folderPage;
}

QGroupBox* Setup::BuildProgressPage()
{
    m_progressPage = new QGroupBox(this);

    m_progress = new CDlProgressBarWnd(this);
    if (m_progress->m_bar)
        m_progress->m_bar->setStyleSheet(
            QStringLiteral("QProgressBar { border: 2px solid grey; border-radius: 5px; text-align: center; } ")
            + QStringLiteral("QProgressBar::chunk { background-color: %1; width: 20px; }").arg(ColourName(BarColor)));
    m_manager->m_downloader.m_progress = m_progress;
    AddOverallProgress();

    m_status = new QLabel(m_progressPage);
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_status->setTextFormat(Qt::PlainText);  // messages carry file and folder names
    m_status->setWordWrap(true);  // a long message wraps instead of widening the window

    auto* progressLayout = new QVBoxLayout(m_progressPage);
    progressLayout->setContentsMargins(10, 10, 10, 10);
    progressLayout->setSpacing(10);
    progressLayout->addWidget(m_status, 1);
    progressLayout->addWidget(m_progress);
    m_finish = new CFinishPanel(m_progressPage);
    connect(m_finish, &CFinishPanel::tryAgain, this, [this] {
        ShowProgressPage();
        StartRun();
    });
    progressLayout->addWidget(m_finish);
    return m_progressPage;
}

QHBoxLayout* Setup::BuildButtonRow()
{
    m_previous = new QPushButton(GetString(TextPrevious), this);
    m_next = new QPushButton(GetString(TextNext), this);
    m_close = new QPushButton(GetString(TextClose), this);
    for (QPushButton* button : {m_previous, m_next, m_close})
        button->setFixedHeight(32);
    connect(m_previous, &QPushButton::released, this, &Setup::Previous);
    connect(m_next, &QPushButton::released, this, &Setup::Next);
    connect(m_close, &QPushButton::released, this, &Setup::Close);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    if (ShowCopyright) {
        m_copyright = new QLabel(GetAddedString("copyright"), this);
        // Between the left edge and the buttons, on as many lines as the room asks for.
        m_copyright->setWordWrap(true);
        m_copyright->setAlignment(Qt::AlignCenter);
        m_copyright->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        buttons->addWidget(m_copyright, 1);
    } else {
        buttons->addStretch();
    }
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    buttons->addWidget(m_close);
    return buttons;
}

void Setup::SetInitialState()
{
    // The configuration page with the default installation chosen and the components hidden.
    m_default->setChecked(true);
    m_folderPage->hide();
    m_progressPage->hide();
    m_previous->hide();
    m_close->setFocus();

    ShowInstalledState();
    SetComponentsVisible(false);
    m_updating = false;
}

QLabel* Setup::BuildNoteLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // it names folders and products
    label->setWordWrap(true);
    label->hide();
    return label;
}

void Setup::ShowInstalledState()
{
    const CSelectionRule rule = Rule();
    const CSelection ticks = rule.Select(RunKind::Custom);
    ShowProductTexts();
    for (int p = 0; p < ProductCount; ++p) {
        if (rule.Offers(p))
            m_productBox[p]->setChecked(ticks.products[p]);
        else
            m_productBox[p]->hide();
    }
    QCheckBox* const optionBoxes[OptionCount] = {m_manuals, m_profiles, m_drivers, m_midi};
    for (int o = 0; o < OptionCount; ++o) {
        if (!rule.OffersOption(o))
            optionBoxes[o]->hide();
        else
            optionBoxes[o]->setChecked(ticks.options[o]);
    }
    // Nothing to remove: no removal offered.
    m_uninstall->setVisible(!rule.NothingInstalled());
    UpdateUninstallList();
}

void Setup::ShowProductTexts()
{
    const CSelectionRule rule = Rule();
    const QString upToDate = GetAddedString("version.upToDate");
    for (int p = 0; p < ProductCount; ++p) {
        QCheckBox* box = m_productBox[p];
        if (!rule.Offers(p))
            continue;
        const QString version = rule.VersionText(p, upToDate);
        if (version.isEmpty())
            box->setText(OfferedName[p]);
        else if (rule.IsInstalled(p))
            box->setText(QStringLiteral("%1 %2").arg(OfferedName[p], version));
        else
            box->setText(OfferedName[p] + QStringLiteral(" (%1)").arg(version));
    }
}

void Setup::UpdateUninstallList()
{
    const CSelectionRule rule = Rule();
    const QStringList names = rule.ProductNamesOf(rule.Select(RunKind::Uninstall));
    QString text = GetAddedString("uninstall.removedFrom").arg(m_manager->m_previousInstallDir.isEmpty()
                                                              ? m_manager->m_installDir
                                                              : m_manager->m_previousInstallDir);
    for (const QString& name : names)
        text += QLatin1Char('\n') + name;
    m_uninstallList->setText(text);
    m_customNote->setText(GetAddedString("custom.untickedStay"));
}

Setup::~Setup()
{
    m_progress->m_barPercent = nullptr;
    delete m_runProgress;
    delete m_manager;
    m_manager = nullptr;
    m_icons.clear();
}

void Setup::SetComponentsVisible(bool visible)
{
    m_customNote->setVisible(visible && !Rule().NothingInstalled());
    m_uninstallList->setVisible(m_uninstall->isChecked());
    for (int p = 0; p < ProductCount; ++p)
        if (OffersProduct(p))
            m_productBox[p]->setVisible(visible);
    QCheckBox* const optionBoxes[OptionCount] = {m_manuals, m_profiles, m_drivers, m_midi};
    for (int o = 0; o < OptionCount; ++o)
        if (OffersOption(o))
            optionBoxes[o]->setVisible(visible);
}

bool Setup::OffersProduct(int product) const
{
    return Rule().Offers(product);
}

bool Setup::OffersOption(int option) const
{
    return Rule().OffersOption(option);
}

CSelectionRule Setup::Rule() const
{
    return m_manager->SelectionRule();
}

RunKind Setup::ChosenKind() const
{
    if (m_uninstall->isChecked())
        return RunKind::Uninstall;
    return m_custom->isChecked() ? RunKind::Custom : RunKind::Default;
}

CSelection Setup::ChosenSelection() const
{
    const RunKind kind = ChosenKind();
    if (kind != RunKind::Custom)
        return Rule().Select(kind);
    CSelection selection;
    for (int p = 0; p < ProductCount; ++p)
        selection.products[p] = OffersProduct(p) && m_productBox[p]->isChecked();
    QCheckBox* const optionBoxes[OptionCount] = {m_manuals, m_profiles, m_drivers, m_midi};
    for (int o = 0; o < OptionCount; ++o)
        selection.options[o] = OffersOption(o) && optionBoxes[o]->isChecked();
    return selection;
}

void Setup::StartSummary()
{
    const CSelectionRule rule = Rule();
    const RunKind kind = ChosenKind();
    m_estimate->Start(CRunEstimate::PackagesFor(*m_manager, rule, ChosenSelection(), kind), ChosenInstallDir());
    UpdateSummary();
}

void Setup::UpdateSummary()
{
    if (!m_folderPage->isVisible())
        return;
    const QStringList lines = m_estimate->SummaryLines(Rule(), ChosenSelection(), ChosenKind(), ChosenInstallDir());
    m_summary->setText(lines.join(QLatin1Char('\n')));
    m_summary->show();
}

QString Setup::UninstallQuestion() const
{
    QString text = GetAddedString("uninstall.list") + QLatin1Char('\n');
    const CSelectionRule rule = Rule();
    for (const QString& name : rule.ProductNamesOf(rule.Select(RunKind::Uninstall)))
        text += QLatin1Char('\n') + name;
    return text + QStringLiteral("\n\n") + GetAddedString("uninstall.continue");
}

void Setup::SetLanguageFlag(int index)
{
    if (index < 0 || index >= LanguageCount)
        return;
    const int tile = LanguageTile[index];
    if (tile < m_icons.size())
        m_flag->setIcon(QIcon(m_icons[tile]));
}

void Setup::RetranslateUi()
{
    m_default->setText(GetString(TextDefault));
    m_custom->setText(GetString(TextCustom));
    m_uninstall->setText(GetString(TextUninstall));
    m_manuals->setText(GetString(TextManuals));
    m_profiles->setText(GetString(TextProfiles));
    m_drivers->setText(GetString(TextUsbDrivers));
    m_folderLabel->setText(GetString(TextSelectDirectory) + QStringLiteral(" :"));
    ShowProductTexts();
    UpdateUninstallList();
    m_previous->setText(GetString(TextPrevious));
    m_next->setText(GetString(TextNext));
    m_close->setText(GetString(TextClose));
    RetranslateAddedTexts();
}

bool Setup::IsValidFolderName(const QString& name)
{
    return ValidateFolderName(name).valid;
}

QPixmap Setup::LogoPicture(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > MaxLogoPixels)
        return QPixmap();
    const QSize place(LogoPlaceWidth, LogoPlaceHeight);
    if (size.width() > place.width() || size.height() > place.height())
        reader.setScaledSize(size.scaled(place, Qt::KeepAspectRatio));
    return QPixmap::fromImage(reader.read());
}

void Setup::Browse()
{
    const QString chosen = m_folderChooser(this, GetString(TextSelectDirectory), m_manager->InstallParent());
    if (chosen.isEmpty())
        return;
    QString parent = WithSlashes(chosen);
    // Choosing the product folder itself selects its parent; only a whole last folder counts.
    const QString name = m_folderName->text();
    const QString leaf = name + QLatin1Char('/');
    if (parent.endsWith(leaf)) {
        const int cut = parent.size() - leaf.size();
        if (name.isEmpty() || cut == 0 || parent.at(cut - 1) == QLatin1Char('/'))
            parent.truncate(cut);
    }
    m_folderParent->setText(parent);
}

void Setup::OnLanguageChanged(int index)
{
    if (index < 0 || static_cast<unsigned>(index) == CurrentLanguage())
        return;
    SetCurrentLanguage(static_cast<unsigned>(index));
    SetLanguageFlag(index);
    RetranslateUi();
}

void Setup::OnInstallConfigChanged()
{
    if (m_updating)
        return;
    m_updating = true;
    SetComponentsVisible(m_custom->isChecked());
    m_updating = false;
}

void Setup::Show()
{
    show();
}

void Setup::Hide()
{
    hide();
}

void Setup::Done()
{
    m_close->setEnabled(true);
    m_previous->setEnabled(true);
    if (m_working) {
        m_working = false;
        QApplication::restoreOverrideCursor();
    }
    m_progress->hide();
    m_tryAgain->setVisible(m_manager->m_passwordFailed);
    ShowFinish();
}

void Setup::Previous()
{
    if (m_page == 2 && m_working) {
        if (!MayCancel(this))
            return;
        CancelDownload();
    }
    ShowConfigPage();
}

void Setup::Next()
{
    // A refused folder name keeps the folder page and starts nothing.
    if (m_page == 1 && !CheckFolderName())
        return;

    if (m_page == 0 || m_page == 1)
        ++m_page;

    if (m_page == 1) {
        if (!m_uninstall->isChecked()) {
            ShowFolderPage();
            return;
        }
        if (!m_confirm(this, m_uninstall->text(), UninstallQuestion())) {
            m_page = 0;
            return;
        }
        ShowProgressPage();
        StartRun();
        return;
    }

    if (m_page == 2) {
        ShowProgressPage();
        ApplyInstallDir();
        StartRun();
    }
}

void Setup::StartRun()
{
    m_runKind = ChosenKind();
    m_lastMessage.clear();
    m_estimate->Cancel();
    BeginWork();
    const CSelectionRule rule = Rule();
    rule.Apply(ChosenSelection(), m_runKind);
    if (m_runKind == RunKind::Uninstall) {
        if (m_manager->m_log)
            m_manager->m_log(CInstallLog::SelectionText(QStringLiteral("uninstall"), m_manager->m_installDir));
        m_manager->Uninstall();
        return;
    }
    m_manager->StartInstall();
}

void Setup::Close()
{
    close();
}

void Setup::ShowMessage(const QString& text)
{
    m_lastMessage = text;
    m_status->setText(text);
    QCoreApplication::processEvents();
}

void Setup::closeEvent(QCloseEvent* event)
{
    if (m_working && !MayCancel(this)) {
        event->ignore();
        return;
    }
    if (m_working)
        CancelDownload();
    m_manager->RemoveTempDir();
    event->accept();
}

void Setup::reject()
{
    close();
}

void Setup::showEvent(QShowEvent* event)
{
    if (!m_fitted) {
        m_fitted = true;
        FitToScreen();
    }
    QDialog::showEvent(event);
}

void Setup::FitToScreen()
{
    QRect available = m_availableScreen ? m_availableScreen() : QRect();
    if (!available.isValid() && screen())
        available = screen()->availableGeometry();
    // The frame is known only once the window is on the screen: room for a title bar is kept.
    const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(QSize(16, 48));
    QSize configPage;
    const QSize needed = NeededSize(&configPage);
    QSize size = needed;
    if (available.isValid())
        size = size.boundedTo(available.size() - frame);
    resize(size);
    // What the configuration page lacks of the room the window leaves the pages.
    ShrinkLogo(configPage - (size - PagesFrame()));
    if (!available.isValid())
        return;
    const QSize outer = size + frame;
    move(available.x() + qMax(0, (available.width() - outer.width()) / 2),
         available.y() + qMax(0, (available.height() - outer.height()) / 2));
}

void Setup::ShrinkLogo(const QSize& shortfall)
{
    // The logo gives up what the configuration page lacks, keeping its shape and at least a
    // quarter of its size.
    const QPixmap logo = m_logo->pixmap(Qt::ReturnByValue);
    if (logo.isNull() || (shortfall.width() <= 0 && shortfall.height() <= 0))
        return;
    const QSize place(qMax(logo.width() / 4, logo.width() - qMax(0, shortfall.width())),
                      qMax(logo.height() / 4, logo.height() - qMax(0, shortfall.height())));
    m_logo->setPixmap(logo.scaled(place, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QSize Setup::PagesFrame() const
{
    const QMargins margins = layout()->contentsMargins();
    return QSize(margins.left() + margins.right(),
                 margins.top() + margins.bottom() + layout()->spacing() + layout()->itemAt(1)->sizeHint().height());
}

QSize Setup::NeededSize(QSize* configPage)
{
    // Every page in every language, the configuration page with its components shown.
    const unsigned language = CurrentLanguage();
    const bool updating = m_updating;
    m_updating = true;
    SetComponentsVisible(true);
    QSize pages;
    int buttons = 0;
    for (int other = 0; other < LanguageCount; ++other) {
        SetCurrentLanguage(static_cast<unsigned>(other));
        RetranslateUi();
        // Nested layouts keep the sizes of the texts before until they are told.
        for (QLayout* nested : findChildren<QLayout*>())
            nested->invalidate();
        for (const QWidget* page : {m_configPage, m_folderPage, m_progressPage})
            pages = pages.expandedTo(page->sizeHint());
        *configPage = configPage->expandedTo(m_configPage->sizeHint());
        buttons = qMax(buttons, layout()->itemAt(1)->minimumSize().width());
    }
    SetCurrentLanguage(language);
    RetranslateUi();
    SetComponentsVisible(m_custom->isChecked());
    m_updating = updating;

    return QSize(qMax(pages.width(), buttons), pages.height()) + PagesFrame();
}

void Setup::ShowConfigPage()
{
    m_page = 0;
    m_finish->Clear();
    m_configPage->show();
    m_folderPage->hide();
    m_progressPage->hide();
    m_previous->hide();
    m_next->show();
}

void Setup::ShowFolderPage()
{
    m_configPage->hide();
    m_folderPage->show();
    m_progressPage->hide();
    m_previous->show();
    m_next->show();
    StartSummary();
}

void Setup::ShowProgressPage()
{
    m_configPage->hide();
    m_folderPage->hide();
    m_progressPage->show();
    m_finish->Clear();
    m_progress->show();
    m_previous->show();
    m_next->hide();
}

void Setup::BeginWork()
{
    if (!m_working)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_working = true;
}

void Setup::ApplyInstallDir()
{
    m_manager->SetInstallDir(ChosenInstallDir());
}

QString Setup::ChosenInstallDir() const
{
    const QString parent = WithSlashes(m_folderParent->text());
    const QString name = m_folderName->text().isEmpty() ? OemName : m_folderName->text();
    return parent + name;
}

bool Setup::CheckFolderName()
{
    const QString name = m_folderName->text();
    const FolderNameVerdict verdict = ValidateFolderName(name);
    if (name.isEmpty() || verdict.valid) {
        m_folderError->hide();
        return true;
    }
    m_folderError->setText(verdict.message);
    m_folderError->show();
    return false;
}

void Setup::AddOverallProgress()
{
    // The whole run, under the file's bar and rate; shown while a run has a line to show.
    m_overall = new QLabel(m_progress);
    m_overall->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_overall->hide();
    m_progress->layout()->addWidget(m_overall);
    m_runProgress = new CRunProgress(*m_manager);
    // One bar for the whole run when its total is known: moved by the downloads, then by the
    // unpacking and placing.
    m_progress->m_barPercent = [this] { return m_runProgress->OverallPercent(); };
    connect(m_runProgress, &CRunProgress::changed, m_overall, [this](const QString& line) {
        const int whole = m_runProgress->OverallPercent();
        if (whole >= 0 && m_progress->m_bar)
            m_progress->m_bar->setValue(whole);
        m_overall->setText(line);
        m_overall->setVisible(!line.isEmpty());
    });
}

void Setup::CancelDownload()
{
    m_manager->m_downloader.downloadCanceled();
}

void Setup::ShowFinish()
{
    const bool succeeded = m_lastMessage.startsWith(GetString(TextSuccessful))
                           && !m_lastMessage.contains(GetAddedString("missing.files"));
    if (!succeeded) {
        // A run that wanted the administrator password has its own way to try again.
        m_finish->ShowFailure(m_manager->m_logFile, !m_manager->m_passwordFailed);
        return;
    }
    QList<CFinishPanel::Program> programs;
    if (m_runKind != RunKind::Uninstall) {
        const CSelectionRule rule = Rule();
        for (int p = 0; p < ProductCount; ++p) {
            if (!rule.Offers(p) || (SelectedName[p].isEmpty() && !rule.IsInstalled(p)))
                continue;
            const CSetupManager::StartCommand command = m_manager->StartCommandOf(p);
            if (!command.program.isEmpty())
                programs.append({OfferedName[p], command.program, command.arguments});
        }
    }
    m_finish->ShowSuccess(FinishLines(), programs, m_manager->m_logFile);
}

QStringList Setup::FinishLines()
{
    if (m_runKind == RunKind::Uninstall) {
        // The packages kept for later runs go with the installation.
        const QString note = m_manager->m_cache.ClearAfterRemoval();
        return note.isEmpty() ? QStringList() : QStringList{note};
    }
    QStringList names;
    for (int p = 0; p < ProductCount; ++p) {
        if (!SelectedName[p].isEmpty())
            names << OfferedName[p];
    }
    if (names.isEmpty())
        return {};
    return {GetAddedString("finish.installedIn").arg(m_manager->m_installDir, names.join(QStringLiteral(", ")))};
}

void Setup::AddTryAgain()
{
    m_tryAgain = new QPushButton(GetAddedString("button.try.again"), m_progressPage);
    m_tryAgain->setFixedHeight(32);
    m_tryAgain->hide();
    connect(m_tryAgain, &QPushButton::released, this, &Setup::TryAgain);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_tryAgain);
    row->addStretch();
    qobject_cast<QBoxLayout*>(m_progressPage->layout())->insertLayout(1, row);
}

void Setup::TryAgain()
{
    // The choices of the run are still in place: it starts again as it was started.
    m_tryAgain->hide();
    m_status->clear();
    ShowProgressPage();
    BeginWork();
    if (m_uninstall->isChecked())
        m_manager->Uninstall();
    else
        m_manager->StartInstall();
}

void Setup::RetranslateAddedTexts()
{
    setWindowTitle(GetAddedString("window.title"));
    m_midi->setText(GetAddedString("option.midi"));
    if (m_copyright)
        m_copyright->setText(GetAddedString("copyright"));
    m_tryAgain->setText(GetAddedString("button.try.again"));
}

void Setup::SetUpKeysAndFocus()
{
    // Push buttons of a dialog press on Enter when focused; Next is the one Enter presses
    // otherwise, on every page where it is shown.
    for (QPushButton* button : {m_previous, m_close, m_browse, m_flag, m_tryAgain})
        button->setAutoDefault(false);
    m_next->setDefault(true);
    // The flag only shows the language: no Tab stop.
    m_flag->setFocusPolicy(Qt::NoFocus);
    m_language->setMinimumWidth(0);
    m_language->setMaximumWidth(QWIDGETSIZE_MAX);
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_next->setFocus();
}
