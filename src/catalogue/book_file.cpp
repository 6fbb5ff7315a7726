#include "catalogue/book_file.h"

#include <QFileDevice>
#include <QIODevice>
#include <QMutexLocker>
#include <QXmlStreamReader>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/record_field_stream.h"
#include "foundations/atomic_file.h"

namespace {

// ============================================================================
// Strict scanner
// ============================================================================

// Elements nested deeper than this are left to the general reader.
constexpr int MaxDepth = 256;
// Bytes handed to the file at a time while writing.
constexpr std::size_t WriteChunk = 1 << 20;

inline bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The ASCII subset of XML names, without ":" (names with a prefix, and names with
// other characters, are left to the general reader).
inline bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Characters of text that need no look at all: printable ASCII but "<", "&" and
// "]", and TAB, LF and space.
struct TPlainTable
{
    bool plain[256];
    constexpr TPlainTable() : plain()
    {
        for (int c = 0x20; c < 0x7f; ++c)
            plain[c] = c != '<' && c != '&' && c != ']';
        plain[int('\t')] = true;
        plain[int('\n')] = true;
    }
};
constexpr TPlainTable PlainText;

enum class TStep { Done, NeedMore, Bad };

inline bool isXmlChar(unsigned int c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// One UTF-8 sequence of a non-ASCII character at p: its length, 0 when the
// buffer ends inside it, -1 when it is not valid UTF-8 of a character XML allows
// (overlong forms, surrogates, beyond U+10FFFF, U+FFFE and U+FFFF are refused).
int utf8Sequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned int c = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0)
            low = 0xa0;
        else if (c == 0xed)
            high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0)
            low = 0x90;
        else if (c == 0xf4)
            high = 0x8f;
    } else {
        return -1;
    }
    if (end - p < length)
        return 0;
    if (p[1] < low || p[1] > high)
        return -1;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf)
            return -1;
    }
    if (length == 3 && c == 0xef && p[1] == 0xbf && (p[2] == 0xbe || p[2] == 0xbf))
        return -1; // U+FFFE, U+FFFF
    return length;
}

// The reference at p ("&"...";"): the five predefined entities and decimal or
// hexadecimal character references of characters XML allows. Sets length and the
// character.
TStep parseReference(const unsigned char* p, const unsigned char* end, bool final,
                     std::size_t& length, unsigned int& character)
{
    // "&#x10FFFF;" and "&#1114111;" are the longest useful forms; more leading
    // zeros are left to the general reader.
    constexpr std::size_t Longest = 12;
    std::size_t k = 1;
    for (;; ++k) {
        if (p + k >= end)
            return final ? TStep::Bad : TStep::NeedMore;
        if (p[k] == ';')
            break;
        if (k >= Longest)
            return TStep::Bad;
    }
    const char* body = reinterpret_cast<const char*>(p + 1);
    const std::size_t size = k - 1;
    auto is = [&](const char* name) {
        return std::strlen(name) == size && std::memcmp(body, name, size) == 0;
    };
    if (is("lt")) {
        character = '<';
    } else if (is("gt")) {
        character = '>';
    } else if (is("amp")) {
        character = '&';
    } else if (is("apos")) {
        character = '\'';
    } else if (is("quot")) {
        character = '"';
    } else if (size >= 2 && body[0] == '#') {
        unsigned int value = 0;
        const bool hex = body[1] == 'x';
        std::size_t i = hex ? 2 : 1;
        if (i >= size)
            return TStep::Bad;
        for (; i < size; ++i) {
            const char d = body[i];
            unsigned int digit;
            if (d >= '0' && d <= '9')
                digit = unsigned(d - '0');
            else if (hex && d >= 'a' && d <= 'f')
                digit = unsigned(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F')
                digit = unsigned(d - 'A' + 10);
            else
                return TStep::Bad;
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x10ffff)
                return TStep::Bad;
        }
        if (!isXmlChar(value))
            return TStep::Bad;
        character = value;
    } else {
        return TStep::Bad;
    }
    length = k + 1;
    return TStep::Done;
}

