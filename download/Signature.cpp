/*
 * Decodes a hexadecimal Ed25519 public key and checks a signature over a byte array with the
 * crypto library's EVP interface. VerifyEd25519 takes its key through the strict decoder, so text
 * that is not a key becomes an empty array and fails the size check before a library object is
 * made. A failure at any later step also comes out as a plain false.
 */
#include "download/Signature.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int PublicKeySize = 32;
constexpr int SignatureSize = 64;

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool IsHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

QByteArray Ed25519PublicKeyFromHex(const QString& publicKeyHex)
{
    const QString hex = publicKeyHex.trimmed();
    if (hex.size() != 2 * PublicKeySize)
        return QByteArray();
    // QByteArray::fromHex skips characters that are not hexadecimal, so without this check a
    // 64-character text with a stray letter would decode to a shorter array instead of being
    // refused.
    for (const QChar c : hex) {
        if (!IsHexDigit(c))
            return QByteArray();
    }
    return QByteArray::fromHex(hex.toLatin1());
}

bool VerifyEd25519(const QString& publicKeyHex, const QByteArray& data, const QByteArray& signature)
{
    const QByteArray raw = Ed25519PublicKeyFromHex(publicKeyHex);
    if (raw.size() != PublicKeySize || signature.size() != SignatureSize)
        return false;

    const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size())));
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the message itself (no separate digest step), so it is verified in one call.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                            size_t(data.size()))
        == 1;
}
