/*
 * Scans a plain subset of XML from a device token by token and refuses anything outside it. next()
 * runs scanProlog once, then scanToken, which hands the byte at the current position to the
 * start-tag, end-tag or text scanner. Each scanner returns Done, NeedMore or Bad. On NeedMore,
 * next() asks the source for more bytes; the source moves the bytes from fPos to the front, so the
 * token is scanned again from its start. Bad becomes Refused. The names of open elements are kept
 * in one string to check end tags. appendResolved decodes the references of text that was already
 * accepted.
 */
#include "catalogue/plain_xml_scanner.h"

#include "catalogue/record_field_stream.h"

namespace {

// Elements nested deeper than this are left to the general reader.
constexpr int MaxDepth = 256;

// CR counts as a blank only in the prolog and in tags; scanText refuses it in text.
inline bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The ASCII subset of XML names, without ":" (names with a prefix, and names with
// other characters, are left to the general reader).
// One look-up per byte: every tag of a book passes through here twice.
struct TNameTable
{
    // Letters and "_" may start a name; rest adds digits, "-" and ".". For example start['5'] is
    // false and rest['5'] is true.
    bool start[256];
    bool rest[256];
    constexpr TNameTable() : start(), rest()
    {
        for (int c = 0; c < 256; ++c) {
            start[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            rest[c] = start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};
// Built at compile time, so each check is one array index.
constexpr TNameTable NameChars;

inline bool isNameStart(unsigned char c)
{
    return NameChars.start[c];
}

inline bool isNameChar(unsigned char c)
{
    return NameChars.rest[c];
}

// Characters of text that need no look at all: printable ASCII but "<", "&" and
// "]", and TAB, LF and space.
struct TPlainTable
{
    bool plain[256];
    constexpr TPlainTable() : plain()
    {
        // Bytes 0x20 to 0x7e except "<", "&" and "]" count as plain. CR, the other control bytes
        // and every byte from 0x80 stay false and go to the slower checks in scanText.
        for (int c = 0x20; c < 0x7f; ++c)
            plain[c] = c != '<' && c != '&' && c != ']';
        plain[int('\t')] = true;
        plain[int('\n')] = true;
    }
};
constexpr TPlainTable PlainText;

// These are the code points XML 1.0 allows: TAB, LF, CR and the ranges that leave out the other
// controls, the surrogates, U+FFFE and U+FFFF.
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
    // The lead byte chooses the length. 0x80 to 0xc1 (continuation bytes and overlong two-byte
    // leads) and 0xf5 upward give -1 at once.
    const unsigned int c = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        // After E0 the second byte must be at least A0, which refuses overlong three-byte forms.
        // After ED it must be at most 9F, which refuses surrogates: ED A0 80 would be U+D800.
        if (c == 0xe0)
            low = 0xa0;
        else if (c == 0xed)
            high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        // After F0 the second byte must be at least 90, which refuses overlong forms. After F4 it
        // must be at most 8F, which keeps the value at or below U+10FFFF.
        if (c == 0xf0)
            low = 0x90;
        else if (c == 0xf4)
            high = 0x8f;
    } else {
        return -1;
    }
    // Checked before any continuation byte is read, so a lead E2 as the last byte in the buffer
    // gives 0 and nothing past end is touched.
    if (end - p < length)
        return 0;
    if (p[1] < low || p[1] > high)
        return -1;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf)
            return -1;
    }
    // EF BF BE and EF BF BF pass the range checks but encode U+FFFE and U+FFFF.
    if (length == 3 && c == 0xef && p[1] == 0xbf && (p[2] == 0xbe || p[2] == 0xbf))
        return -1; // U+FFFE, U+FFFF
    return length;
}

void appendUtf8(TByteBuffer& out, unsigned int c)
{
    // Asks for four bytes, the longest form, and passes only the count written to commit. For
    // example U+00E9 gives C3 A9 with n = 2.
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

} // namespace

TPlainXmlScanner::TStep TPlainXmlScanner::parseReference(const uchar* p, const uchar* end,
                                                         bool final, std::size_t& length,
                                                         unsigned int& character)
{
    // "&#x10FFFF;" and "&#1114111;" are the longest useful forms; more leading
    // zeros are left to the general reader.
    constexpr std::size_t Longest = 12;
    // k walks from the byte after "&" to ";". If the buffer ends first, the result is NeedMore, or
    // Bad when no more can come. For "&amp;", k stops at 4.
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
    // Compares the whole body, so "ampx" matches no entity.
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
        // Only lowercase "x" marks hex; "&#X41;" fails because "X" is no decimal digit.
        const bool hex = body[1] == 'x';
        std::size_t i = hex ? 2 : 1;
        // "&#x;" leaves no digits (i == size) and is refused.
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
            // Checked after each digit, so value never exceeds 0x10ffff * 16 + 15 and cannot wrap
            // around.
            if (value > 0x10ffff)
                return TStep::Bad;
        }
        // A reference to a code point XML forbids, such as "&#0;" or "&#xD800;", is refused even
        // though it parsed.
        if (!isXmlChar(value))
            return TStep::Bad;
        character = value;
    } else {
        return TStep::Bad;
    }
    // The length covers "&" through ";": for "&#x41;" the character is 65 and the length is 6.
    length = k + 1;
    return TStep::Done;
}

