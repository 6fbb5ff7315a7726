#include "foundations/my_xml_base.h"

#include <QDebug>
#include <QDomDocument>
#include <QUuid>
#include <QXmlSimpleReader>
#include <QXmlStreamReader>

#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <typeinfo>

#include "foundations/global_const.h"
#include "foundations/hash_utils.h"
#include "foundations/log_categories.h"

namespace {

// Decimal text with optional sign and surrounding white space, checked against
// [minValue, maxValue]; false for anything else so that the caller keeps its default.
bool parseDecimal(const QString& text, qint64 minValue, qint64 maxValue, qint64& result)
{
    // The form every written number has, an optional "-" and up to 18 digits, read
    // directly; anything else (signs, blanks, longer numbers) goes the general way.
    const int size = text.size();
    const QChar* chars = text.constData();
    const int first = size > 0 && chars[0] == QLatin1Char('-') ? 1 : 0;
    if (size > first && size - first <= 18) {
        qint64 value = 0;
        int i = first;
        for (; i < size; ++i) {
            const ushort digit = ushort(chars[i].unicode() - '0');
            if (digit > 9)
                break;
            value = value * 10 + digit;
        }
        if (i == size) {
            if (first)
                value = -value;
            if (value < minValue || value > maxValue)
                return false;
            result = value;
            return true;
        }
    }
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < minValue || value > maxValue)
        return false;
    result = value;
    return true;
}

} // namespace

TMyXmlBase::TMyXmlBase() : recordLock(new QRecursiveMutex) {}

TMyXmlBase::~TMyXmlBase()
{
    delete recordLock;
}

void TMyXmlBase::resetDefault()
{
    QDomElement none;
    QMutexLocker locker(recordLock);
    unSerializeFromNode(none);
}

void TMyXmlBase::assign(TMyXmlBase& other)
{
    if (typeid(*this) != typeid(other))
        return;
    // The two locks are taken one after the other (inside serialize and
    // unSerialize), never together, so two records assigned crosswise on two
    // threads cannot deadlock.
    QByteArray text;
    if (!other.serialize(text))
        return;
    unSerialize(text);
}

bool TMyXmlBase::serialize(QByteArray& out)
{
    if (XmlRootName.isEmpty())
        qCDebug(lcFoundations) << "Warning! XmlRootName is empty.";

    QDomDocument document;
    const QString skeleton = QStringLiteral("<?xml version='1.0'?><") + XmlRootName +
                             QStringLiteral(" version='") + QString::number(RecordVersion) +
                             QStringLiteral("'></") + XmlRootName + QStringLiteral(">");
    if (!document.setContent(skeleton))
        return false;

    QDomElement root = document.documentElement();
    {
        QMutexLocker locker(recordLock);
        serializeToNode(root);
    }
    out = document.toString(1).toUtf8();
    return true;
}

bool TMyXmlBase::unSerialize(const QByteArray& data)
{
    QDomDocument document;
    QDomElement root;
    if (parseDocument(data, document))
        root = document.documentElement();
    if (root.isNull()) {
        // Text that is not XML reads like an element without content: every
        // field takes its reader's default.
        root = document.createElement(QStringLiteral("none"));
    }
    QMutexLocker locker(recordLock);
    unSerializeFromNode(root);
    return true;
}

QString TMyXmlBase::serializeToBase64()
{
    QByteArray text;
    if (!serialize(text))
        return QString();
    return THashUtils::DataToBase64(text);
}

bool TMyXmlBase::unSerializeFromBase64(QString& text)
{
    return unSerialize(THashUtils::Base64ToData(text));
}

void TMyXmlBase::serializeToParentNode(QDomElement& parent)
{
    QDomElement element = appendUniqueTag(parent, XmlRootName);
    if (element.isNull())
        return;
    QMutexLocker locker(recordLock);
    serializeToNode(element);
}

void TMyXmlBase::unSerializeFromParentNode(QDomElement& parent)
{
    if (parent.isNull())
        return;
    QDomElement element = parent.firstChildElement(XmlRootName);
    if (element.isNull())
        return;
    QMutexLocker locker(recordLock);
    unSerializeFromNode(element);
}

void TMyXmlBase::writeStringNodeValue(QDomElement& parent, QString name, QString value)
{
    QDomElement element = appendUniqueTag(parent, name);
    if (element.isNull())
        return;
    // The DOM writes characters XML cannot hold as they are, and the reader then
    // rejects the whole document; dropping them keeps every record readable.
    element.appendChild(element.ownerDocument().createTextNode(xmlSafeText(value)));
}

QString TMyXmlBase::readStringNodeValue(QDomElement& parent, QString name, QString defaultValue)
{
    if (parent.isNull())
        return defaultValue;
    const QDomElement element = parent.firstChildElement(name);
    if (element.isNull())
        return defaultValue;
    return element.text();
}