void appendUtf8(TByteBuffer& out, unsigned int c)
{
    char* at = out.tail(4);
    std::size_t n;
    if (c < 0x80) {
        at[0] = char(c);
        n = 1;
    } else if (c < 0x800) {
        at[0] = char(0xc0 | (c >> 6));
        at[1] = char(0x80 | (c & 0x3f));
        n = 2;
    } else if (c < 0x10000) {
        at[0] = char(0xe0 | (c >> 12));
        at[1] = char(0x80 | ((c >> 6) & 0x3f));
        at[2] = char(0x80 | (c & 0x3f));
        n = 3;
    } else {
        at[0] = char(0xf0 | (c >> 18));
        at[1] = char(0x80 | ((c >> 12) & 0x3f));
        at[2] = char(0x80 | ((c >> 6) & 0x3f));
        at[3] = char(0x80 | (c & 0x3f));
        n = 4;
    }
    out.commit(n);
}

// Text or an attribute value that the scanner has checked, with its references
// resolved, appended to out. Sets ascii false when a reference gave a character
// beyond ASCII.
void appendResolved(TByteBuffer& out, const char* text, std::size_t size, bool& ascii)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    while (p < end) {
        const auto* amp =
            static_cast<const unsigned char*>(std::memchr(p, '&', std::size_t(end - p)));
        const auto* stop = amp ? amp : end;
        out.append(reinterpret_cast<const char*>(p), std::size_t(stop - p));
        if (!amp)
            break;
        std::size_t length = 0;
        unsigned int character = 0;
        parseReference(amp, end, true, length, character); // checked by the scanner
        if (character >= 0x80)
            ascii = false;
        appendUtf8(out, character);
        p = amp + length;
    }
}

// The bytes of a book file from a device, read in pieces into one buffer that is
// reused: the current token is kept at the front when more is read, and the
// buffer grows only when a single token does not fit.
class TSource
{
public:
    explicit TSource(QIODevice& device) : fDevice(device)
    {
        const qint64 size = device.size();
        fCapacity = std::size_t(qBound<qint64>(4096, size + 1, 256 * 1024));
        fData.reset(new char[fCapacity]);
    }

    const char* data() const { return fData.get(); }
    std::size_t end() const { return fEnd; }
    bool final() const { return fFinal; }
    bool failed() const { return fFailed; }

    // Reads more, keeping the bytes from keepFrom on (they move to the front).
    // False when nothing more can come.
    bool more(std::size_t& keepFrom)
    {
        if (fFinal)
            return false;
        if (keepFrom > 0) {
            std::memmove(fData.get(), fData.get() + keepFrom, fEnd - keepFrom);
            fEnd -= keepFrom;
            keepFrom = 0;
        }
        if (fCapacity - fEnd < fCapacity / 2) {
            // A token longer than half the buffer: double it, so that a long token
            // is scanned again only a logarithmic number of times.
            std::unique_ptr<char[]> larger(new char[fCapacity * 2]);
            std::memcpy(larger.get(), fData.get(), fEnd);
            fData = std::move(larger);
            fCapacity *= 2;
        }
        const qint64 count = fDevice.read(fData.get() + fEnd, qint64(fCapacity - fEnd));
        if (count < 0) {
            fFailed = true;
            fFinal = true;
            return false;
        }
        if (count == 0) {
            fFinal = true;
            return true; // the caller looks again, now knowing the end is reached
        }
        fEnd += std::size_t(count);
        return true;
    }

private:
    QIODevice& fDevice;
    std::unique_ptr<char[]> fData;
    std::size_t fCapacity = 0;
    std::size_t fEnd = 0;
    bool fFinal = false;
    bool fFailed = false;
};

struct TAttributeToken
{
    std::size_t name;
    std::size_t nameLength;
    std::size_t value;
    std::size_t valueLength;
    bool references;
    bool ascii;
};

// A pull scanner for the plain XML of book files. Each token's data lie in the
// source buffer and stay valid until the next call of next().
class TStrictScanner
{
public:
    enum TToken { StartTag, EndTag, Text, End, Refused };

