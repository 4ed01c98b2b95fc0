#pragma once

#include "install/CSetupManager.h"

// Removes the manager's temporary folder when the guard goes out of scope, whichever way the
// scope is left. The removal is the manager's own RemoveTempDir(): only the user's private
// folder, as the user, and through root only for what a run handed over to root.
class CTempDirGuard
{
public:
    explicit CTempDirGuard(CSetupManager& manager) : m_manager(&manager) {}
    ~CTempDirGuard()
    {
        if (m_manager)
            m_manager->RemoveTempDir();
    }
    CTempDirGuard(const CTempDirGuard&) = delete;
    CTempDirGuard& operator=(const CTempDirGuard&) = delete;

    // Hands the folder over to whoever removes it later (the wizard, when it closes).
    void Release() { m_manager = nullptr; }

private:
    CSetupManager* m_manager;
};