void TMyXmlBase::writeBoolNodeValue(QDomElement& parent, QString name, bool value)
{
    writeStringNodeValue(parent, name,
                         QLatin1String(value ? GlobalConst::sTrue : GlobalConst::sFalse));
}

bool TMyXmlBase::readBoolNodeValue(QDomElement& parent, QString name, bool defaultValue)
{
    const QString text = readStringNodeValue(parent, name, QString());
    if (text == QLatin1String(GlobalConst::sTrue))
        return true;
    if (text == QLatin1String(GlobalConst::sFalse))
        return false;
    return defaultValue;
}

void TMyXmlBase::writeInt32NodeValue(QDomElement& parent, QString name, int value)
{
    writeStringNodeValue(parent, name, QString::number(value));
}

int TMyXmlBase::readInt32NodeValue(QDomElement& parent, QString name, int defaultValue)
{
    qint64 value = 0;
    if (!parseDecimal(readStringNodeValue(parent, name, QString()),
                      std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(),
                      value))
        return defaultValue;
    return static_cast<int>(value);
}

void TMyXmlBase::writeUInt32NodeValue(QDomElement& parent, QString name, unsigned int value)
{
    writeStringNodeValue(parent, name, QString::number(value));
}

unsigned int TMyXmlBase::readUInt32NodeValue(QDomElement& parent, QString name,
                                             unsigned int defaultValue)
{
    qint64 value = 0;
    if (!parseDecimal(readStringNodeValue(parent, name, QString()), 0,
                      std::numeric_limits<quint32>::max(), value))
        return defaultValue;
    return static_cast<unsigned int>(value);
}

void TMyXmlBase::writeInt64NodeValue(QDomElement& parent, QString name, long long value)
{
    writeStringNodeValue(parent, name, QString::number(value));
}

long long TMyXmlBase::readInt64NodeValue(QDomElement& parent, QString name, long long defaultValue)
{
    qint64 value = 0;
    if (!parseDecimal(readStringNodeValue(parent, name, QString()),
                      std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                      value))
        return defaultValue;
    return value;
}

void TMyXmlBase::writeDataNodeValue(QDomElement& parent, QString name, QByteArray& value)
{
    writeStringNodeValue(parent, name, THashUtils::DataToBase64(value));
}

QByteArray TMyXmlBase::readDataNodeValue(QDomElement& parent, QString name)
{
    return THashUtils::Base64ToData(readStringNodeValue(parent, name, QString()));
}

QString TMyXmlBase::decodedText(const QByteArray& data)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QXmlInputSource source;
    source.setData(data);
    QT_WARNING_POP
    return source.data();
}

bool TMyXmlBase::readableText(const QByteArray& data, int maxDepth)
{
    return readableText(decodedText(data), maxDepth);
}

namespace {

// The tag count behind readableTags, over UTF-8 bytes or UTF-16 units alike.
template <class TChar>
bool tagsWithin(const TChar* p, const TChar* const end, int maxDepth)
{
    // The delimiters are ASCII, so UTF-8 bytes and UTF-16 units are read alike.
    auto startsWith = [&](const TChar* at, const char* text) {
        const std::size_t length = std::strlen(text);
        if (std::size_t(end - at) < length)
            return false;
        for (std::size_t i = 0; i < length; ++i) {
            if (at[i] != TChar(text[i]))
                return false;
        }
        return true;
    };
    // The end of the construct at p that ends with close (past it), or end.
    auto skipTo = [&](const TChar* at, const char* close) {
        const std::size_t length = std::strlen(close);
        for (; std::size_t(end - at) >= length; ++at) {
            if (startsWith(at, close))
                return at + length;
        }
        return end;
    };
    // Past the '>' that ends a tag at p, with quoted values skipped.
    auto skipTag = [&](const TChar* at) {
        for (; at < end; ++at) {
            if (*at == TChar('"') || *at == TChar('\'')) {
                const TChar quote = *at;
                while (++at < end && *at != quote) {
                }
                if (at == end)
                    break;
            } else if (*at == TChar('>')) {
                return at + 1;
            }
        }
        return end;
    };
    int depth = 0;
    while (p < end) {
        if constexpr (sizeof(TChar) == 1) {
            p = static_cast<const TChar*>(std::memchr(p, '<', std::size_t(end - p)));
            if (!p)
                break;
        } else {
            while (p < end && *p != TChar('<'))
                ++p;
            if (p == end)
                break;
        }
        if (startsWith(p, "<!--")) {
            p = skipTo(p + 4, "-->");
        } else if (startsWith(p, "<![CDATA[")) {
            p = skipTo(p + 9, "]]>");
        } else if (startsWith(p, "<?")) {
            p = skipTo(p + 2, "?>");
        } else if (startsWith(p, "<!")) {
            return false;
        } else if (startsWith(p, "</")) {
            p = skipTag(p + 2);
            if (depth > 0)
                --depth;
        } else {
            const TChar* const tagEnd = skipTag(p + 1);
            // A self-closing element is a level too, as the stream reader counts it.
            if (++depth > maxDepth)
                return false;
            if (tagEnd - p >= 3 && tagEnd[-1] == TChar('>') && tagEnd[-2] == TChar('/'))
                --depth;
            p = tagEnd;
        }
    }
    return true;
}

} // namespace

