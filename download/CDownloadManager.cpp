#include "download/CDownloadManager.h"

// Skeleton: the full downloader is being written.
CDownloadManager::CDownloadManager(QObject* parent) : QObject(parent) {}
CDownloadManager::~CDownloadManager() = default;
QString CDownloadManager::RateText(double) { return QString(); }
QString CDownloadManager::SavePath(const QString& dir, const QString&) { return dir; }
void CDownloadManager::execute() {}
void CDownloadManager::downloadProgress(qint64, qint64) {}
void CDownloadManager::downloadCanceled() { emit canceled(); }
void CDownloadManager::downloadFinished() { emit finished(); }
void CDownloadManager::readyRead() {}
void CDownloadManager::closeDialog() {}
void CDownloadManager::discardPartFile() {}
