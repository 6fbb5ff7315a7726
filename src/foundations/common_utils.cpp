#include "foundations/common_utils.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QLocale>
#include <QSysInfo>
#include <QTextCodec>

QByteArray TCommonUtils::stringToUtf16ByteArray(const QString& text)
{
    QByteArray result;
    result.resize(text.size() * 2);
    char* out = result.data();
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        *out++ = char(unit & 0xFF);
        *out++ = char(unit >> 8);
    }
    return result;
}

QString TCommonUtils::utf16ByteArrayToString(const QByteArray& data)
{
    const int units = data.size() / 2;
    QString result;
    result.resize(units);
    const uchar* in = reinterpret_cast<const uchar*>(data.constData());
    for (int i = 0; i < units; ++i)
        result[i] = QChar(ushort(in[2 * i] | (in[2 * i + 1] << 8)));
    return result;
}

bool TCommonUtils::isByteArrayEqual(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && a == b;
}

int TCommonUtils::pixelFormatToInt(TVclPixelFormat format)
{
    switch (format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
        return 15;
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    default:
        return 15;
    }
}

QString TCommonUtils::generateViewerInternetId()
{
    return generateViewerInternetId(QSysInfo::machineUniqueId());
}

QString TCommonUtils::generateViewerInternetId(const QByteArray& machineId)
{
    const QByteArray digest = QCryptographicHash::hash(machineId, QCryptographicHash::Md5);
    return QStringLiteral("V-") + QString::fromLatin1(digest.toHex().left(18)).toUpper();
}

QString TCommonUtils::includeTrailingPathDelimiter(const QString& path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

QString TCommonUtils::excludeTrailingPathDelimiter(const QString& path)
{
    QString result = path;
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

const QCollator& TCommonUtils::logicalCollator()
{
    // A collator is not safe to share between threads and costs far more to make
    // than to use (views sort with thousands of comparisons), so each thread keeps
    // its own, renewed when the default locale changes. The check reads only the
    // default locale: building a locale by language costs as much as a comparison.
    struct CachedCollator
    {
        bool made = false;
        QLocale defaultLocale;
        QCollator collator;
    };
    thread_local CachedCollator cache;
    const QLocale current;
    if (!cache.made || cache.defaultLocale != current) {
        // Under the C locale the toolkit's collator ignores numeric mode and case and
        // compares code points, which would sort "item2" after "Item10"; English
        // rules keep the natural order there.
        const QLocale locale = current.language() == QLocale::C
                                   ? QLocale(QLocale::English, QLocale::UnitedStates)
                                   : current;
        cache.collator = QCollator(locale);
        cache.collator.setNumericMode(true);
        cache.collator.setCaseSensitivity(Qt::CaseInsensitive);
        cache.defaultLocale = current;
        cache.made = true;
    }
    return cache.collator;
}

int TCommonUtils::strLogicalCompare(const QString& a, const QString& b)
{
    return logicalCollator().compare(a, b);
}

bool TCommonUtils::isDigitString(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

QString TCommonUtils::normalizeInternetId(const QString& text)
{
    QString result = text.trimmed().toUpper();
    result.remove(QLatin1Char(' '));
    result.remove(QLatin1Char('-'));
    result.remove(QLatin1Char(';'));
    result.remove(QLatin1Char(':'));
    result.remove(QLatin1Char('"'));
    result.remove(QLatin1Char('\''));
    return result;
}

bool TCommonUtils::isStringInternetId(const QString& text)
{
    const QString id = normalizeInternetId(text);
    if (id.size() == 17)
        return id.at(0) == QLatin1Char('S');
    if (id.size() == 9 || id.size() == 12)
        return isDigitString(id);
    return false;
}

QString TCommonUtils::decorateInternetId(const QString& text)
{
    const QString id = normalizeInternetId(text);
    if ((id.size() != 9 && id.size() != 12) || !isDigitString(id))
        return text;
    QStringList groups;
    for (int i = 0; i < id.size(); i += 3)
        groups.append(id.mid(i, 3));
    return groups.join(QLatin1Char('-'));
}

QByteArray TCommonUtils::saveTextAsStringListUtf16(const QStringList& list)
{
    if (list.isEmpty())
        return QByteArray();
    QByteArray result("\xFF\xFE", 2);
    const QByteArray lineEnd("\x0D\x00\x0A\x00", 4);
    for (const QString& item : list) {
        result.append(stringToUtf16ByteArray(item));
        result.append(lineEnd);
    }
    return result;
}

QStringList TCommonUtils::parseStringListUtf16(const QByteArray& data)
{
    // Decoded by the byte-order mark; without one, in the locale's encoding.
    QTextCodec* codec = QTextCodec::codecForUtfText(data, QTextCodec::codecForLocale());
    // Without a converter state the UTF codecs drop the mark itself.
    const QString text = codec->toUnicode(data);

    QStringList result;
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            result.append(text.mid(start));
            break;
        }
        int lineEnd = end;
        if (lineEnd > start && text.at(lineEnd - 1) == QLatin1Char('\r'))
            --lineEnd;
        result.append(text.mid(start, lineEnd - start));
        start = end + 1;
    }
    return result;
}
