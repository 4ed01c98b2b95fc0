#include "install/ManagerFactory.h"

#include "install/CSetupManager.h"

// The platform managers replace the base class here as they are written.
CSetupManager* CreateSetupManager()
{
    return new CSetupManager;
}