    explicit TStrictScanner(QIODevice& device) : fSource(device) {}

    TToken next()
    {
        for (;;) {
            TToken token = Refused;
            const TStep step = fStarted ? scanToken(token) : scanProlog();
            if (step == TStep::Bad)
                return Refused;
            if (step == TStep::NeedMore) {
                if (!fSource.more(fPos) || fSource.failed())
                    return Refused;
                continue;
            }
            if (!fStarted) {
                fStarted = true;
                continue;
            }
            // Text outside the root element must be white space; it is no token.
            if (token == Text && fDepth == 0) {
                for (std::size_t i = 0; i < textLength; ++i) {
                    if (!isSpace(static_cast<unsigned char>(text[i])) || text[i] == '\r')
                        return Refused;
                }
                if (textReferences)
                    return Refused;
                continue;
            }
            return token;
        }
    }

    const char* bytes(std::size_t offset) const { return fSource.data() + offset; }

    // StartTag and EndTag.
    const char* name = nullptr;
    std::size_t nameLength = 0;
    // StartTag.
    bool selfClosing = false;
    std::vector<TAttributeToken> attributes;
    // Text.
    const char* text = nullptr;
    std::size_t textLength = 0;
    bool textReferences = false;
    bool textAscii = true;

private:
    using uchar = unsigned char;

    const uchar* begin() const { return reinterpret_cast<const uchar*>(fSource.data()); }
    const uchar* limit() const { return begin() + fSource.end(); }
    TStep more() const { return fSource.final() ? TStep::Bad : TStep::NeedMore; }

    // An optional UTF-8 byte-order mark and an optional declaration of XML 1.0 in
    // UTF-8 (version, encoding and standalone, in this order, as XML has them).
    // After an attribute's name: blanks, "=", blanks and the opening quote, which is
    // handed back so that the value can be read up to its partner.
    TStep scanValueOpening(const uchar*& p, const uchar* end, uchar& quote) const
    {
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return more();
        if (*p++ != '=')
            return TStep::Bad;
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return more();
        quote = *p++;
        if (quote != '\'' && quote != '"')
            return TStep::Bad;
        return TStep::Done;
    }

