/*
 * Takes the window run from an unstarted configuration to the wizard's event loop. The
 * configuration is fetched first, then the manager checks the server's package list; when either
 * fails, a message box ends the run or restarts the configuration and repeats both steps. Brand
 * colours are applied once both have held. Nested event loops turn the asynchronous steps into
 * plain calls, so the application object must exist beforehand. The brand values (BaseColor,
 * TextColor, ButtonColor, BaseUrl, OemId) are shared state that is only read here.
 */
#include "app/Startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>

#include "config/CSetupConfig.h"
#include "config/SharedState.h"
#include "install/CInstallLog.h"
#include "install/CSetupManager.h"
#include "install/CTempDirGuard.h"
#include "install/unix/CPwdDlg.h"
#include "strings/AddedStrings.h"
#include "ui/CFinishPanel.h"
#include "ui/Setup.h"

QString StartupStyleSheetTemplate()
{
    // This text goes through QString::arg(), so a percent sign followed by a digit anywhere else
    // in it would be taken for a placeholder too.
    return QStringLiteral(
        "QPushButton { background: %1 }"
        "QCheckBox::indicator:unchecked { image: url(:/Setup/Images/CheckBoxUncheck.png); }"
        "QCheckBox::indicator:unchecked:hover { image: url(:/Setup/Images/CheckBoxUncheck.png); }"
        "QCheckBox::indicator:checked { image: url(:/Setup/Images/CheckBoxChecked.png); }"
        "QCheckBox::indicator:checked:hover { image: url(:/Setup/Images/CheckBoxChecked.png); }"
        "QCheckBox::indicator:checked:pressed { image: url(:/Setup/Images/CheckBoxChecked.png); }"
        "QRadioButton::indicator:unchecked { image: url(:/Setup/Images/RadioUncheck.png); }"
        "QRadioButton::indicator:unchecked:hover { image: url(:/Setup/Images/RadioUncheck.png); }"
        "QRadioButton::indicator:checked { image: url(:/Setup/Images/RadioChecked.png); }"
        "QRadioButton::indicator:checked:hover { image: url(:/Setup/Images/RadioChecked.png); }"
        "QRadioButton::indicator:checked:pressed { image: url(:/Setup/Images/RadioChecked.png); }");
}

QColor DimmedTextColour()
{
    // Each channel is averaged on its own in integers, so a half is dropped: 255 and 50 give 152.
    return QColor((TextColor.red() + BaseColor.red()) / 2, (TextColor.green() + BaseColor.green()) / 2,
                  (TextColor.blue() + BaseColor.blue()) / 2);
}

void ApplyBrandColours()
{
    // QPalette derives its remaining roles from this one colour; the loops below then set the
    // roles that must match the brand exactly.
    QPalette palette(BaseColor);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, QBrush(BaseColor, Qt::SolidPattern));
        palette.setBrush(group, QPalette::Text, QBrush(TextColor, Qt::SolidPattern));
        palette.setBrush(group, QPalette::ButtonText, QBrush(TextColor, Qt::SolidPattern));
        palette.setBrush(group, QPalette::WindowText, QBrush(TextColor, Qt::SolidPattern));
    }
    // Disabled texts halfway to the background, so that a disabled button looks disabled.
    const QColor dimmed = DimmedTextColour();
    // This has to follow the loop above, which gives the disabled group the full text colour as
    // well.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setBrush(QPalette::Disabled, role, QBrush(dimmed, Qt::SolidPattern));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(StartupStyleSheetTemplate().arg(ButtonColor.name(QColor::HexRgb)));
}

void WaitForConfiguration(const CSetupConfig& config)
{
    // A done() signal emitted before the connection is not repeated, so without this test the loop
    // would wait for one that never comes.
    if (config.m_done)
        return;
    QEventLoop loop;
    QObject::connect(&config, &CSetupConfig::done, &loop, &QEventLoop::quit);
    loop.exec();
}

QString WaitForCheckedList(CSetupManager& manager)
{
    bool ended = false;
    QEventLoop loop;
    // The check may end inside CheckServerList() itself. Calling quit() on a loop that is not
    // running yet has no effect, so the flag is what keeps exec() from being entered with nothing
    // left to end it.
    const QMetaObject::Connection connection = QObject::connect(&manager, &CSetupManager::listChecked, &loop, [&] {
        ended = true;
        loop.quit();
    });
    manager.CheckServerList();
    if (!ended)
        loop.exec();
    // The lambda refers to locals of this call while the manager lives on, so it is cut off before
    // they disappear.
    QObject::disconnect(connection);
    return manager.ListRefusal();
}