void TPlainXmlScanner::appendResolved(TByteBuffer& out, const char* text, std::size_t size,
                                      bool& ascii)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    while (p < end) {
        // Copies each run up to the next "&" in one append, then decodes the reference.
        const auto* amp =
            static_cast<const unsigned char*>(std::memchr(p, '&', std::size_t(end - p)));
        const auto* stop = amp ? amp : end;
        out.append(reinterpret_cast<const char*>(p), std::size_t(stop - p));
        if (!amp)
            break;
        std::size_t length = 0;
        unsigned int character = 0;
        // The whole text is in hand, so final is true. The text must be a span the scanner
        // accepted, so that each "&" starts a valid reference.
        parseReference(amp, end, true, length, character); // checked by the scanner
        // Only references can turn ascii false here; literal non-ASCII bytes are reported by
        // textAscii and attribute.ascii.
        if (character >= 0x80)
            ascii = false;
        appendUtf8(out, character);
        p = amp + length;
    }
}

bool TPlainXmlScanner::sameName(const QString& wanted) const
{
    if (std::size_t(wanted.size()) != nameLength)
        return false;
    for (std::size_t i = 0; i < nameLength; ++i) {
        // Scanned names are ASCII, so one byte matches one UTF-16 unit; a wanted name with
        // non-ASCII characters never matches.
        if (wanted.at(int(i)).unicode() != static_cast<unsigned char>(name[i]))
            return false;
    }
    return true;
}

bool TPlainXmlScanner::skipElement()
{
    // A self-closing start tag has no content to skip.
    if (selfClosing)
        return true;
    // depth counts the open elements; a nested self-closing start tag does not raise it.
    int depth = 1;
    while (depth > 0) {
        switch (next()) {
        case StartTag:
            if (!selfClosing)
                ++depth;
            break;
        case EndTag:
            --depth;
            break;
        case Text:
            break;
        default:
            // Refused (or End) stops the skip, and the caller gets false.
            return false;
        }
    }
    return true;
}

TPlainXmlScanner::TToken TPlainXmlScanner::next()
{
    for (;;) {
        TToken token = Refused;
        // The prolog is scanned once, before the first token.
        const TStep step = fStarted ? scanToken(token) : scanProlog();
        if (step == TStep::Bad)
            return Refused;
        if (step == TStep::NeedMore) {
            // The source moves the unconsumed bytes to the front and sets fPos to 0. A read error,
            // or a source with nothing more to give, ends the scan as Refused.
            if (!fSource.more(fPos) || fSource.failed())
                return Refused;
            continue;
        }
        // The prolog is done, so the loop goes on to scan the first token.
        if (!fStarted) {
            fStarted = true;
            continue;
        }
        // Text outside the root element must be white space; it is no token.
        if (token == Text && fDepth == 0) {
            // White space before or after the root element is skipped and never returned.
            for (std::size_t i = 0; i < textLength; ++i) {
                if (!isSpace(static_cast<unsigned char>(text[i])) || text[i] == '\r')
                    return Refused;
            }
            // XML allows no references outside the root, so even "&#32;" is refused there.
            if (textReferences)
                return Refused;
            continue;
        }
        return token;
    }
}