    TStep scanProlog()
    {
        const uchar* p = begin() + fPos;
        const uchar* end = limit();
        if (end - p < 3 && !fSource.final())
            return TStep::NeedMore;
        if (end - p >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
            p += 3;
        static const char Open[] = "<?xml";
        if (std::size_t(end - p) < sizeof(Open) && !fSource.final())
            return TStep::NeedMore;
        if (std::size_t(end - p) < sizeof(Open) || std::memcmp(p, Open, sizeof(Open) - 1) != 0 ||
            !isSpace(p[sizeof(Open) - 1])) {
            fPos = std::size_t(p - begin());
            return TStep::Done; // no declaration
        }
        p += sizeof(Open) - 1;
        int seen = 0; // 1 version, 2 encoding, 3 standalone
        for (;;) {
            bool space = false;
            while (p < end && isSpace(*p)) {
                ++p;
                space = true;
            }
            if (end - p < 2)
                return more();
            if (p[0] == '?' && p[1] == '>') {
                if (seen < 1)
                    return TStep::Bad;
                fPos = std::size_t(p + 2 - begin());
                return TStep::Done;
            }
            if (!space)
                return TStep::Bad;
            const uchar* nameStart = p;
            while (p < end && isNameChar(*p))
                ++p;
            const std::string key(reinterpret_cast<const char*>(nameStart),
                                  std::size_t(p - nameStart));
            uchar quote = 0;
            const TStep opened = scanValueOpening(p, end, quote);
            if (opened != TStep::Done)
                return opened;
            const uchar* valueStart = p;
            while (p < end && *p != quote && *p != '<' && *p != '>')
                ++p;
            if (p >= end)
                return more();
            if (*p != quote)
                return TStep::Bad;
            const std::string value(reinterpret_cast<const char*>(valueStart),
                                    std::size_t(p - valueStart));
            ++p;
            if (key == "version" && seen < 1) {
                if (value != "1.0")
                    return TStep::Bad;
                seen = 1;
            } else if (key == "encoding" && seen == 1) {
                if (value != "UTF-8" && value != "utf-8" && value != "Utf-8")
                    return TStep::Bad;
                seen = 2;
            } else if (key == "standalone" && seen >= 1 && seen < 3) {
                if (value != "yes" && value != "no")
                    return TStep::Bad;
                seen = 3;
            } else {
                return TStep::Bad;
            }
        }
    }

    TStep scanToken(TToken& token)
    {
        const uchar* p = begin() + fPos;
        const uchar* end = limit();
        if (p >= end) {
            if (!fSource.final())
                return TStep::NeedMore;
            if (fDepth == 0 && fRootSeen) {
                token = End;
                return TStep::Done;
            }
            return TStep::Bad; // no root, or an element left open
        }
        if (*p != '<')
            return scanText(p, end, token);
        if (end - p < 2)
            return more();
        if (p[1] == '/')
            return scanEndTag(p, end, token);
        if (p[1] == '?' || p[1] == '!')
            return TStep::Bad; // processing instruction, comment, CDATA, DTD
        return scanStartTag(p, end, token);
    }

    TStep scanName(const uchar*& p, const uchar* end)
    {
        if (p >= end)
            return more();
        if (!isNameStart(*p))
            return TStep::Bad;
        ++p;
        while (p < end && isNameChar(*p))
            ++p;
        if (p >= end)
            return more();
        // A name goes on with a character the plain subset leaves out (":" or
        // beyond ASCII).
        if (*p == ':' || *p >= 0x80)
            return TStep::Bad;
        return TStep::Done;
    }

    TStep scanStartTag(const uchar* p, const uchar* end, TToken& token)
    {
        if (fDepth == 0 && fRootSeen)
            return TStep::Bad; // a second root element
        const uchar* nameStart = ++p;
        TStep step = scanName(p, end);
        if (step != TStep::Done)
            return step;
        const std::size_t nameOffset = std::size_t(nameStart - begin());
        const std::size_t nameSize = std::size_t(p - nameStart);
        attributes.clear();
        for (;;) {
            bool space = false;
            while (p < end && isSpace(*p)) {
                ++p;
                space = true;
            }
            if (p >= end)
                return more();
            if (*p == '>') {
                ++p;
                selfClosing = false;
                break;
            }
            if (*p == '/') {
                if (end - p < 2)
                    return more();
                if (p[1] != '>')
                    return TStep::Bad;
                p += 2;
                selfClosing = true;
                break;
            }
            if (!space)
                return TStep::Bad;
            TAttributeToken attribute{};
            const uchar* attributeName = p;
            step = scanName(p, end);
            if (step != TStep::Done)
                return step;
            attribute.name = std::size_t(attributeName - begin());
            attribute.nameLength = std::size_t(p - attributeName);
            // "xml..." names are reserved (xmlns and the like): the general reader.
            if (attribute.nameLength >= 3 && (attributeName[0] | 0x20) == 'x' &&
                (attributeName[1] | 0x20) == 'm' && (attributeName[2] | 0x20) == 'l')
                return TStep::Bad;
            uchar quote = 0;
            step = scanValueOpening(p, end, quote);
            if (step != TStep::Done)
                return step;
            const uchar* value = p;
            attribute.ascii = true;
            for (;;) {
                if (p >= end)
                    return more();
                const uchar c = *p;
                if (c == quote)
                    break;
                if (c < 0x80) {
                    // Literal TAB, LF and CR would be normalised to spaces by a
                    // general reader; the program writes them as references.
                    if (c < 0x20 || c == '<')
                        return TStep::Bad;
                    if (c == '&') {
                        std::size_t length = 0;
                        unsigned int character = 0;
                        step = parseReference(p, end, fSource.final(), length, character);
                        if (step != TStep::Done)
                            return step;
                        attribute.references = true;
                        p += length;
                        continue;
                    }
                    if (c == ']') {
                        if (end - p < 3)
                            return more();
                        if (p[1] == ']' && p[2] == '>')
                            return TStep::Bad;
                    }
                    ++p;
                    continue;
                }
                const int length = utf8Sequence(p, end);
                if (length == 0)
                    return more();
                if (length < 0)
                    return TStep::Bad;
                attribute.ascii = false;
                p += length;
            }
            attribute.value = std::size_t(value - begin());
            attribute.valueLength = std::size_t(p - value);
            ++p; // the closing quote
            for (const TAttributeToken& other : attributes) {
                if (other.nameLength == attribute.nameLength &&
                    std::memcmp(begin() + other.name, attributeName, attribute.nameLength) == 0)
                    return TStep::Bad; // the same attribute twice
            }
            attributes.push_back(attribute);
        }
        if (!selfClosing) {
            if (fDepth >= MaxDepth)
                return TStep::Bad;
            // The names of the open elements, one after the other in one reused
            // string: no allocation per element.
            fOpenStarts.push_back(fOpenNames.size());
            fOpenNames.append(reinterpret_cast<const char*>(begin() + nameOffset), nameSize);
            ++fDepth;
        }
        fRootSeen = true;
        name = reinterpret_cast<const char*>(begin() + nameOffset);
        nameLength = nameSize;
        fPos = std::size_t(p - begin());
        token = StartTag;
        return TStep::Done;
    }

    TStep scanEndTag(const uchar* p, const uchar* end, TToken& token)
    {
        p += 2;
        const uchar* nameStart = p;
        TStep step = scanName(p, end);
        if (step != TStep::Done)
            return step;
        const std::size_t nameSize = std::size_t(p - nameStart);
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return more();
        if (*p != '>' || fDepth == 0)
            return TStep::Bad;
        const std::size_t openStart = fOpenStarts.back();
        if (fOpenNames.size() - openStart != nameSize ||
            std::memcmp(fOpenNames.data() + openStart, nameStart, nameSize) != 0)
            return TStep::Bad;
        fOpenNames.resize(openStart);
        fOpenStarts.pop_back();
        --fDepth;
        name = reinterpret_cast<const char*>(nameStart);
        nameLength = nameSize;
        fPos = std::size_t(p + 1 - begin());
        token = EndTag;
        return TStep::Done;
    }

    TStep scanText(const uchar* p, const uchar* end, TToken& token)
    {
        const uchar* start = p;
        bool references = false;
        bool ascii = true;
        while (p < end) {
            const uchar c = *p;
            if (PlainText.plain[c]) {
                ++p;
                continue;
            }
            if (c == '<')
                break;
            if (c == '&') {
                std::size_t length = 0;
                unsigned int character = 0;
                const TStep step = parseReference(p, end, fSource.final(), length, character);
                if (step != TStep::Done)
                    return step;
                references = true;
                p += length;
                continue;
            }
            if (c == ']') {
                if (end - p < 3 && !fSource.final())
                    return TStep::NeedMore;
                if (end - p >= 3 && p[1] == ']' && p[2] == '>')
                    return TStep::Bad; // "]]>" is not allowed in text
                ++p;
                continue;
            }
            if (c < 0x80)
                return TStep::Bad; // control characters, and CR (line ends are LF here)
            const int length = utf8Sequence(p, end);
            if (length == 0)
                return more();
            if (length < 0)
                return TStep::Bad;
            ascii = false;
            p += length;
        }
        if (p >= end && !fSource.final())
            return TStep::NeedMore; // the text may go on
        text = reinterpret_cast<const char*>(start);
        textLength = std::size_t(p - start);
        textReferences = references;
        textAscii = ascii;
        fPos = std::size_t(p - begin());
        token = Text;
        return TStep::Done;
    }

    TSource fSource;
    std::size_t fPos = 0;
    bool fStarted = false;
    bool fRootSeen = false;
    int fDepth = 0;
    std::string fOpenNames;
    std::vector<std::size_t> fOpenStarts;
};

bool sameName(const TStrictScanner& scanner, const QString& name)
{
    if (std::size_t(name.size()) != scanner.nameLength)
        return false;
    for (std::size_t i = 0; i < scanner.nameLength; ++i) {
        if (name.at(int(i)).unicode() != static_cast<unsigned char>(scanner.name[i]))
            return false;
    }
    return true;
}

// Skips the element whose start tag was the last token.
bool skipElement(TStrictScanner& scanner)
{
    if (scanner.selfClosing)
        return true;
    int depth = 1;
    while (depth > 0) {
        switch (scanner.next()) {
        case TStrictScanner::StartTag:
            if (!scanner.selfClosing)
                ++depth;
            break;
        case TStrictScanner::EndTag:
            --depth;
            break;
        case TStrictScanner::Text:
            break;
        default:
            return false;
        }
    }
    return true;
}

struct TStrictContext
{
    TRecordFields fields;
    TByteBuffer resolved;
    std::string fieldName;
};

// Reads one record (the scanner stands on its start tag) into a new object of T
// through the record's own reader; null when the scanner refused.
template <class T>
T* readStrictRecord(TStrictScanner& scanner, TStrictContext& context)
{
    TRecordFields& fields = context.fields;
    fields.clear();
    for (const TAttributeToken& attribute : scanner.attributes) {
        bool ascii = attribute.ascii;
        const char* value = scanner.bytes(attribute.value);
        std::size_t size = attribute.valueLength;
        if (attribute.references) {
            context.resolved.clear();
            appendResolved(context.resolved, value, size, ascii);
            value = context.resolved.data();
            size = context.resolved.size();
        }
        fields.addAttribute(scanner.bytes(attribute.name), attribute.nameLength, value, size,
                            ascii);
    }
    if (!scanner.selfClosing) {
        for (;;) {
            const TStrictScanner::TToken token = scanner.next();
            if (token == TStrictScanner::EndTag)
                break;
            if (token == TStrictScanner::Text)
                continue; // text between the fields is not read
            if (token != TStrictScanner::StartTag)
                return nullptr;
            // A field element: empty, or text only. Elements inside a field are left to
            // the general reader.
            if (scanner.selfClosing) {
                fields.addField(scanner.name, scanner.nameLength, nullptr, 0, true);
                continue;
            }
            // The name stays in the buffer until the next token; keep a copy.
            std::string& name = context.fieldName;
            name.assign(scanner.name, scanner.nameLength);
            TStrictScanner::TToken inner = scanner.next();
            if (inner == TStrictScanner::EndTag) {
                fields.addField(name.data(), name.size(), nullptr, 0, true);
                continue;
            }
            if (inner != TStrictScanner::Text)
                return nullptr;
            const char* value = scanner.text;
            std::size_t size = scanner.textLength;
            bool ascii = scanner.textAscii;
            if (scanner.textReferences) {
                context.resolved.clear();
                appendResolved(context.resolved, value, size, ascii);
                value = context.resolved.data();
                size = context.resolved.size();
            }
            fields.addField(name.data(), name.size(), value, size, ascii);
            if (scanner.next() != TStrictScanner::EndTag)
                return nullptr;
        }
    }
    auto* record = new T();
    TRecordFieldStream stream(&fields);
    QDomElement none;
    record->unSerializeFromNode(none);
    return record;
}

template <class T>
bool readStrictContainer(TStrictScanner& scanner, const QString& itemName, QList<T*>& list,
                         TStrictContext& context)
{
    if (scanner.selfClosing)
        return true;
    for (;;) {
        switch (scanner.next()) {
        case TStrictScanner::StartTag:
            if (sameName(scanner, itemName)) {
                T* record = readStrictRecord<T>(scanner, context);
                if (!record)
                    return false;
                list.append(record);
            } else if (!skipElement(scanner)) {
                return false;
            }
            break;
        case TStrictScanner::EndTag:
            return true;
        case TStrictScanner::Text:
            break;
        default:
            return false;
        }
    }
}

// ============================================================================
// General reader (Qt's QXmlStreamReader)
// ============================================================================

// The text of one field element as the record reader gives it: every text below the
// element, white space included.
QString readFieldText(QXmlStreamReader& xml)
{
    QString text;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            text += xml.text();
            break;
        default:
            break;
        }
    }
    return text;
}

