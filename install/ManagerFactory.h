#pragma once

#include <memory>

class CSetupManager;

// Creates the installation manager of the platform this program was built for.
std::unique_ptr<CSetupManager> CreateSetupManager();

// Whether that manager runs its privileged steps through sudo with the administrator password
// (Linux, macOS); the Windows program runs elevated from its start instead.
bool ManagerUsesAdminPassword();
