/*
 * Prepares the look and resources of the window run, then lets the start-up sequence begin only
 * when a brand was found; the executable's name is consulted only if the marker file gave none.
 */
#include "app/Program.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QStyleFactory>

#include "app/Brand.h"
#include "app/Startup.h"

// Q_INIT_RESOURCE must be expanded outside any namespace, hence this function at file scope.
static void initSetupResources()
{
    Q_INIT_RESOURCE(setup);
}

void InitResources()
{
    initSetupResources();
}

void ApplyApplicationLook(QApplication& app)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setFont(QFont(QApplication::font().family(), 12));
}

int RunInstaller(const QString& exePath, const QString& exeDir)
{
    if (!DetectBrandFromMarkerFile(exeDir) && !DetectBrandFromFileName(exePath)) {
        // No brand: nothing has been downloaded or created yet.
        QMessageBox::information(nullptr, QStringLiteral("ERROR"), QStringLiteral("OEM"), QMessageBox::Ok);
        return 0;
    }
    return RunStartup();
}