template <class T>
T* readGeneralRecord(QXmlStreamReader& xml, TRecordFields& fields)
{
    fields.clear();
    for (const QXmlStreamAttribute& attribute : xml.attributes())
        fields.addAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        fields.addField(name, readFieldText(xml));
    }
    auto* record = new T();
    TRecordFieldStream stream(&fields);
    QDomElement none;
    record->unSerializeFromNode(none);
    return record;
}

template <class T>
void readGeneralContainer(QXmlStreamReader& xml, const QString& itemName, QList<T*>& list)
{
    TRecordFields fields;
    while (xml.readNextStartElement()) {
        if (xml.name() == itemName)
            list.append(readGeneralRecord<T>(xml, fields));
        else
            xml.skipCurrentElement();
    }
}

// ============================================================================
// Writing
// ============================================================================

template <class T>
void writeRecord(TByteBuffer& out, TByteBuffer& fieldText, T& record)
{
    QMutexLocker locker(record.recordLock);
    fieldText.clear();
    std::vector<std::pair<QString, QString>> attributes;
    {
        TRecordFieldStream stream(&fieldText, 3);
        QDomElement none;
        record.serializeToNode(none);
        attributes = stream.sortedAttributes();
    }
    out.appendLiteral("  <");
    TRecordFieldStream::appendXmlText(out, record.XmlRootName);
    for (const auto& attribute : attributes) {
        out.append(' ');
        TRecordFieldStream::appendXmlText(out, attribute.first);
        out.appendLiteral("=\"");
        TRecordFieldStream::appendXmlAttribute(out, attribute.second);
        out.append('"');
    }
    if (fieldText.isEmpty()) {
        out.appendLiteral("/>\n");
        return;
    }
    out.appendLiteral(">\n");
    out.append(fieldText.data(), fieldText.size());
    out.appendLiteral("  </");
    TRecordFieldStream::appendXmlText(out, record.XmlRootName);
    out.appendLiteral(">\n");
}

