/*
 * Thin wrappers over the toolkit's Base64 and QCryptographicHash, hashing text as its UTF-16
 * bytes.
 */
#include "foundations/hash_utils.h"

#include "foundations/common_utils.h"

QString THashUtils::DataToBase64(const QByteArray& data)
{
    // Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(data.toBase64());
}

QByteArray THashUtils::Base64ToData(const QString& text)
{
    return QByteArray::fromBase64(text.toUtf8());
}

QString THashUtils::hashAsUtf16(const QString& text, QCryptographicHash::Algorithm algorithm)
{
    const QByteArray digest =
        QCryptographicHash::hash(TCommonUtils::stringToUtf16ByteArray(text), algorithm);
    // Hex doubles the length: a SHA-512 digest of 64 bytes becomes 128 characters.
    return QString::fromLatin1(digest.toHex());
}

QString THashUtils::sha512(const QString& text)
{
    return hashAsUtf16(text, QCryptographicHash::Sha512);
}
