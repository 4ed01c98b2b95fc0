/*
 * Generates a key pair in the constructor, gives out its public half as hex and signs data with
 * its private half. A failed generation leaves the key null, which IsValid reports; PublicHex and
 * Sign return an empty value when OpenSSL reports a failure.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>

// An Ed25519 key pair made for the test.
class TestKey
{
public:
    TestKey()
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        // Stays null unless generation succeeds, and m_key then holds null.
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_keygen_init(context) == 1)
            EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        m_key.reset(key);
    }

    bool IsValid() const { return m_key != nullptr; }

    QString PublicHex() const
    {
        unsigned char raw[32];
        size_t size = sizeof raw;
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size) != 1)
            return QString();
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(size)).toHex());
    }

    QByteArray Sign(const QByteArray& data) const
    {
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // Ed25519 hashes the message itself, so no digest is named and the data is signed in one
        // call. size goes in as the room available and comes back as the signature's length.
        const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key.get()) == 1
            && EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
                == 1;
        EVP_MD_CTX_free(context);
        return ok ? signature.left(int(size)) : QByteArray();
    }

private:
    struct Free
    {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
};
