#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QCollator;

// Text, byte and identity conversions that wire formats, file formats and the
// address-book views share. Static functions only; every one is reentrant and may
// be called from any thread.
class TCommonUtils
{
public:
    TCommonUtils() = delete;

    // The pixel-format code of a remote screen session. Any 8-bit value may
    // arrive; codes without a name here count as 15 bits per pixel.
    enum TVclPixelFormat : quint8 {
        pfDevice = 0,
        pf1bit = 1,
        pf4bit = 2,
        pf8bit = 3,
        pf15bit = 4,
        pf16bit = 5,
        pf24bit = 6,
    };

    // Raw UTF-16LE code units, no byte-order mark, no terminator.
    static QByteArray stringToUtf16ByteArray(const QString& text);
    // Reads size / 2 code units; an odd last byte is ignored.
    static QString utf16ByteArrayToString(const QByteArray& data);
    static bool isByteArrayEqual(const QByteArray& a, const QByteArray& b);
    static int pixelFormatToInt(TVclPixelFormat format);

    // "V-" and the first 18 hexadecimal digits (upper case) of the MD5 digest of
    // the machine's unique id.
    static QString generateViewerInternetId();
    // The same for a given machine id; the no-argument form passes the toolkit's.
    static QString generateViewerInternetId(const QByteArray& machineId);

    static QString includeTrailingPathDelimiter(const QString& path);
    static QString excludeTrailingPathDelimiter(const QString& path);

    // Natural order, case-insensitive, as the address-book views sort captions.
    static int strLogicalCompare(const QString& a, const QString& b);
    // The collator behind strLogicalCompare: the calling thread's own, set up for
    // the default locale as it is at this call.
    static const QCollator& logicalCollator();

    static bool isDigitString(const QString& text);
    static QString normalizeInternetId(const QString& text);
    static bool isStringInternetId(const QString& text);
    static QString decorateInternetId(const QString& text);

    // UTF-16LE with byte-order mark, every item followed by CR LF; no items give
    // zero bytes.
    static QByteArray saveTextAsStringListUtf16(const QStringList& list);
    static QStringList parseStringListUtf16(const QByteArray& data);
};
