/*
 * Settles at compile time which platform manager the program constructs and returns it through the
 * base class with its package cache already pointed at a folder; an unknown platform breaks the
 * build rather than the run.
 */
#include "install/ManagerFactory.h"

// The build compiles the managers that SETUP_PLATFORM asks for (see CMakeLists.txt) and names
// the one the program constructs.
#if defined(SETUP_PLATFORM_Windows)
#include "install/win/CWinSetupManager.h"
#elif defined(SETUP_PLATFORM_Linux)
#include "install/unix/CLinuxSetupManager.h"
#elif defined(SETUP_PLATFORM_Mac)
#include "install/unix/CMacSetupManager.h"
#endif

std::unique_ptr<CSetupManager> CreateSetupManager()
{
#if defined(SETUP_PLATFORM_Windows)
    std::unique_ptr<CSetupManager> manager = std::make_unique<CWinSetupManager>();
#elif defined(SETUP_PLATFORM_Linux)
    std::unique_ptr<CSetupManager> manager = std::make_unique<CLinuxSetupManager>();
#elif defined(SETUP_PLATFORM_Mac)
    std::unique_ptr<CSetupManager> manager = std::make_unique<CMacSetupManager>();
#else
#error "SETUP_PLATFORM must be Windows, Linux or Mac"
#endif
    // The folder is set once here for whichever manager was built, before a caller can use the
    // cache.
    manager->m_cache.SetFolder(CPackageCache::DefaultFolder());
    return manager;
}

bool ManagerUsesAdminPassword()
{
#if defined(SETUP_PLATFORM_Windows)
    return false;
#else
    return true;
#endif
}