TPlainXmlScanner::TStep TPlainXmlScanner::scanValueOpening(const uchar*& p, const uchar* end,
                                                           uchar& quote) const
{
    // p moves forward by reference, so the caller reads the value from the byte after the quote.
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

TPlainXmlScanner::TStep TPlainXmlScanner::scanProlog()
{
    const uchar* p = begin() + fPos;
    const uchar* end = limit();
    // Waits for three bytes so that a byte-order mark split across reads is still seen whole.
    if (end - p < 3 && !fSource.final())
        return TStep::NeedMore;
    if (end - p >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
        p += 3;
    static const char Open[] = "<?xml";
    // sizeof(Open) is 6, "<?xml" plus the terminator, so the scan waits for the byte after
    // "<?xml"; it must be a blank, which keeps a name such as "<?xml-x" from being taken as a
    // declaration.
    if (std::size_t(end - p) < sizeof(Open) && !fSource.final())
        return TStep::NeedMore;
    if (std::size_t(end - p) < sizeof(Open) || std::memcmp(p, Open, sizeof(Open) - 1) != 0 ||
        !isSpace(p[sizeof(Open) - 1])) {
        // Without a declaration the position moves only past a byte-order mark; a "<?" found here
        // is refused later by scanToken.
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
        // Two bytes are needed to test for "?>". fPos is not moved until Done, so a retry starts
        // again at the declaration.
        if (end - p < 2)
            return more();
        if (p[0] == '?' && p[1] == '>') {
            if (seen < 1)
                return TStep::Bad;
            fPos = std::size_t(p + 2 - begin());
            return TStep::Done;
        }
        // Each pseudo-attribute needs a blank before it, so "version='1.0'encoding" is refused.
        if (!space)
            return TStep::Bad;
        const uchar* nameStart = p;
        // An empty key is possible here; it matches no branch below and is refused.
        while (p < end && isNameChar(*p))
            ++p;
        const std::string key(reinterpret_cast<const char*>(nameStart), std::size_t(p - nameStart));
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
        // version must come first and only once. encoding may come only directly after it, and
        // standalone after either. For example version, standalone, encoding is refused because
        // encoding needs seen == 1.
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

TPlainXmlScanner::TStep TPlainXmlScanner::scanToken(TToken& token)
{
    const uchar* p = begin() + fPos;
    const uchar* end = limit();
    // At the end of the input, End is returned only after the root element was seen and closed;
    // otherwise the result is Bad.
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
    // A second byte is needed to tell "</", "<?" and "<!" from a start tag.
    if (end - p < 2)
        return more();
    if (p[1] == '/')
        return scanEndTag(p, end, token);
    if (p[1] == '?' || p[1] == '!')
        return TStep::Bad; // processing instruction, comment, CDATA, DTD
    return scanStartTag(p, end, token);
}

TPlainXmlScanner::TStep TPlainXmlScanner::scanName(const uchar*& p, const uchar* end)
{
    // On Done, p is left on the first byte after the name.
    if (p >= end)
        return more();
    if (!isNameStart(*p))
        return TStep::Bad;
    ++p;
    while (p < end && isNameChar(*p))
        ++p;
    // A name that runs to the end of the buffer may go on, so the scan waits for more bytes.
    if (p >= end)
        return more();
    // A name goes on with a character the plain subset leaves out (":" or
    // beyond ASCII).
    if (*p == ':' || *p >= 0x80)
        return TStep::Bad;
    return TStep::Done;
}

TPlainXmlScanner::TStep TPlainXmlScanner::scanStartTag(const uchar* p, const uchar* end,
                                                       TToken& token)
{
    // A start tag after the root has closed would begin a second root.
    if (fDepth == 0 && fRootSeen)
        return TStep::Bad; // a second root element
    const uchar* nameStart = ++p;
    TStep step = scanName(p, end);
    if (step != TStep::Done)
        return step;
    // Both are kept as offsets, which stay valid during this call.
    const std::size_t nameOffset = std::size_t(nameStart - begin());
    const std::size_t nameSize = std::size_t(p - nameStart);
    // Cleared on every attempt, so a retry after NeedMore rebuilds the list instead of adding to
    // it.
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
        // Each attribute needs a blank before it, so '<a b="1"c="2">' is refused.
        if (!space)
            return TStep::Bad;
        TPlainXmlAttribute attribute{};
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
                // The reference is only checked and stepped over here; appendResolved decodes it
                // later.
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
                // "]]>" is refused inside a value as well, and three bytes are needed to tell it
                // apart.
                if (c == ']') {
                    if (end - p < 3)
                        return more();
                    if (p[1] == ']' && p[2] == '>')
                        return TStep::Bad;
                }
                ++p;
                continue;
            }
            // A literal non-ASCII byte must start a valid UTF-8 sequence; it clears ascii for this
            // attribute.
            const int length = utf8Sequence(p, end);
            if (length == 0)
                return more();
            if (length < 0)
                return TStep::Bad;
            attribute.ascii = false;
            p += length;
        }
        // value and valueLength cover the text between the quotes, with references still
        // unresolved.
        attribute.value = std::size_t(value - begin());
        attribute.valueLength = std::size_t(p - value);
        ++p; // the closing quote
        // Each new attribute is compared with every earlier one in the same tag.
        for (const TPlainXmlAttribute& other : attributes) {
            if (other.nameLength == attribute.nameLength &&
                std::memcmp(begin() + other.name, attributeName, attribute.nameLength) == 0)
                return TStep::Bad; // the same attribute twice
        }
        attributes.push_back(attribute);
    }
    // A self-closing tag opens nothing, so the depth and the open names stay the same.
    if (!selfClosing) {
        // At most 256 elements can be open; a start tag that would open the 257th is refused.
        if (fDepth >= MaxDepth)
            return TStep::Bad;
        // The names of the open elements, one after the other in one reused
        // string: no allocation per element.
        fOpenStarts.push_back(fOpenNames.size());
        // Pushed only on Done, so a retried tag is never recorded twice.
        fOpenNames.append(reinterpret_cast<const char*>(begin() + nameOffset), nameSize);
        ++fDepth;
    }
    // name and the attribute offsets point into the buffer and hold only until the next call of
    // next().
    fRootSeen = true;
    name = reinterpret_cast<const char*>(begin() + nameOffset);
    nameLength = nameSize;
    fPos = std::size_t(p - begin());
    token = StartTag;
    return TStep::Done;
}

TPlainXmlScanner::TStep TPlainXmlScanner::scanEndTag(const uchar* p, const uchar* end,
                                                     TToken& token)
{
    // p steps over "</".
    p += 2;
    const uchar* nameStart = p;
    // An end tag with no element open is refused.
    if (fDepth == 0)
        return TStep::Bad;
    const std::size_t openStart = fOpenStarts.back();
    const std::size_t openSize = fOpenNames.size() - openStart;
    // The end tag must repeat the open element's name, which was checked when it
    // opened: when the bytes match and no name character follows, the name is
    // that one and needs no second look at each character.
    const bool sameAsOpen = std::size_t(end - p) > openSize &&
                            std::memcmp(p, fOpenNames.data() + openStart, openSize) == 0 &&
                            !isNameChar(p[openSize]) && p[openSize] != ':' && p[openSize] < 0x80;
    if (sameAsOpen) {
        p += openSize;
    } else {
        const TStep step = scanName(p, end);
        if (step != TStep::Done)
            return step;
    }
    const std::size_t nameSize = std::size_t(p - nameStart);
    // Blanks may come between the name and ">".
    while (p < end && isSpace(*p))
        ++p;
    if (p >= end)
        return more();
    if (*p != '>')
        return TStep::Bad;
    if (!sameAsOpen && (openSize != nameSize ||
                        std::memcmp(fOpenNames.data() + openStart, nameStart, nameSize) != 0))
        return TStep::Bad;
    // Cuts the string back to where this name began. For example, with "book" and "group" open the
    // string is "bookgroup" with starts [0, 4]; "</group>" compares five bytes from offset 4 and
    // then cuts the string back to four bytes.
    fOpenNames.resize(openStart);
    fOpenStarts.pop_back();
    --fDepth;
    name = reinterpret_cast<const char*>(nameStart);
    nameLength = nameSize;
    fPos = std::size_t(p + 1 - begin());
    token = EndTag;
    return TStep::Done;
}

TPlainXmlScanner::TStep TPlainXmlScanner::scanText(const uchar* p, const uchar* end, TToken& token)
{
    const uchar* start = p;
    bool references = false;
    bool ascii = true;
    while (p < end) {
        const uchar c = *p;
        // The fast path covers most ASCII text with one table look-up per byte.
        if (PlainText.plain[c]) {
            ++p;
            continue;
        }
        if (c == '<')
            break;
        // The reference is checked and stepped over here, and textReferences records that the text
        // needs resolving.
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
            // A "]" near the end of the buffer waits for two more bytes unless the input has
            // ended.
            if (end - p < 3 && !fSource.final())
                return TStep::NeedMore;
            if (end - p >= 3 && p[1] == ']' && p[2] == '>')
                return TStep::Bad; // "]]>" is not allowed in text
            ++p;
            continue;
        }
        if (c < 0x80)
            return TStep::Bad; // control characters, and CR (line ends are LF here)
        // A non-ASCII byte must start a valid UTF-8 sequence of an allowed character; this clears
        // textAscii.
        const int length = utf8Sequence(p, end);
        if (length == 0)
            return more();
        if (length < 0)
            return TStep::Bad;
        ascii = false;
        p += length;
    }
    // Because the token is scanned again from its start with more bytes, one Text token holds the
    // whole run up to the next "<" or the end of the input.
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
