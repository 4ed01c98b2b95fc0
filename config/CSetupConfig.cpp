#include "config/CSetupConfig.h"

#include "install/ManagerFactory.h"

// Skeleton: the full configuration fetch is being written.
CSetupConfig::CSetupConfig() : CSetupConfig(CreateSetupManager()) {}
CSetupConfig::CSetupConfig(CSetupManager* manager) : QObject(nullptr), m_manager(manager) {}
void CSetupConfig::Start() {}
void CSetupConfig::NextStep(const QString&) {}
void CSetupConfig::ReadBrandIni(const QString&) {}
void CSetupConfig::ReadRemoteVersions(const QString&) {}
void CSetupConfig::ReadInstalledVersions(const QString&) {}
void CSetupConfig::OnDownloadFinished() {}
void CSetupConfig::OnDownloadCanceled() { m_done = true; }
void CSetupConfig::Download(const QString&) {}
