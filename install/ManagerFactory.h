#pragma once

class CSetupManager;

// Creates the installation manager of the platform this program was built for. The caller
// owns the result.
CSetupManager* CreateSetupManager();