// The book text in pieces of about WriteChunk bytes; false when flush refused one.
template <class TFlush>
bool produceText(const QList<TGroup*>& groups, const QList<TConnection*>& connections, TFlush flush)
{
    TByteBuffer out;
    // A piece is flushed once it passes WriteChunk: room for that and one more
    // record saves growing the buffer step by step.
    out.reserve(WriteChunk + 64 * 1024);
    TByteBuffer fieldText;
    out.appendLiteral("<?xml version='1.0'?>\n<");
    TRecordFieldStream::appendXmlText(out, TConnectionManager::XmlTagNameAddressBook);
    out.appendLiteral(" version=\"");
    const QByteArray version = QByteArray::number(TMyXmlBase::RecordVersion);
    out.append(version.constData(), std::size_t(version.size()));
    out.appendLiteral("\">\n");

    auto container = [&](const QString& name, const auto& records) {
        out.appendLiteral(" <");
        TRecordFieldStream::appendXmlText(out, name);
        if (records.isEmpty()) {
            out.appendLiteral("/>\n");
            return true;
        }
        out.appendLiteral(">\n");
        for (auto* record : records) {
            writeRecord(out, fieldText, *record);
            if (out.size() >= WriteChunk) {
                if (!flush(out))
                    return false;
                out.clear();
            }
        }
        out.appendLiteral(" </");
        TRecordFieldStream::appendXmlText(out, name);
        out.appendLiteral(">\n");
        return true;
    };
    if (!container(TConnectionManager::XmlTagNameGroups, groups) ||
        !container(TConnectionManager::XmlTagNameConnections, connections))
        return false;
    out.appendLiteral("</");
    TRecordFieldStream::appendXmlText(out, TConnectionManager::XmlTagNameAddressBook);
    out.appendLiteral(">\n");
    return flush(out);
}

} // namespace

