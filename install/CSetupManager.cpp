#include "install/CSetupManager.h"

// Skeleton: the full install sequence is being written.
CSetupManager::CSetupManager() : QObject(nullptr) {}
CSetupManager::~CSetupManager() = default;
void CSetupManager::Finish(bool) {}
void CSetupManager::Extract(const QString&) {}
void CSetupManager::MakeDir(const QString&) {}
void CSetupManager::RemoveDir(const QString&) {}
void CSetupManager::PlaceFile(const QString&, const QString&) {}
void CSetupManager::LoadInstallPath() {}
void CSetupManager::SaveInstallPath() {}
void CSetupManager::RemoveProducts() {}
void CSetupManager::PostInstall() {}
void CSetupManager::InstallDrivers() {}
void CSetupManager::MakeTempDir() {}
void CSetupManager::RemoveTempDir() {}
void CSetupManager::Install() {}
void CSetupManager::Uninstall() {}
void CSetupManager::CopyPackage(const QString&, const QString&) {}
void CSetupManager::SetInstallDir(const QString& dir) { m_installDir = dir; }
QString CSetupManager::InstallParent() const { return QString(); }
QString CSetupManager::InstallLeaf() const { return QString(); }
void CSetupManager::Report(const QString& text) { emit message(text); emit done(); }
void CSetupManager::StartDownloads() {}
void CSetupManager::StartDownload(const QString&) {}
void CSetupManager::WriteVersions(const QString&) {}
void CSetupManager::OnDownloadFinished() {}
void CSetupManager::OnDownloadCanceled() {}