bool TMyXmlBase::readableText(const QString& text, int maxDepth)
{
    // The tag count first: it never counts fewer levels than the text has and refuses
    // any declaration, so text it takes the stream reader takes too, at a fraction of
    // the cost (a channel message of a few hundred kilobytes comes every ten seconds
    // of a session). What it refuses, the stream reader decides.
    const ushort* units = text.utf16();
    if (tagsWithin(units, units + text.size(), maxDepth))
        return true;
    // Read from a QString the stream reader takes the characters as they stand and
    // ignores the encoding a declaration names, as the DOM does once it has decoded.
    // It keeps its open elements in a list, not on the call stack, and reports a
    // document type declaration before it expands any of its entities.
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            if (++depth > maxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // The DOM's reader takes text the stream reader stops at (control characters,
    // an attribute given twice, a declaration it could not read); past that point
    // only a count of the tags themselves tells.
    return !reader.hasError() || readableTags(text.toUtf8(), maxDepth);
}

bool TMyXmlBase::readableTags(const QByteArray& data, int maxDepth)
{
    return tagsWithin(data.constData(), data.constData() + data.size(), maxDepth);
}

bool TMyXmlBase::parseDocument(const QByteArray& data, QDomDocument& document)
{
    // The DOM's own reading drops text that is only white space, so a field holding
    // " " read back as "". Only Qt's SAX reader can be told to keep it; it is
    // deprecated in Qt 5.15, not gone, and otherwise set up as the DOM sets it up.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QXmlInputSource source;
    source.setData(data);
    // The check reads the very characters the parser will read.
    if (!readableText(source.data(), MaxNestingDepth))
        return false;
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(
        QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"), true);
    const bool parsed = document.setContent(&source, &reader);
    QT_WARNING_POP
    return parsed;
}

QDomElement TMyXmlBase::appendUniqueTag(QDomElement& parent, QString name)
{
    if (parent.isNull())
        return QDomElement();
    QDomElement element = parent.firstChildElement(name);
    if (element.isNull()) {
        element = parent.ownerDocument().createElement(name);
        parent.appendChild(element);
        return element;
    }
    while (!element.firstChild().isNull())
        element.removeChild(element.firstChild());
    return element;
}

QString TMyXmlBase::xmlSafeText(const QString& text)
{
    // XML 1.0 Char: TAB | LF | CR | U+0020..U+D7FF | U+E000..U+FFFD | U+10000..U+10FFFF.
    // Almost every text is clean: then it is handed back as it is, without a copy.
    bool clean = true;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || c.isSurrogate() || u >= 0xFFFE) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString result;
    result.reserve(text.size());
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate()) {
            if (i + 1 < size && text.at(i + 1).isLowSurrogate()) {
                result.append(c);
                result.append(text.at(i + 1));
                ++i;
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D)
            continue;
        if (u == 0xFFFE || u == 0xFFFF)
            continue;
        result.append(c);
    }
    return result;
}

TMyXmlBaseWithId::TMyXmlBaseWithId() : id(newId()) {}

void TMyXmlBaseWithId::serializeToNode(QDomElement& element)
{
    if (element.isNull())
        return;
    element.setAttribute(QStringLiteral("id"), xmlSafeText(id));
}

void TMyXmlBaseWithId::unSerializeFromNode(QDomElement& element)
{
    id = element.isNull() ? QString() : element.attribute(QStringLiteral("id"), QString());
}

QString TMyXmlBaseWithId::newId()
{
    // QUuid::createUuid draws from Qt's system generator, which on CPUs with RDSEED
    // asks that instruction for every eight bytes: a fifth of the start-up with a
    // large book, one id per connection. OpenSSL's generator is a CSPRNG seeded from
    // the system as well; drawn a few kilobytes at a time, per thread, it costs a
    // small fraction of that, and the ids stay as unpredictable.
    struct TRandomPool
    {
        unsigned char bytes[4096];
        std::size_t used = sizeof bytes;
    };
    thread_local TRandomPool pool;
    unsigned char bytes[16];
    if (pool.used + sizeof bytes > sizeof pool.bytes) {
        if (RAND_bytes(pool.bytes, sizeof pool.bytes) != 1)
            return QUuid::createUuid().toString(QUuid::WithBraces);
        pool.used = 0;
    }
    std::memcpy(bytes, pool.bytes + pool.used, sizeof bytes);
    pool.used += sizeof bytes;
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // the RFC 4122 variant
    return QUuid::fromRfc4122(
               QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), sizeof bytes))
        .toString(QUuid::WithBraces);
}