TBookFile::TScan TBookFile::readStrict(QIODevice& device, QList<TConnection*>& connections,
                                       QList<TGroup*>& groups)
{
    TStrictScanner scanner(device);
    TStrictContext context;
    const QString groupItem = TGroup().XmlRootName;
    const QString connectionItem = TConnection().XmlRootName;
    QList<TConnection*> readConnections;
    QList<TGroup*> readGroups;
    auto refuse = [&]() {
        TMyXmlBase::clearList(readConnections);
        TMyXmlBase::clearList(readGroups);
        return TScan::Refused;
    };

    if (scanner.next() != TStrictScanner::StartTag)
        return refuse();
    if (!scanner.selfClosing) {
        bool groupsRead = false;
        bool connectionsRead = false;
        for (bool inRoot = true; inRoot;) {
            switch (scanner.next()) {
            case TStrictScanner::StartTag:
                if (!groupsRead && sameName(scanner, TConnectionManager::XmlTagNameGroups)) {
                    groupsRead = true;
                    if (!readStrictContainer(scanner, groupItem, readGroups, context))
                        return refuse();
                } else if (!connectionsRead &&
                           sameName(scanner, TConnectionManager::XmlTagNameConnections)) {
                    connectionsRead = true;
                    if (!readStrictContainer(scanner, connectionItem, readConnections, context))
                        return refuse();
                } else if (!skipElement(scanner)) {
                    return refuse();
                }
                break;
            case TStrictScanner::EndTag:
                inRoot = false;
                break;
            case TStrictScanner::Text:
                break;
            default:
                return refuse();
            }
        }
    }
    if (scanner.next() != TStrictScanner::End)
        return refuse();
    connections.append(readConnections);
    groups.append(readGroups);
    return TScan::Read;
}

