#include "download/CSha256.h"

// The plain digest functions: they need none of the crypto library's provider set-up, which
// would cost the process a few MiB of memory for nothing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace {

SHA256_CTX* Context(void* context)
{
    return static_cast<SHA256_CTX*>(context);
}

} // namespace

CSha256::CSha256() : m_context(new SHA256_CTX)
{
    SHA256_Init(Context(m_context));
}

CSha256::~CSha256()
{
    delete Context(m_context);
}

void CSha256::Reset()
{
    SHA256_Init(Context(m_context));
}

void CSha256::AddData(const char* data, qint64 length)
{
    if (length > 0)
        SHA256_Update(Context(m_context), data, size_t(length));
}

QByteArray CSha256::Result()
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, Context(m_context));
    SHA256_Init(Context(m_context));
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH);
}
