#include "support/HttpTestServer.h"

// Skeleton: the full server is being written.
HttpTestServer::HttpTestServer(const QString&) : d(nullptr) {}
HttpTestServer::~HttpTestServer() = default;
bool HttpTestServer::start() { return false; }
quint16 HttpTestServer::port() const { return 0; }
QString HttpTestServer::baseUrl() const { return QString(); }
void HttpTestServer::setRoot(const QString&) {}
void HttpTestServer::setStatus(const QString&, int, int) {}
void HttpTestServer::setDropAfter(const QString&, qint64, int) {}
void HttpTestServer::setNoContentLength(const QString&, int) {}
void HttpTestServer::setSlow(const QString&, int, int, int) {}
void HttpTestServer::setStallAfter(const QString&, qint64, int) {}
void HttpTestServer::setRedirect(const QString&, const QString&, int, int) {}
void HttpTestServer::setBody(const QString&, const QByteArray&) {}
void HttpTestServer::setGenerated(const QString&, qint64) {}
QByteArray HttpTestServer::generatedBytes(qint64, qint64) { return QByteArray(); }
void HttpTestServer::setIgnoreRange(const QString&, bool) {}
void HttpTestServer::clearBehaviours() {}
QList<HttpTestServer::Request> HttpTestServer::requests() const { return {}; }
QStringList HttpTestServer::requestedPaths() const { return {}; }
void HttpTestServer::clearRequests() {}
