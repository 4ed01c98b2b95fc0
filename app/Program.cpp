#include "app/Program.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QStyleFactory>

#include "app/Brand.h"
#include "app/Startup.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

static void initSetupResources()
{
    Q_INIT_RESOURCE(setup);
}

void ApplyMemorySettings()
{
#if defined(__GLIBC__)
    // Blocks of 256 KiB and more are mapped for themselves and unmapped when freed. Left to
    // itself, the allocator raises this threshold to the largest block freed so far (the network
    // layer hands each download over in blocks of a MiB and more, made on its own thread); such
    // blocks then come from that thread's heap, and a burst of them stays resident long after
    // it was written to disk.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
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
