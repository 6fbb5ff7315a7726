#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// Base64 and hexadecimal digests of text. Static functions only, reentrant.
class THashUtils
{
public:
    THashUtils() = delete;

    // Standard Base64 with "=" padding and no line breaks.
    static QString DataToBase64(const QByteArray& data);
    // Lenient: characters outside the Base64 alphabet are skipped.
    static QByteArray Base64ToData(const QString& text);
    // Lower-case hexadecimal digest of the text's raw UTF-16LE bytes.
    static QString hashAsUtf16(const QString& text, QCryptographicHash::Algorithm algorithm);
    static QString sha512(const QString& text);
};
