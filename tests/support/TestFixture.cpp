/*
 * Brings the shared state, brand, current folder and message output to a known condition before a
 * test.
 */
#include "support/TestFixture.h"

#include <QDir>
#include <QLatin1String>
#include <QTemporaryDir>
#include <QtGlobal>

#include "app/Brand.h"
#include "app/Program.h"
#include "config/SharedState.h"
#include "strings/Strings.h"

void LoadResourcesAndTexts()
{
    InitResources();
    LoadTranslations(QStringLiteral(":/Setup/Resources/"));
}

void InitWindowTests()
{
    InitResources();
    // Being static, this keeps the handler found on the first call. Fetching it again on a second
    // call would return the filter below, which would then call itself without end.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints")))
            previous(type, context, text);
    });
}

void ResetToBrand(const QString& brandId)
{
    ResetSharedState();
    SelectBrand(BrandIndexOfId(brandId));
}

bool StartWithFreshState(QTemporaryDir*& work, int brandIndex)
{
    ResetSharedState();
    SelectBrand(brandIndex);
    // work may be null on the first call; later calls remove the previous test's folder here.
    delete work;
    work = new QTemporaryDir;
    return work->isValid() && QDir::setCurrent(work->path());
}

bool RunsApart(const char* function)
{
    return qEnvironmentVariable("SETUP_TESTS_RUN_APART") == QLatin1String(function);
}