void SetUpNoInternetMessage(QMessageBox& box)
{
    box.setWindowTitle(GetAddedString("noInternet.title"));
    box.setText(GetAddedString("noInternet.text"));
    box.setIconPixmap(QPixmap(QStringLiteral(":/Setup/Images/NoInternet.png")));
    box.setInformativeText(GetAddedString("noInternet.server").arg(BaseUrl));
}

namespace {

enum class StartChoice { Quit, TryAgain };

// Shows the message in box until the user quits or tries again; "Show log" opens the log and
// leaves the message up.
StartChoice AskAfterFailedStart(QMessageBox& box, const QString& logFile,
                                const std::function<bool(const QString&)>& openFile)
{
    box.setStandardButtons(QMessageBox::Ok);
    QPushButton* tryAgain = box.addButton(GetAddedString("button.try.again"), QMessageBox::AcceptRole);
    QPushButton* showLog = box.addButton(GetAddedString("finish.showLog"), QMessageBox::HelpRole);
    for (;;) {
        // Each click closes the box, so after "Show log" the next pass opens it again.
        box.exec();
        if (box.clickedButton() == tryAgain)
            return StartChoice::TryAgain;
        // Whatever is neither of the two added buttons counts as quitting, whether OK or closing
        // the box.
        if (box.clickedButton() != showLog)
            return StartChoice::Quit;
        // The log counts as not opened when the file is missing or the viewer reports false. The
        // text is rebuilt from the server line each time, so repeated failures don't pile up
        // messages.
        if (!QFileInfo::exists(logFile) || !openFile(logFile))
            box.setInformativeText(GetAddedString("noInternet.server").arg(BaseUrl) + QLatin1Char('\n')
                                   + GetAddedString("finish.logNotOpened").arg(logFile));
    }
}

StartChoice AskAfterNoInternet(const QString& logFile, const std::function<bool(const QString&)>& openFile)
{
    QMessageBox box;
    SetUpNoInternetMessage(box);
    return AskAfterFailedStart(box, logFile, openFile);
}

// The server's package list did not confirm its Versions.ini (or could not be fetched or
// verified): the wizard, which compares those versions with the installed ones, is not shown.
StartChoice AskAfterRefusedList(const QString& refusal, const QString& logFile,
                                const std::function<bool(const QString&)>& openFile)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ERROR"));
    box.setIcon(QMessageBox::Critical);
    box.setText(refusal);
    box.setInformativeText(GetAddedString("noInternet.server").arg(BaseUrl));
    return AskAfterFailedStart(box, logFile, openFile);
}

}  // namespace

int RunStartup(CSetupConfig& config, const std::function<bool(const QString&)>& openFile)
{
    // The log is opened and connected to the manager and the downloader before Start(), so that
    // the fetch itself is recorded. As the first local, it is also the last one destroyed.
    CInstallLog log(CInstallLog::DefaultPath(OemId));
    log.Write(QStringLiteral("window run: %1 %2, brand %3, base URL %4")
                  .arg(QCoreApplication::applicationName(), QStringLiteral(SETUP_VERSION), OemId, BaseUrl));
    log.Attach(*config.m_manager);
    config.m_manager->m_logFile = log.Path();
    config.m_downloader.m_log = log.Writer();
    // Finishing a run that was cut off may need the password before the window is up.
    config.m_manager->m_passwordSource = CPwdDlg::Source(nullptr);
    // In place before the fetch starts, so that quitting from a message box below still removes
    // the temporary folder.
    CTempDirGuard tempDir(*config.m_manager);
    config.Start();
    WaitForConfiguration(config);
    for (;;) {
        // Without a configuration the list is not checked and the refusal stays empty. An empty
        // refusal therefore means success only together with m_ok, which also selects the message
        // shown below.
        const QString refusal = config.m_ok ? WaitForCheckedList(*config.m_manager) : QString();
        if (config.m_ok && refusal.isEmpty())
            break;
        const auto viewer = openFile ? openFile : CFinishPanel::OpenWithDesktop;
        const StartChoice choice =
            config.m_ok ? AskAfterRefusedList(refusal, log.Path(), viewer) : AskAfterNoInternet(log.Path(), viewer);
        if (choice != StartChoice::TryAgain)
            return 0;
        log.Write(QStringLiteral("configuration asked again"));
        // A retry starts again from the configuration, even if only the package list was refused,
        // and the next pass checks the list anew.
        config.Restart();
        WaitForConfiguration(config);
    }

    ApplyBrandColours();
    // The wizard owns the manager and removes the folder when it closes.
    tempDir.Release();
    // The manager changes owner here, after the guard has let go of the folder, so the two never
    // both answer for it. The wizard is the last local made and is destroyed first, while the log
    // still exists.
    Setup setup(config.HandOverManager());
    setup.show();
    return QApplication::exec();
}

int RunStartup()
{
    CSetupConfig config;
    return RunStartup(config);
}
