/*
 * Gathers a record's fields for reading and writes fields as XML text, without a DOM.
 * TRecordFields keeps one record's names and values in a byte arena, indexed by an open-addressing
 * table whose slots count as used only when their stamp matches, so clearing costs nothing per
 * slot; values become QStrings only when asked for. A TRecordFieldStream makes itself the thread's
 * active stream while it lives and restores the previous one after, so the static readField,
 * attribute, writeField and setAttribute go to it, and to the QDomElement when none is active.
 * readRecord runs a record's unSerializeFromNode under a reading stream; writing escapes through
 * appendXml into a TByteBuffer.
 */
#include "catalogue/record_field_stream.h"

#include <algorithm>
#include <cstring>

#include "foundations/my_xml_base.h"

namespace {

// Per thread, so a worker's reads never reach another thread's stream; nested streams form a stack
// through fPrevious.
thread_local TRecordFieldStream* fActiveStream = nullptr;

// The hash looks at every byte of the name: a book can come from an address-book
// server, and a hash over part of the name would let it choose names that all share
// one chain, so that reading one record costs the square of its field count.
unsigned int hashBytes(const char* bytes, std::size_t length)
{
    unsigned int hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    return hash;
}

// The same hash over UTF-16 code units; equal to hashBytes for ASCII names, the only
// names the records ask for.
unsigned int hashName(const QString& name)
{
    unsigned int hash = 2166136261u;
    for (const QChar ch : name)
        hash = (hash ^ ch.unicode()) * 16777619u;
    return hash;
}

bool sameName(const QString& name, const char* bytes, std::size_t length)
{
    // Lengths first, then each UTF-16 unit against one byte, so an ASCII name matches its own
    // bytes.
    if (std::size_t(name.size()) != length)
        return false;
    const QChar* chars = name.constData();
    for (std::size_t i = 0; i < length; ++i) {
        if (chars[i].unicode() != static_cast<unsigned char>(bytes[i]))
            return false;
    }
    return true;
}

// UTF-8 of already validated bytes into UTF-16.
QString decodeUtf8(const char* bytes, std::size_t length)
{
    // Sized at the byte length: UTF-8 never takes fewer bytes than the UTF-16 units it yields
    // (four bytes give two units), so writing cannot overrun; truncate keeps the units written,
    // e.g. C3 A9 gives one unit of two allocated.
    QString text(int(length), Qt::Uninitialized);
    QChar* out = text.data();
    int count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + length;
    while (p < end) {
        unsigned int c = *p++;
        // The lead byte chooses the sequence length; e.g. E2 82 AC gives (2 << 12) | (2 << 6) |
        // 0x2C = 0x20AC.
        if (c >= 0xf0) {
            c = ((c & 0x07) << 18) | ((p[0] & 0x3f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f);
            p += 3;
        } else if (c >= 0xe0) {
            c = ((c & 0x0f) << 12) | ((p[0] & 0x3f) << 6) | (p[1] & 0x3f);
            p += 2;
        } else if (c >= 0xc0) {
            c = ((c & 0x1f) << 6) | (p[0] & 0x3f);
            p += 1;
        }
        // Split into a pair: 0x1F600 - 0x10000 = 0xF600, high 0xD800 + 0x3D, low 0xDC00 + 0x200.
        if (c >= 0x10000) {
            out[count++] = QChar(ushort(0xd800 + ((c - 0x10000) >> 10)));
            out[count++] = QChar(ushort(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            out[count++] = QChar(ushort(c));
        }
    }
    text.truncate(count);
    return text;
}

// Reserves the worst case once, writes straight into it and commits only what was written. '<' and
// '&' are always escaped, '\r' as a reference so line-end handling keeps it; quote, newline and
// tab only in attributes, where they would otherwise change.
void appendXml(TByteBuffer& out, const QString& text, bool attribute)
{
    const int size = text.size();
    const ushort* chars = text.utf16();
    // Worst case per UTF-16 unit: "&quot;" (6 bytes); a surrogate pair gives 4.
    char* start = out.tail(std::size_t(size) * 6);
    char* at = start;
    // The last two units kept, for the "]]>" check; a dropped control character skips the update,
    // so "]]\x01>" still escapes the '>'.
    ushort previous = 0;
    ushort beforePrevious = 0;
    for (int i = 0; i < size; ++i) {
        const ushort code = chars[i];
        if (code < 0x80) {
            switch (code) {
            case '<':
                std::memcpy(at, "&lt;", 4);
                at += 4;
                break;
            case '&':
                std::memcpy(at, "&amp;", 5);
                at += 5;
                break;
            case '>':
                // Only "]]>" may not stand in text, so only then is '>' escaped: "a]]>b" becomes
                // "a]]&gt;b".
                if (previous == ']' && beforePrevious == ']') {
                    std::memcpy(at, "&gt;", 4);
                    at += 4;
                } else {
                    *at++ = '>';
                }
                break;
            case '\r':
                std::memcpy(at, "&#xd;", 5);
                at += 5;
                break;
            case '"':
                if (attribute) {
                    std::memcpy(at, "&quot;", 6);
                    at += 6;
                } else {
                    *at++ = '"';
                }
                break;
            case '\n':
                if (attribute) {
                    std::memcpy(at, "&#xa;", 5);
                    at += 5;
                } else {
                    *at++ = '\n';
                }
                break;
            case '\t':
                if (attribute) {
                    std::memcpy(at, "&#x9;", 5);
                    at += 5;
                } else {
                    *at++ = '\t';
                }
                break;
            default:
                // Control characters XML cannot carry are dropped.
                if (code < 0x20)
                    continue;
                *at++ = char(code);
            }
        } else if (code < 0x800) {
            *at++ = char(0xc0 | (code >> 6));
            *at++ = char(0x80 | (code & 0x3f));
        } else if (QChar::isHighSurrogate(code)) {
            if (i + 1 >= size || !QChar::isLowSurrogate(chars[i + 1]))
                continue; // unpaired: dropped
            const unsigned int full = QChar::surrogateToUcs4(code, chars[i + 1]);
            *at++ = char(0xf0 | (full >> 18));
            *at++ = char(0x80 | ((full >> 12) & 0x3f));
            *at++ = char(0x80 | ((full >> 6) & 0x3f));
            *at++ = char(0x80 | (full & 0x3f));
            // A pair takes two units, so the tracking is set here and the common update below is
            // skipped.
            beforePrevious = code;
            previous = chars[++i];
            continue;
        } else if (QChar::isLowSurrogate(code) || code >= 0xfffe) {
            continue; // unpaired low surrogate, U+FFFE, U+FFFF: dropped
        } else {
            *at++ = char(0xe0 | (code >> 12));
            *at++ = char(0x80 | ((code >> 6) & 0x3f));
            *at++ = char(0x80 | (code & 0x3f));
        }
        beforePrevious = previous;
        previous = code;
    }
    out.commit(std::size_t(at - start));
}

} // namespace

// --- TByteBuffer ----------------------------------------------------------------

void TByteBuffer::grow(std::size_t needed)
{
    // At least doubles, from 4096 up: capacity 0 and needed 10000 go 4096, 8192, 16384. Only the
    // fSize bytes in use are copied.
    std::size_t capacity = std::max<std::size_t>(fCapacity * 2, 4096);
    while (capacity < needed)
        capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (fSize > 0)
        std::memcpy(data.get(), fData.get(), fSize);
    fData = std::move(data);
    fCapacity = capacity;
}

// --- TRecordFields --------------------------------------------------------------

TRecordFields::TRecordFields() : fSlots(128, 0), fStamps(128, 0)
{
    // The table starts at 128 slots; sizes stay powers of two, as the masks need.
    fEntries.reserve(64);
}

void TRecordFields::clear()
{
    fArena.clear();
    fEntries.clear();
    fNext = 0;
    // A new stamp empties the table without touching it. On wrap to 0 every stamp is zeroed and
    // counting restarts at 1, so no old slot can look current.
    if (++fStamp == 0) {
        std::fill(fStamps.begin(), fStamps.end(), 0u);
        fStamp = 1;
    }
}

bool TRecordFields::addField(const char* name, std::size_t nameLength, const char* value,
                             std::size_t valueLength, bool ascii)
{
    return add(false, name, nameLength, value, valueLength, ascii, nullptr);
}

bool TRecordFields::addAttribute(const char* name, std::size_t nameLength, const char* value,
                                 std::size_t valueLength, bool ascii)
{
    return add(true, name, nameLength, value, valueLength, ascii, nullptr);
}

bool TRecordFields::addField(const QString& name, const QString& value)
{
    const QByteArray bytes = name.toUtf8();
    // The name is stored as UTF-8 and the value kept already decoded; the arena holds no value
    // bytes and ascii plays no part when read.
    return add(false, bytes.constData(), std::size_t(bytes.size()), nullptr, 0, true, &value);
}

bool TRecordFields::addAttribute(const QString& name, const QString& value)
{
    const QByteArray bytes = name.toUtf8();
    return add(true, bytes.constData(), std::size_t(bytes.size()), nullptr, 0, true, &value);
}

bool TRecordFields::add(bool attribute, const char* name, std::size_t nameLength, const char* value,
                        std::size_t valueLength, bool ascii, const QString* decoded)
{
    // Keeps at most half the slots used: with 128 slots the 64th entry fits, the 65th doubles to
    // 256. Rehashing reinserts every entry by its stored hash under stamp 1, the new stamps being
    // all zero.
    if ((fEntries.size() + 1) * 2 > fSlots.size()) {
        // Rare: a record with very many distinct elements. Rehash into a larger table.
        const std::size_t size = fSlots.size() * 2;
        fSlots.assign(size, 0);
        fStamps.assign(size, 0);
        fStamp = 1;
        for (std::size_t i = 0; i < fEntries.size(); ++i) {
            std::size_t slot = fEntries[i].hash & (size - 1);
            while (fStamps[slot] == fStamp)
                slot = (slot + 1) & (size - 1);
            fStamps[slot] = fStamp;
            fSlots[slot] = int(i) + 1;
        }
    }
    // The constant sets attributes apart from fields of the same name; the attribute flag is
    // compared as well.
    const unsigned int hash = hashBytes(name, nameLength) ^ (attribute ? 0x9e3779b9u : 0u);
    const std::size_t mask = fSlots.size() - 1;
    std::size_t slot = hash & mask;
    // Linear probing until a slot with an old stamp; a name already present for this kind returns
    // false, so the first value stays.
    for (; fStamps[slot] == fStamp; slot = (slot + 1) & mask) {
        const TEntry& entry = fEntries[std::size_t(fSlots[slot] - 1)];
        if (entry.hash == hash && entry.attribute == attribute && entry.nameLength == nameLength &&
            std::memcmp(fArena.data() + entry.nameOffset, name, nameLength) == 0)
            return false;
    }
    fEntries.emplace_back();
    TEntry& entry = fEntries.back();
    entry.nameOffset = fArena.size();
    entry.nameLength = nameLength;
    fArena.append(name, nameLength);
    entry.valueOffset = fArena.size();
    entry.valueLength = valueLength;
    if (valueLength > 0)
        fArena.append(value, valueLength);
    entry.hash = hash;
    entry.attribute = attribute;
    entry.ascii = ascii;
    entry.decoded = decoded != nullptr;
    if (decoded)
        entry.text = *decoded;
    fStamps[slot] = fStamp;
    // Slots hold the entry's index plus one; lookups subtract it.
    fSlots[slot] = int(fEntries.size());
    return true;
}

int TRecordFields::find(bool attribute, const QString& name)
{
    // Records read their fields in the order they write them, so the entry after
    // the last one found is nearly always the one asked for. Names are unique per
    // kind (add keeps the first), so a match there is the answer.
    if (fNext < fEntries.size()) {
        const TEntry& entry = fEntries[fNext];
        if (entry.attribute == attribute &&
            sameName(name, fArena.data() + entry.nameOffset, entry.nameLength))
            return int(fNext++);
    }
    // The hash path; hashName equals hashBytes for ASCII names. fNext moves past the match so the
    // next read in order takes the fast path.
    const unsigned int hash = hashName(name) ^ (attribute ? 0x9e3779b9u : 0u);
    const std::size_t mask = fSlots.size() - 1;
    for (std::size_t slot = hash & mask; fStamps[slot] == fStamp; slot = (slot + 1) & mask) {
        const int index = fSlots[slot] - 1;
        const TEntry& entry = fEntries[std::size_t(index)];
        if (entry.hash == hash && entry.attribute == attribute &&
            sameName(name, fArena.data() + entry.nameOffset, entry.nameLength)) {
            fNext = std::size_t(index) + 1;
            return index;
        }
    }
    return -1;
}

bool TRecordFields::field(const QString& name, QString& value)
{
    return this->value(find(false, name), value);
}

bool TRecordFields::attribute(const QString& name, QString& value)
{
    return this->value(find(true, name), value);
}

bool TRecordFields::value(int index, QString& text)
{
    // A name not found leaves text untouched and returns false.
    if (index < 0)
        return false;
    const TEntry& entry = fEntries[std::size_t(index)];
    if (entry.decoded)
        text = entry.text;
    else
        text = textOf(fArena.data() + entry.valueOffset, entry.valueLength, entry.ascii);
    return true;
}

QString TRecordFields::textOf(const char* bytes, std::size_t length, bool ascii)
{
    // Empty values give a null QString; non-ASCII bytes are decoded each time, not cached.
    if (length == 0)
        return QString();
    if (!ascii)
        return decodeUtf8(bytes, length);
    if (length > 7)
        return QString::fromLatin1(bytes, int(length));
    // Up to seven ASCII bytes pack into one key, the length in the top byte: "yes" is 3 << 56 |
    // 'y' | 'e' << 8 | 's' << 16, so equal short values share one QString.
    quint64 key = quint64(length) << 56;
    for (std::size_t i = 0; i < length; ++i)
        key |= quint64(static_cast<unsigned char>(bytes[i])) << (8 * i);
    auto it = fShortValues.constFind(key);
    if (it != fShortValues.constEnd())
        return it.value();
    QString text = QString::fromLatin1(bytes, int(length));
    // Bounded: a book of all different short values just stops sharing them.
    if (fShortValues.size() < 4096)
        fShortValues.insert(key, text);
    return text;
}

// --- TRecordFieldStream ---------------------------------------------------------

TRecordFieldStream::TRecordFieldStream(TRecordFields* fields)
    : fFields(fields), fPrevious(fActiveStream)
{
    fActiveStream = this;
}

// A writing stream: fields go to out, each indented by level spaces.
TRecordFieldStream::TRecordFieldStream(TByteBuffer* out, int level)
    : fOut(out), fLevel(level), fPrevious(fActiveStream)
{
    fActiveStream = this;
}

TRecordFieldStream::~TRecordFieldStream()
{
    fActiveStream = fPrevious;
}

bool TRecordFieldStream::readField(const QString& name, const QString& defaultValue, QString& text)
{
    // False when no reading stream is active, so the caller reads its DOM instead; a missing field
    // gives defaultValue and still true.
    if (!fActiveStream || !fActiveStream->fFields)
        return false;
    if (!fActiveStream->fFields->field(name, text))
        text = defaultValue;
    return true;
}

bool TRecordFieldStream::writeField(const QString& name, const QString& value)
{
    // Writes level spaces, then the escaped name and value: level 2, "x", "a<b" gives "
    // <x>a&lt;b</x>\n".
    if (!fActiveStream || !fActiveStream->fOut)
        return false;
    TByteBuffer& out = *fActiveStream->fOut;
    char* indent = out.tail(std::size_t(fActiveStream->fLevel));
    std::memset(indent, ' ', std::size_t(fActiveStream->fLevel));
    out.commit(std::size_t(fActiveStream->fLevel));
    out.append('<');
    appendXml(out, name, false);
    out.append('>');
    appendXml(out, value, false);
    out.appendLiteral("</");
    appendXml(out, name, false);
    out.appendLiteral(">\n");
    return true;
}

void TRecordFieldStream::readRecord(TMyXmlBase& record, TRecordFields& fields)
{
    // Active only for this call; a nested record read on this thread stacks its own stream and
    // restores this one.
    TRecordFieldStream stream(&fields);
    // An empty element: every read inside goes through the active stream's fields.
    QDomElement none;
    record.unSerializeFromNode(none);
}

QString TRecordFieldStream::attribute(QDomElement& element, const QString& name)
{
    if (fActiveStream && fActiveStream->fFields) {
        QString value;
        // A missing attribute returns an empty QString.
        fActiveStream->fFields->attribute(name, value);
        return value;
    }
    return element.attribute(name);
}

void TRecordFieldStream::setAttribute(QDomElement& element, const QString& name,
                                      const QString& value)
{
    if (!fActiveStream || !fActiveStream->fOut) {
        element.setAttribute(name, value);
        return;
    }
    // Gathered for the writer; setting a name again replaces its value in place, otherwise names
    // keep the order set.
    auto& attributes = fActiveStream->fAttributes;
    for (auto& attribute : attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    }
    attributes.emplace_back(name, value);
}

std::vector<std::pair<QString, QString>> TRecordFieldStream::sortedAttributes() const
{
    // The order of the texts name="value" as whole strings: decided by the names
    // and, where one name starts another, by the "=" that follows the shorter one.
    auto sorted = fAttributes;
    // "a" and "a-b" compare as "a=" and "a-b=": '-' sorts before '=', so "a-b" comes first, where
    // plain names would put "a" first.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first + QLatin1Char('=') < b.first + QLatin1Char('=');
    });
    return sorted;
}

void TRecordFieldStream::appendXmlText(TByteBuffer& out, const QString& text)
{
    appendXml(out, text, false);
}

void TRecordFieldStream::appendXmlAttribute(TByteBuffer& out, const QString& text)
{
    appendXml(out, text, true);
}
