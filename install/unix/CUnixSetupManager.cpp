#include "install/unix/CUnixSetupManager.h"

// Skeleton: the full Unix base is being written.
CUnixSetupManager::CUnixSetupManager() = default;
void CUnixSetupManager::Extract(const QString&) {}
void CUnixSetupManager::MakeDir(const QString&) {}
void CUnixSetupManager::RemoveDir(const QString&) {}
void CUnixSetupManager::PlaceFile(const QString&, const QString&) {}
void CUnixSetupManager::LoadInstallPath() {}
void CUnixSetupManager::SaveInstallPath() {}
void CUnixSetupManager::RemoveTempDir() {}
void CUnixSetupManager::MakeTempDir() {}
void CUnixSetupManager::CopyPackage(const QString&, const QString&) {}
QByteArray CUnixSetupManager::RunCommand(const QString&) { return QByteArray(); }
bool CUnixSetupManager::AskPassword() { return false; }
void CUnixSetupManager::RunScript(const QString&) {}
void CUnixSetupManager::CopyFile(const QString&, const QString&) {}
QString CUnixSetupManager::InstallRecordPath() const { return QString(); }
QString CUnixSetupManager::ShellQuoted(const QString& value) { return value; }
