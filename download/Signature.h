#pragma once

#include <QByteArray>
#include <QString>

// The raw 32-byte Ed25519 public key written as 64 hexadecimal digits (either case; spaces and
// line feeds around it are ignored). Empty when the text is not such a key.
QByteArray Ed25519PublicKeyFromHex(const QString& publicKeyHex);

// True when signature (the raw 64 bytes) is a valid Ed25519 signature of data by the public key
// given as hexadecimal (as above). A malformed key or signature never verifies.
bool VerifyEd25519(const QString& publicKeyHex, const QByteArray& data, const QByteArray& signature);
