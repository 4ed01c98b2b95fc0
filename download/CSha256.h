#pragma once

#include <QByteArray>

// Incremental SHA-256 of a byte stream, with the crypto library's digest, which uses the
// processor's hashing instructions where there are any (several times faster than a portable
// implementation, so that hashing a download as it is written keeps pace with the network and
// the disk).
class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Reset();
    void AddData(const char* data, qint64 length);
    QByteArray Result();  // the 32-byte digest of the stream so far; then starts a new stream

private:
    void* m_context;
};