bool TBookFile::readGeneral(const QByteArray& content, QList<TConnection*>& connections,
                            QList<TGroup*>& groups)
{
    QXmlStreamReader xml(content);
    xml.setNamespaceProcessing(false);
    const QString groupItem = TGroup().XmlRootName;
    const QString connectionItem = TConnection().XmlRootName;
    QList<TConnection*> readConnections;
    QList<TGroup*> readGroups;
    if (xml.readNextStartElement()) {
        bool groupsRead = false;
        bool connectionsRead = false;
        while (xml.readNextStartElement()) {
            if (xml.name() == TConnectionManager::XmlTagNameGroups && !groupsRead) {
                groupsRead = true;
                readGeneralContainer(xml, groupItem, readGroups);
            } else if (xml.name() == TConnectionManager::XmlTagNameConnections &&
                       !connectionsRead) {
                connectionsRead = true;
                readGeneralContainer(xml, connectionItem, readConnections);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        TMyXmlBase::clearList(readConnections);
        TMyXmlBase::clearList(readGroups);
        return false;
    }
    connections.append(readConnections);
    groups.append(readGroups);
    return true;
}

bool TBookFile::read(QIODevice& device, QList<TConnection*>& connections, QList<TGroup*>& groups)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    auto readFailed = [file]() { return file && file->error() != QFileDevice::NoError; };
    // The scanner refuses a file it could not read to its end, so a file it read is
    // complete.
    if (readStrict(device, connections, groups) == TScan::Read)
        return true;
    if (readFailed() || device.isSequential() || !device.seek(0))
        return false;
    const QByteArray content = device.readAll();
    if (readFailed() || content.isEmpty())
        return false;
    return readGeneral(content, connections, groups);
}

QByteArray TBookFile::text(const QList<TGroup*>& groups, const QList<TConnection*>& connections)
{
    QByteArray text;
    produceText(groups, connections, [&text](const TByteBuffer& piece) {
        text.append(piece.data(), int(piece.size()));
        return true;
    });
    return text;
}

bool TBookFile::write(const QString& fileName, const QList<TGroup*>& groups,
                      const QList<TConnection*>& connections)
{
    return TAtomicFile::writeFile(fileName, [&](const TAtomicFile::TSink& sink) {
        return produceText(groups, connections, [&sink](const TByteBuffer& piece) {
            return sink(piece.data(), qint64(piece.size()));
        });
    });
}
