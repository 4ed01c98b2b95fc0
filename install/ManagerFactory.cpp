#include "install/ManagerFactory.h"

#include "install/unix/CLinuxSetupManager.h"
#include "install/unix/CMacSetupManager.h"
#include "install/win/CWinSetupManager.h"

// Every manager is compiled into every build; the build setting SETUP_PLATFORM decides which
// one the program constructs.
CSetupManager* CreateSetupManager()
{
#if defined(SETUP_PLATFORM_Windows)
    CSetupManager* manager = new CWinSetupManager;
#elif defined(SETUP_PLATFORM_Linux)
    CSetupManager* manager = new CLinuxSetupManager;
#elif defined(SETUP_PLATFORM_Mac)
    CSetupManager* manager = new CMacSetupManager;
#else
#error "SETUP_PLATFORM must be Windows, Linux or Mac"
#endif
    manager->m_cache.SetFolder(CPackageCache::DefaultFolder());
    return manager;
}
