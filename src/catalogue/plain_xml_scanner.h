#pragma once

#include <QIODevice>
#include <QString>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class TByteBuffer;

// The bytes of a document from a device, read in pieces into one buffer that is
// reused: the current token is kept at the front when more is read, and the
// buffer grows only when a single token does not fit.
class TPlainXmlSource
{
public:
    explicit TPlainXmlSource(QIODevice& device) : fDevice(device)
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

// One attribute of a start tag: offsets into the source buffer (TPlainXmlScanner::bytes).
struct TPlainXmlAttribute
{
    std::size_t name;
    std::size_t nameLength;
    std::size_t value;
    std::size_t valueLength;
    bool references;
    bool ascii;
};

// A pull scanner for plain XML: UTF-8, the five predefined entities and character
// references, no DTD, CDATA, comments or processing instructions, names in the
// ASCII subset without prefixes. It refuses everything else rather than guess, and
// never accepts what is not well-formed XML; a caller that meets a refusal hands the
// text to a general XML reader, which decides. Each token's data lie in the source
// buffer and stay valid until the next call of next().
//
// Threads: one object belongs to one thread; objects share nothing.
class TPlainXmlScanner
{
public:
    enum TToken { StartTag, EndTag, Text, End, Refused };

    explicit TPlainXmlScanner(QIODevice& device) : fSource(device) {}

    TToken next();

    const char* bytes(std::size_t offset) const { return fSource.data() + offset; }
    // Whether the last tag's name is wanted.
    bool sameName(const QString& wanted) const;
    // The name of the innermost open element (after a Text token, the element the
    // text lies in); valid until that element's end tag.
    const char* openName() const { return fOpenNames.data() + fOpenStarts.back(); }
    std::size_t openNameLength() const { return fOpenNames.size() - fOpenStarts.back(); }
    // Skips the element whose start tag was the last token; false when the scanner
    // refused meanwhile.
    bool skipElement();

    // Text or an attribute value that the scanner has checked, with its references
    // resolved, appended to out. Sets ascii false when a reference gave a character
    // beyond ASCII.
    static void appendResolved(TByteBuffer& out, const char* text, std::size_t size, bool& ascii);

    // StartTag and EndTag.
    const char* name = nullptr;
    std::size_t nameLength = 0;
    // StartTag.
    bool selfClosing = false;
    std::vector<TPlainXmlAttribute> attributes;
    // Text.
    const char* text = nullptr;
    std::size_t textLength = 0;
    bool textReferences = false;
    bool textAscii = true;

private:
    using uchar = unsigned char;
    enum class TStep { Done, NeedMore, Bad };

    // The reference at p ("&"...";"): the five predefined entities and decimal or
    // hexadecimal character references of characters XML allows. Sets length and the
    // character.
    static TStep parseReference(const uchar* p, const uchar* end, bool final, std::size_t& length,
                                unsigned int& character);

    const uchar* begin() const { return reinterpret_cast<const uchar*>(fSource.data()); }
    const uchar* limit() const { return begin() + fSource.end(); }
    TStep more() const { return fSource.final() ? TStep::Bad : TStep::NeedMore; }

    // After an attribute's name: blanks, "=", blanks and the opening quote, which is
    // handed back so that the value can be read up to its partner.
    TStep scanValueOpening(const uchar*& p, const uchar* end, uchar& quote) const;

    // An optional UTF-8 byte-order mark and an optional declaration of XML 1.0 in
    // UTF-8 (version, encoding and standalone, in this order, as XML has them).
    TStep scanProlog();
    TStep scanToken(TToken& token);
    TStep scanName(const uchar*& p, const uchar* end);
    TStep scanStartTag(const uchar* p, const uchar* end, TToken& token);
    TStep scanEndTag(const uchar* p, const uchar* end, TToken& token);
    TStep scanText(const uchar* p, const uchar* end, TToken& token);

    TPlainXmlSource fSource;
    std::size_t fPos = 0;
    bool fStarted = false;
    bool fRootSeen = false;
    int fDepth = 0;
    std::string fOpenNames;
    std::vector<std::size_t> fOpenStarts;
};
