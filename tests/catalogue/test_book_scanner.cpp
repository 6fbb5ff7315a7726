/*
 * Checks that TBookFile's strict scanner either reads a book exactly as its general reader does or
 * leaves it to that reader. Each case from cases() is built with book() and one() and read by
 * readWith() through a QBuffer, through TTrickleDevice at several step sizes, and with every
 * record made on worker threads. The same case is also read by readGeneral() and by the public
 * read(). Results are compared as the bytes TBookFile::text writes back from the records. Further
 * tests round-trip the writer's own output, push long tokens through many buffer fills, damage a
 * written book thousands of times with a seeded generator, and make a device fail part-way. Every
 * helper frees the records it got before returning.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QIODevice>

#include "catalogue/book_file.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "foundations/my_xml_base.h"

// Book files are first read by a strict scanner of the plain XML the program writes;
// whatever it does not understand it refuses, and Qt's general XML reader decides.
// The scanner must never accept what the general reader rejects, nor read anything
// differently: every case runs through both and compares.

namespace {

// Hands out at most a few bytes per read, so that every token of the text crosses
// the end of the scanner's buffer at some point.
class TTrickleDevice : public QIODevice
{
public:
    // The device opens itself read-only, so callers pass it to the readers without opening it.
    // fStep caps how many bytes a single readData call hands out.
    TTrickleDevice(const QByteArray& data, qint64 step) : fData(data), fStep(step)
    {
        open(QIODevice::ReadOnly);
    }
    // Sequential tells QIODevice this is a stream with no seeking or known size. A reader can only
    // take the bytes in order and cannot rewind to start over.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Takes the smallest of the request, the step and what is left. For example, with step 3,
        // 10 bytes left and a request of 16384, it hands out 3 bytes. Once fPos reaches the end,
        // count is 0 and the method returns 0, which ends the stream.
        const qint64 count = qMin(qMin(maxSize, fStep), qint64(fData.size()) - fPos);
        if (count <= 0)
            return 0;
        memcpy(data, fData.constData() + fPos, size_t(count));
        fPos += count;
        return count;
    }
    // Writing is refused with -1, since the device only feeds bytes to readers.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // The whole text, handed out from fPos onwards in pieces of at most fStep bytes.
    QByteArray fData;
    qint64 fStep;
    // Offset of the next byte to hand out. It only grows, so bytes are never repeated.
    qint64 fPos = 0;
};

// A device whose reads fail after some bytes.
class TFailingDevice : public TTrickleDevice
{
public:
    using TTrickleDevice::TTrickleDevice;

protected:
    // The first three calls pass through to the trickling read. The fourth call and every later
    // one report an error with -1. With a step of 16, at most 48 bytes arrive before the failure.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (++fReads > 3)
            return -1;
        return TTrickleDevice::readData(data, maxSize);
    }

private:
    // Counts every readData call, the failed ones included, so the device keeps failing once it
    // has started.
    int fReads = 0;
};

// What one reader made of a text, in a form that two readers can be compared on.
struct TRead
{
    // True only when the reader reported a complete read.
    bool ok = false;
    QByteArray text; // the records written back
};

// Records made on worker threads, every record in a batch of its own: the most
// hand-overs a book can have.
TRecordBatches::TSettings everyRecordOnAWorker()
{
    // Only the worker count and the records per batch are set. Every other setting keeps the
    // TSettings default.
    TRecordBatches::TSettings settings;
    settings.workers = 2;
    settings.batchRecords = 1;
    return settings;
}

// The scan result goes out through a parameter so callers can check which TScan came back, not
// only the success flag. On any result other than Read it also checks that no records were handed
// over. The lists are freed in every case.
TRead readWith(TBookFile::TScan& scan, QIODevice& device, bool onWorkers = false)
{
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    // Without onWorkers, readStrict runs with its default settings. With onWorkers it puts each
    // record in a batch of its own on two workers.
    scan = onWorkers ? TBookFile::readStrict(device, connections, groups, everyRecordOnAWorker())
                     : TBookFile::readStrict(device, connections, groups);
    TRead result;
    result.ok = scan == TBookFile::TScan::Read;
    // Text is filled only on success. Two failed reads therefore compare as equal empty texts.
    if (result.ok)
        result.text = TBookFile::text(groups, connections);
    else
        EXPECT_TRUE(connections.isEmpty() && groups.isEmpty());
    TMyXmlBase::clearList(connections);
    TMyXmlBase::clearList(groups);
    return result;
}

// The general reader takes the whole content as one byte array, not a device. A failed read must
// leave both lists empty, as with the scanner.
TRead readGeneral(const QByteArray& content)
{
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    TRead result;
    result.ok = TBookFile::readGeneral(content, connections, groups);
    if (result.ok)
        result.text = TBookFile::text(groups, connections);
    else
        EXPECT_TRUE(connections.isEmpty() && groups.isEmpty());
    TMyXmlBase::clearList(connections);
    TMyXmlBase::clearList(groups);
    return result;
}

// What a case is expected to give; TCase explains each value.
enum class TExpect { Read, Refused, Invalid, Either };

struct TCase
{
    const char* what;
    QByteArray content;
    // Read: the scanner reads it. Refused: the scanner leaves it to the general
    // reader, which reads it. Invalid: not well-formed; both give no records.
    // Either: the scanner refuses; whatever the general reader makes of it counts.
    TExpect expect;
};

// Wraps records in an address_book root with a groups container followed by a connections
// container. The default declaration uses single quotes; pass an empty declaration for a book
// without one. For example, book("", "", "") yields the root, its empty groups and connections
// containers, and a final newline.
QByteArray book(const QByteArray& connections, const QByteArray& groups = QByteArray(),
                const QByteArray& declaration = "<?xml version='1.0'?>\n")
{
    return declaration + "<address_book version=\"70250\">\n <groups>" + groups +
           "</groups>\n <connections>" + connections + "</connections>\n</address_book>\n";
}

// One connection record, with id {c} by default. Any attributes passed must start with their own
// leading space.
QByteArray one(const QByteArray& fields, const QByteArray& attributes = " id=\"{c}\"")
{
    return "<connection" + attributes + ">" + fields + "</connection>";
}

// Cases are grouped by what each reader should make of them. The scanner's verdict is never
// compared against itself alone: AgreesWithTheGeneralReader checks each case against the general
// reader too.
std::vector<TCase> cases()
{
    std::vector<TCase> list = {
        // What the program writes, and plain variations of it.
        {"plain book", book(one("<Caption>PC 1</Caption><Port>6000</Port>")), TExpect::Read},
        {"no declaration", book(one("<Caption>x</Caption>"), "", ""), TExpect::Read},
        {"declaration with encoding and standalone",
         book(one("<Caption>x</Caption>"), "",
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"),
         TExpect::Read},
        {"byte-order mark",
         book(one("<Caption>x</Caption>"), "", "\xef\xbb\xbf<?xml version='1.0'?>"), TExpect::Read},
        {"escaped text",
         book(one("<Caption>A&amp;B &lt;x&gt; ]]&gt; \"q\" 'a' &apos;&quot;</Caption>")),
         TExpect::Read},
        {"character references",
         book(one("<Caption>&#65;&#x42;&#x1F511;&#xe9;&#0000065;</Caption><comment>a&#xd;\nb&#9;c</"
                  "comment>")),
         TExpect::Read},
        {"references in attributes",
         book(one("<Caption>x</Caption>",
                  " id=\"{a&amp;&quot;&lt;&gt;&#x9;&#xa;&#xd;x}\" parent_group_id='{p&apos;}'")),
         TExpect::Read},
        {"non-ASCII text and attributes",
         book(one("<Caption>\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91 \xe4\xb8\xad</Caption>",
                  " id=\"{\xc3\xa9}\"")),
         TExpect::Read},
        {"byte-order mark and C1 control inside a value",
         book(one("<Caption>\xef\xbb\xbfx\xc2\x85y</Caption>")), TExpect::Read},
        {"white space only is kept", book(one("<Caption>  \n\t </Caption><Port> 6000 </Port>")),
         TExpect::Read},
        {"white space only by reference", book(one("<Caption>&#x20;&#9;</Caption>")),
         TExpect::Read},
        {"padded text keeps its spaces", book(one("<Caption>  padded  </Caption>")), TExpect::Read},
        {"empty and self-closing fields",
         book(one("<Caption></Caption><PeerHost/><Port/><CPUUsage />")), TExpect::Read},
        {"self-closing record and containers",
         "<?xml version='1.0'?>\n<address_book><groups/><connections><connection "
         "id='x'/></connections></address_book>",
         TExpect::Read},
        {"self-closing root", "<address_book/>", TExpect::Read},
        {"first field of a name counts",
         book(one("<Caption>first</Caption><Caption>second</Caption>")), TExpect::Read},
        {"text between fields is not read", book(one("junk<Caption>x</Caption> more junk ")),
         TExpect::Read},
        {"unknown elements everywhere",
         "<book><x a='1'><y><z/></y>t</x><groups><other><g/></other>"
         "<group id='{g}' parent_group_id=''><caption>G</caption><unknown>u</unknown></group>"
         "</groups><groups><group id='{ignored}'/></groups><connections>"
         "<connection id='{c}' parent_group_id='{g}'><Caption>C</Caption></connection>"
         "<connectionx/></connections></book>",
         TExpect::Read},
        {"white space in tags",
         "<address_book  a = 'b' ><connections ><connection id = \"c\" ><Caption >x</Caption\n>"
         "</connection ></connections></address_book >\n\n",
         TExpect::Read},
        {"bad data in an unknown element is still checked",
         book(one("<Caption>x</Caption><u>\x01</u>")), TExpect::Invalid},

        // Left to the general reader.
        {"comment", book(one("<Caption>x</Caption><!-- c -->")), TExpect::Refused},
        {"comment before the root", "<!-- c --><address_book/>", TExpect::Refused},
        {"processing instruction", book(one("<?pi x?><Caption>x</Caption>")), TExpect::Refused},
        {"CDATA", book(one("<Caption><![CDATA[<raw> & ]]></Caption>")), TExpect::Refused},
        {"CR LF line ends",
         "<address_book>\r\n<connections>\r\n</connections>\r\n</address_book>\r\n",
         TExpect::Refused},
        {"literal TAB in an attribute", book(one("<Caption>x</Caption>", " id=\"a\tb\"")),
         TExpect::Refused},
        {"element inside a field", book(one("<Caption>a<b>nested</b>c</Caption>")),
         TExpect::Refused},
        {"prefixed names", "<a:book xmlns:a='urn:x'><a:groups/></a:book>", TExpect::Refused},
        {"xmlns attribute", "<book xmlns='urn:x'><connections/></book>", TExpect::Refused},
        {"non-ASCII element name", book(one("<Capti\xc3\xb6n>x</Capti\xc3\xb6n>")),
         TExpect::Refused},
        {"other encoding",
         book(one("<Caption>x</Caption>"), "", "<?xml version='1.0' encoding='ISO-8859-1'?>"),
         TExpect::Refused},
        {"UTF-16", QByteArray("\xff\xfe<\0a\0/\0>\0", 10), TExpect::Refused},

        // Not well-formed.
        {"empty", "", TExpect::Invalid},
        {"white space only", " \n ", TExpect::Invalid},
        {"not XML", "this is not a book", TExpect::Invalid},
        {"unknown entity", book(one("<Caption>&nbsp;</Caption>")), TExpect::Invalid},
        {"bad character reference", book(one("<Caption>&#0;</Caption>")), TExpect::Invalid},
        {"reference to U+FFFE", book(one("<Caption>&#xFFFE;</Caption>")), TExpect::Invalid},
        {"control character", book(one("<Caption>a\x01</Caption>")), TExpect::Invalid},
        {"]]> in text", book(one("<Caption>a]]>b</Caption>")), TExpect::Invalid},
        {"< in an attribute", book(one("<Caption>x</Caption>", " id=\"a<b\"")), TExpect::Invalid},
        {"attribute twice", book(one("<Caption>x</Caption>", " id='a' id='b'")), TExpect::Invalid},
        {"attributes without space", book(one("<Caption>x</Caption>", " id='a'x='b'")),
         TExpect::Invalid},
        {"unquoted attribute", book(one("<Caption>x</Caption>", " id=a")), TExpect::Invalid},
        {"mismatched end tag", book(one("<Caption>x</caption>")), TExpect::Invalid},
        {"end tag going on past the open name", book(one("<Caption>x</Captions>")),
         TExpect::Invalid},
        {"end tag stopping short of the open name", book(one("<Caption>x</Capt>")),
         TExpect::Invalid},
        {"end tag with a prefix after the open name", book(one("<Caption>x</Caption:a>")),
         TExpect::Invalid},
        {"end tag with a non-ASCII character after the open name",
         book(one("<Caption>x</Caption\xc3\xb6>")), TExpect::Invalid},
        {"truncated", book(one("<Caption>x</Caption>")).left(120), TExpect::Invalid},
        {"two roots", "<a/><b/>", TExpect::Invalid},
        {"text after the root", "<a/>x", TExpect::Invalid},
        {"text before the root", "x<a/>", TExpect::Invalid},
        {"declaration not first", " <?xml version='1.0'?><a/>", TExpect::Invalid},
        {"bare ampersand", book(one("<Caption>a & b</Caption>")), TExpect::Invalid},
        {"unterminated reference", book(one("<Caption>&amp</Caption>")), TExpect::Invalid},
        // No text the program reads may carry a document type declaration: its
        // entities can expand a few kilobytes into nesting or size without bound.
        {"internal entity in a DTD",
         "<!DOCTYPE b [<!ENTITY e 'expanded'>]><b><connections><connection id='c'>"
         "<Caption>&e;</Caption></connection></connections></b>",
         TExpect::Invalid},
        {"entity of unclosed elements",
         "<!DOCTYPE b [<!ENTITY e '" + QByteArray("<a>").repeated(1300) + "'>]><b><connections>" +
             QByteArray("&e;").repeated(30) + "</connections></b>",
         TExpect::Invalid},
        {"declaration without subset", book(one("<Caption>x</Caption>"), "", "<!DOCTYPE b>"),
         TExpect::Invalid},
    };
    // A record with more elements than the field table first holds.
    QByteArray many;
    // Three hundred differently named unknown fields come before Caption. After them, a second
    // extra7 and a Port check that fields are still found and that the first of a name counts even
    // after the table has grown.
    for (int i = 0; i < 300; ++i)
        many += "<extra" + QByteArray::number(i) + ">v</extra" + QByteArray::number(i) + ">";
    list.push_back(
        {"hundreds of unknown fields",
         book(one(many + "<Caption>late</Caption><extra7>again</extra7><Port>6001</Port>")),
         TExpect::Read});
    // Invalid UTF-8 (lone continuation byte, overlong form, an encoded surrogate,
    // U+FFFF): the general reader decides what it makes of them.
    for (const char* bytes :
         {"\x80", "\xc0\xaf", "\xed\xa0\x80", "\xef\xbf\xbf", "\xf5\x80\x80\x80"})
        list.push_back({"bad UTF-8", book(one(QByteArray("<Caption>a") + bytes + "</Caption>")),
                        TExpect::Either});
    // Each call builds a fresh list, so a test may change its copy freely.
    return list;
}

TEST(BookScanner, AgreesWithTheGeneralReader)
{
    // Every case is read six ways: strict, general, public read, strict on workers, and strict
    // trickled at steps 1, 3 and 7.
    for (const TCase& c : cases()) {
        SCOPED_TRACE(c.what);
        TBookFile::TScan scan;
        QBuffer buffer;
        buffer.setData(c.content);
        buffer.open(QIODevice::ReadOnly);
        const TRead strict = readWith(scan, buffer);
        const TRead general = readGeneral(c.content);
        // The check runs only one way. A scanner success needs an equal general success, but a
        // scanner refusal says nothing about the general reader until the expectation below.
        if (strict.ok) {
            // Whatever the scanner reads, the general reader reads the same way.
            EXPECT_TRUE(general.ok);
            EXPECT_EQ(strict.text, general.text);
        }
        switch (c.expect) {
        case TExpect::Read:
            EXPECT_TRUE(strict.ok);
            break;
        case TExpect::Refused:
            EXPECT_FALSE(strict.ok);
            EXPECT_TRUE(general.ok);
            break;
        // For bad UTF-8 only the scanner's refusal is checked; the general reader may accept or
        // reject the case.
        case TExpect::Either:
            EXPECT_FALSE(strict.ok);
            break;
        case TExpect::Invalid:
            EXPECT_FALSE(strict.ok);
            EXPECT_FALSE(general.ok);
            break;
        }

        // The same through the public entry: the scanner, else the general reader.
        QBuffer again;
        again.setData(c.content);
        again.open(QIODevice::ReadOnly);
        QList<TConnection*> connections;
        QList<TGroup*> groups;
        // read() takes the scanner's records if it reads the case and falls back on the general
        // reader otherwise. Its outcome and text must therefore always match the general reader's.
        const bool read = TBookFile::read(again, connections, groups);
        EXPECT_EQ(read, general.ok);
        if (read) {
            EXPECT_EQ(TBookFile::text(groups, connections), general.text);
        }
        TMyXmlBase::clearList(connections);
        TMyXmlBase::clearList(groups);

        // With the records made on worker threads the scanner reads the same.
        QBuffer onWorkers;
        onWorkers.setData(c.content);
        onWorkers.open(QIODevice::ReadOnly);
        TBookFile::TScan workersScan;
        // With a batch for every record, each record is handed between threads, and a refusal can
        // come while other records are still being made.
        const TRead parallel = readWith(workersScan, onWorkers, true);
        EXPECT_EQ(parallel.ok, strict.ok);
        EXPECT_EQ(parallel.text, strict.text);

        // Byte by byte (and a few bytes at a time) the scanner reads the same.
        for (qint64 step : {1, 3, 7}) {
            // Steps of 1, 3 and 7 bytes make every token of the text cross the end of a read at
            // some point, including multi-byte UTF-8 sequences and references.
            TTrickleDevice trickle(c.content, step);
            TBookFile::TScan trickleScan;
            const TRead pieces = readWith(trickleScan, trickle);
            EXPECT_EQ(pieces.ok, strict.ok) << "step " << step;
            EXPECT_EQ(pieces.text, strict.text) << "step " << step;
        }
    }
}

// The text also holds U+0085, a byte-order mark, the control character 0x01 and a lone surrogate
// 0xd800, none of which a plain text field may carry as is. What the writer makes of them must
// read back to the same bytes through both readers.
TEST(BookScanner, ReadsWhatTheWriterWrites)
{
    // Every character class the writer escapes or encodes, in texts and attributes.
    const QString tricky = QStringLiteral("a&b<c>d]]>e\"f'g\r\nh\ti\u00e4\u20ac") +
                           QString::fromUcs4(U"\U0001F511") + QStringLiteral("\u0085\ufeff") +
                           QChar(0x01) + QChar(0xd800) + QStringLiteral("end");
    QList<TGroup*> groups;
    QList<TConnection*> connections;
    for (int i = 0; i < 3; ++i) {
        auto* group = new TGroup();
        group->caption = tricky + QString::number(i);
        group->storedParentId = tricky;
        groups << group;
        auto* connection = new TConnection();
        connection->Caption = tricky;
        connection->comment = QStringLiteral("  ") + tricky + QStringLiteral("  ");
        connection->storedParentId = QStringLiteral("{p\"q}");
        // A 300-byte certificate of one repeated byte gives a long attribute or field value for
        // the binary data, whatever form the writer stores it in.
        connection->certificate = QByteArray(300, '\xab');
        connections << connection;
    }
    const QByteArray written = TBookFile::text(groups, connections);
    TMyXmlBase::clearList(groups);
    TMyXmlBase::clearList(connections);

    TBookFile::TScan scan;
    QBuffer buffer;
    buffer.setData(written);
    buffer.open(QIODevice::ReadOnly);
    const TRead strict = readWith(scan, buffer);
    ASSERT_TRUE(strict.ok);
    EXPECT_EQ(strict.text, written); // read and written again: the same bytes
    EXPECT_EQ(readGeneral(written).text, written);
}

// A text field that held only white space was written but read back as "".
TEST(BookScanner, WhiteSpaceOnlyTextsReadBack)
{
    // Five white-space-only texts. The trace names each one in hex, because the characters
    // themselves would not show in a failure message.
    for (const char* text : {" ", "\t", "\n", "\r", " \t\r\n "}) {
        SCOPED_TRACE(QByteArray(text).toHex().constData());
        QList<TGroup*> groups{new TGroup()};
        QList<TConnection*> connections{new TConnection()};
        groups[0]->caption = QString::fromLatin1(text);
        connections[0]->Caption = QString::fromLatin1(text);
        connections[0]->comment = QString::fromLatin1(text);
        const QByteArray written = TBookFile::text(groups, connections);
        TMyXmlBase::clearList(groups);
        TMyXmlBase::clearList(connections);

        // The check frees both lists when it finishes, so the second reader starts again from
        // empty lists.
        auto check = [&](bool read, const char* reader) {
            SCOPED_TRACE(reader);
            EXPECT_TRUE(read);
            ASSERT_EQ(groups.size(), 1);
            ASSERT_EQ(connections.size(), 1);
            EXPECT_EQ(groups[0]->caption, QString::fromLatin1(text));
            EXPECT_EQ(connections[0]->Caption, QString::fromLatin1(text));
            EXPECT_EQ(connections[0]->comment, QString::fromLatin1(text));
            TMyXmlBase::clearList(groups);
            TMyXmlBase::clearList(connections);
        };
        QBuffer buffer;
        buffer.setData(written);
        buffer.open(QIODevice::ReadOnly);
        // The strict reader runs first and the general reader second, each on the same text and
        // into the same, by then empty, lists.
        check(TBookFile::readStrict(buffer, connections, groups) == TBookFile::TScan::Read,
              "strict");
        check(TBookFile::readGeneral(written, connections, groups), "general");
    }
}

TEST(BookScanner, LongTokensAcrossManyBufferFills)
{
    // Values and whole books far larger than the scanner's buffer.
    QByteArray connections;
    // A 700 KiB value, used once as a field and once as an attribute, must be gathered across many
    // refills of the read buffer.
    const QByteArray longValue(700 * 1024, 'x');
    connections += one("<Caption>" + longValue + "</Caption>");
    connections += one("<Caption>x</Caption>", " id=\"" + longValue + "\"");
    // Three thousand small records follow, each with an entity reference and a two-byte UTF-8
    // character, so both kinds fall at many different buffer offsets.
    for (int i = 0; i < 3000; ++i)
        connections += one("<Caption>PC " + QByteArray::number(i) + " &amp; \xc3\xa4</Caption>");
    const QByteArray content = book(connections);
    TBookFile::TScan scan;
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    const TRead strict = readWith(scan, buffer);
    ASSERT_TRUE(strict.ok);
    EXPECT_EQ(strict.text, readGeneral(content).text);
    // Pieces of 65537 bytes make each read end one byte past a power-of-two offset rather than on
    // it.
    TTrickleDevice trickle(content, 65537);
    EXPECT_EQ(readWith(scan, trickle).text, strict.text);
}

TEST(BookScanner, MutatedBooksNeverReadDifferently)
{
    // A small book written by the program, then damaged one byte at a time in many
    // ways (fixed seed): whatever the scanner still reads, the general reader must
    // read the same way.
    QList<TGroup*> groups;
    QList<TConnection*> connections;
    auto* group = new TGroup();
    group->caption = QStringLiteral("F & <G> \u00e4");
    groups << group;
    auto* connection = new TConnection();
    connection->Caption = QStringLiteral("PC ]]> \"1\"\r\n\t\u20ac");
    connection->storedParentId = group->storedId;
    connection->certificate = QByteArray("cert");
    connections << connection;
    const QByteArray written = TBookFile::text(groups, connections);
    TMyXmlBase::clearList(groups);
    TMyXmlBase::clearList(connections);

    const char replacements[] = {'<', '>', '&',  ';',    '#',    'x',    '"',   '\'', '/',
                                 '=', ' ', '\t', '\r',   '\n',   ']',    '!',   '?',  '-',
                                 'a', '0', '\0', '\x80', '\xc3', '\xef', '\xff'};
    // A linear congruential generator with a fixed seed, so every run makes the same 3000
    // mutations. Shifting right by 8 drops the low bits, whose patterns repeat quickly in such a
    // generator.
    quint32 seed = 12345;
    auto random = [&seed](quint32 range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray content = written;
        // The position lies in [0, size). An insertion therefore never falls after the last byte.
        const int position = int(random(quint32(content.size())));
        // Each round makes one damage: replace a byte, remove a byte, or insert a byte, chosen
        // with roughly even chances.
        switch (random(3)) {
        case 0:
            content[position] = replacements[random(sizeof(replacements))];
            break;
        case 1:
            content.remove(position, 1);
            break;
        default:
            content.insert(position, replacements[random(sizeof(replacements))]);
        }
        TBookFile::TScan scan;
        QBuffer buffer;
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        const TRead strict = readWith(scan, buffer);
        // Made on worker threads, refused half-way or not: the same.
        QBuffer again;
        again.setData(content);
        again.open(QIODevice::ReadOnly);
        // The scan value is overwritten here and not looked at again. Only ok and text are
        // compared, so a refusal on workers must match the one on the calling thread.
        const TRead parallel = readWith(scan, again, true);
        ASSERT_EQ(parallel.ok, strict.ok) << content.toStdString();
        ASSERT_EQ(parallel.text, strict.text) << content.toStdString();
        // Refused or invalid variants leave nothing to compare with the general reader. Only what
        // the scanner still reads is checked against it.
        if (!strict.ok)
            continue;
        ++read;
        const TRead general = readGeneral(content);
        ASSERT_TRUE(general.ok) << content.toStdString();
        ASSERT_EQ(strict.text, general.text) << content.toStdString();
    }
    // Most single-byte changes inside values keep the book readable.
    EXPECT_GT(read, 300);
}

TEST(BookScanner, FieldsAfterHundredsOfOthersAreFound)
{
    // Both readers share the field table, so this one is checked against the values.
    QByteArray many;
    for (int i = 0; i < 300; ++i)
        many += "<extra" + QByteArray::number(i) + ">v</extra" + QByteArray::number(i) + ">";
    // The id is in single quotes and Caption appears twice, so the first value, "late", must win
    // over "later".
    const QByteArray content = book(one(
        many + "<Caption>late</Caption><Caption>later</Caption><Port>6001</Port>", " id='{x}'"));
    // The same checks run on the strict reader first and then on the general reader.
    for (bool strict : {true, false}) {
        QList<TConnection*> connections;
        QList<TGroup*> groups;
        if (strict) {
            QBuffer buffer;
            buffer.setData(content);
            buffer.open(QIODevice::ReadOnly);
            ASSERT_EQ(TBookFile::readStrict(buffer, connections, groups), TBookFile::TScan::Read);
        } else {
            ASSERT_TRUE(TBookFile::readGeneral(content, connections, groups));
        }
        ASSERT_EQ(connections.size(), 1);
        EXPECT_EQ(connections[0]->storedId, QStringLiteral("{x}"));
        EXPECT_EQ(connections[0]->Caption, QStringLiteral("late"));
        EXPECT_EQ(connections[0]->Port, 6001);
        EXPECT_EQ(connections[0]->RenderMode, 1); // missing: the reader default
        TMyXmlBase::clearList(connections);
    }
}

TEST(BookScanner, ReadErrorGivesNoRecords)
{
    // Sixteen bytes per read and a failure on the fourth call mean the error comes after at most
    // 48 bytes, well before the end of the book.
    TFailingDevice failing(book(one("<Caption>x</Caption>")), 16);
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    // The read error makes the scanner give Refused with no records, the same result it gives for
    // text it does not understand.
    EXPECT_EQ(TBookFile::readStrict(failing, connections, groups), TBookFile::TScan::Refused);
    EXPECT_TRUE(connections.isEmpty());
    // A device that cannot be read again is not read by the general reader either.
    EXPECT_FALSE(TBookFile::read(failing, connections, groups));
    EXPECT_TRUE(connections.isEmpty());
}

} // namespace
