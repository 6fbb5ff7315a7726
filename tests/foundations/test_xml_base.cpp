/*
 * Tests TMyXmlBase, the DOM-based XML serializer that records derive from, through three small
 * records: TOuter holds one field of each written type, a nested TInner and a list of TItem, which
 * gains an id attribute from TMyXmlBaseWithId. A record writes a root element named after
 * XmlRootName, with a version attribute, and fills it through serializeToNode; reading parses the
 * text and calls unSerializeFromNode. Nested records go through the parent-node pair, lists
 * through saveList and loadList. The tests pin the golden text, a table of reader results and
 * defaults, escaping and dropped characters, the checks that refuse deep nesting and document type
 * declarations before the DOM parses, and the helpers for ids, base64, assign and unique tags.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QXmlStreamReader>

#include <functional>
#include <thread>

#include "foundations/my_xml_base.h"

namespace {

// Joins the given lines, each followed by a newline, for comparing against golden text.
QByteArray lines(std::initializer_list<const char*> list)
{
    QByteArray text;
    for (const char* line : list) {
        text += line;
        text += '\n';
    }
    return text;
}

// A nested record one level below the outer one.
class TInner : public TMyXmlBase
{
public:
    // Inside a parent it appears as an inner element holding level.
    TInner() { XmlRootName = QStringLiteral("inner"); }
    void serializeToNode(QDomElement& element) override
    {
        writeInt32NodeValue(element, QStringLiteral("level"), level);
    }
    void unSerializeFromNode(QDomElement& element) override
    {
        level = readInt32NodeValue(element, QStringLiteral("level"), 0);
    }
    int level = 0;
};

class TItem : public TMyXmlBaseWithId
{
public:
    TItem() { XmlRootName = QStringLiteral("item"); }
    void serializeToNode(QDomElement& element) override
    {
        // The base part writes the id attribute seen on item in the golden text.
        TMyXmlBaseWithId::serializeToNode(element);
        writeStringNodeValue(element, QStringLiteral("caption"), caption);
    }
    void unSerializeFromNode(QDomElement& element) override
    {
        TMyXmlBaseWithId::unSerializeFromNode(element);
        caption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    }
    QString caption;
};

class TOuter : public TMyXmlBase
{
public:
    TOuter() { XmlRootName = QStringLiteral("outer"); }
    // The destructor empties the list through clearList; the tests hand items to a record by
    // appending new TItem and never free them themselves.
    ~TOuter() override { clearList(items); }
    void serializeToNode(QDomElement& element) override
    {
        writeStringNodeValue(element, QStringLiteral("name"), name);
        writeInt32NodeValue(element, QStringLiteral("count"), count);
        writeUInt32NodeValue(element, QStringLiteral("flags"), flags);
        writeInt64NodeValue(element, QStringLiteral("big"), big);
        writeBoolNodeValue(element, QStringLiteral("flag"), flag);
        writeDataNodeValue(element, QStringLiteral("data"), data);
        // The nested record adds its own inner element under this one.
        inner.serializeToParentNode(element);
        // Items go inside an items container element; an empty list still writes an empty items
        // element.
        saveList(QStringLiteral("items"), items, element);
    }
    void unSerializeFromNode(QDomElement& element) override
    {
        // Each read default matches the member initialiser below, so unreadable text, resetDefault
        // and a new record all give the same values.
        name = readStringNodeValue(element, QStringLiteral("name"), QStringLiteral("unnamed"));
        count = readInt32NodeValue(element, QStringLiteral("count"), -1);
        flags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
        big = readInt64NodeValue(element, QStringLiteral("big"), 0);
        flag = readBoolNodeValue(element, QStringLiteral("flag"), false);
        data = readDataNodeValue(element, QStringLiteral("data"));
        // A missing inner element leaves the nested record unchanged (see
        // UnreadableTextGivesDefaultsAndEmptyLists).
        inner.unSerializeFromParentNode(element);
        // loadList appends (see LoadListAppendsAndSkipsForeignElements), so the old items are
        // cleared first; otherwise reading twice would double the list.
        clearList(items);
        loadList(QStringLiteral("items"), items, element);
    }
    QString name = QStringLiteral("unnamed");
    int count = -1;
    unsigned int flags = 0;
    long long big = 0;
    bool flag = false;
    QByteArray data;
    TInner inner;
    QList<TItem*> items;
};

// Same root name as TOuter but a different type;
// AssignCopiesWrittenFieldsAndIdOnlyBetweenSameTypes uses it to show that assign copies nothing
// across types.
class TOtherType : public TMyXmlBase
{
public:
    TOtherType() { XmlRootName = QStringLiteral("outer"); }
    void serializeToNode(QDomElement&) override {}
    void unSerializeFromNode(QDomElement&) override {}
};

TEST(XmlBase, NestedRecordGoldenText)
{
    TOuter record;
    record.name = QStringLiteral("Office");
    record.count = -42;
    record.flags = 4294967295u;
    // The int64 minimum, written as −max − 1 because the literal 9223372036854775808 does not fit
    // a long long.
    record.big = -9223372036854775807LL - 1;
    record.flag = true;
    // Binary data with a zero byte and high bytes goes out base64-encoded in the data element.
    record.data = QByteArray("\x00\x01\xfe\xff", 4);
    record.inner.level = 2;
    auto* item = new TItem;
    item->id = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    // An empty caption is written as an empty element and reads back as an empty string, not as a
    // missing value.
    item->caption = QString();
    record.items.append(item);

    QByteArray text;
    ASSERT_TRUE(record.serialize(text));
    // Each nesting level indents one more space, the root carries the version attribute, and the
    // bool goes out as true.
    EXPECT_EQ(text,
              lines({"<?xml version='1.0'?>", "<outer version=\"70250\">", " <name>Office</name>",
                     " <count>-42</count>", " <flags>4294967295</flags>",
                     " <big>-9223372036854775808</big>", " <flag>true</flag>",
                     " <data>AAH+/w==</data>", " <inner>", "  <level>2</level>", " </inner>",
                     " <items>", "  <item id=\"{00000000-0000-0000-0000-000000000001}\">",
                     "   <caption></caption>", "  </item>", " </items>", "</outer>"}));

    TOuter copy;
    copy.unSerialize(text);
    EXPECT_EQ(copy.name, record.name);
    EXPECT_EQ(copy.count, -42);
    EXPECT_EQ(copy.flags, 4294967295u);
    EXPECT_EQ(copy.big, record.big);
    EXPECT_TRUE(copy.flag);
    EXPECT_EQ(copy.data, record.data);
    EXPECT_EQ(copy.inner.level, 2);
    ASSERT_EQ(copy.items.size(), 1);
    EXPECT_EQ(copy.items[0]->id, item->id);
    EXPECT_EQ(copy.items[0]->caption, QString());
}

TEST(XmlBase, EmptyListWritesEmptyContainerAndReadsBackEmpty)
{
    TOuter record;
    QByteArray text;
    ASSERT_TRUE(record.serialize(text));
    // An empty list still writes its container and empty data writes an empty element, so both
    // fields are present in the text.
    EXPECT_TRUE(text.contains("\n <items/>\n")) << text.constData();
    EXPECT_TRUE(text.contains("\n <data></data>\n")) << text.constData();

    TOuter copy;
    // The item appended before reading must be gone: reading replaces the list rather than adding
    // to it.
    copy.items.append(new TItem);
    copy.unSerialize(text);
    EXPECT_TRUE(copy.items.isEmpty());
}

// One reader table over every field type. Each row is read twice through the
// real unSerialize path, with two different defaults, so that "gives the default"
// is told apart from a parsed value that happens to equal one default.
enum class Kind { Int32, UInt32, Int64, Bool, Text, Bytes };

// Reads one element v as every type at once and writes nothing; it is only ever read, from texts
// built by documentOf.
class TProbe : public TMyXmlBase
{
public:
    TProbe() { XmlRootName = QStringLiteral("probe"); }
    void serializeToNode(QDomElement&) override {}
    void unSerializeFromNode(QDomElement& element) override
    {
        const QString v = QStringLiteral("v");
        i32 = readInt32NodeValue(element, v, second ? 99 : -7);
        u32 = readUInt32NodeValue(element, v, second ? 99u : 7u);
        i64 = readInt64NodeValue(element, v, second ? 99LL : -77LL);
        b = readBoolNodeValue(element, v, second);
        s = readStringNodeValue(element, v,
                                second ? QStringLiteral("dflt2") : QStringLiteral("dflt"));
        d = readDataNodeValue(element, v);
    }
    // Bytes are shown as hex so that the rows can state them as text.
    QString valueOf(Kind kind) const
    {
        switch (kind) {
        case Kind::Int32:
            return QString::number(i32);
        case Kind::UInt32:
            return QString::number(u32);
        case Kind::Int64:
            return QString::number(i64);
        case Kind::Bool:
            return b ? QStringLiteral("true") : QStringLiteral("false");
        case Kind::Text:
            return s;
        case Kind::Bytes:
            return QString::fromLatin1(d.toHex());
        }
        return QString();
    }
    // Gives, as text, the default passed to the reader in the current run. Bytes have no default,
    // which is why Bytes rows that find nothing expect an empty string.
    QString defaultOf(Kind kind) const
    {
        switch (kind) {
        case Kind::Int32:
            return second ? QStringLiteral("99") : QStringLiteral("-7");
        case Kind::UInt32:
            return second ? QStringLiteral("99") : QStringLiteral("7");
        case Kind::Int64:
            return second ? QStringLiteral("99") : QStringLiteral("-77");
        case Kind::Bool:
            return second ? QStringLiteral("true") : QStringLiteral("false");
        case Kind::Text:
            return second ? QStringLiteral("dflt2") : QStringLiteral("dflt");
        case Kind::Bytes:
            return QString();
        }
        return QString();
    }
    bool second = false;
    int i32 = 0;
    unsigned int u32 = 0;
    long long i64 = 0;
    bool b = false;
    QString s;
    QByteArray d;
};

// A marker that no value row uses; rows naming it expect defaultOf for the run.
const char* const DEFAULT = "<default>";

struct ReaderCase
{
    Kind kind;
    const char*
        document; // the whole text when it starts with "<?" or is not XML, else the root's body
    const char* expected; // DEFAULT for "the reader's default"
};

// The integer rows allow blanks around the number and a leading + or zeros, but hex, inner blanks,
// trailing letters and out-of-range values such as 2147483648 give the default, never a wrapped or
// partial number. bool takes only lowercase true or false with no blanks. An empty text element
// gives "" while a missing one gives the default. base64 skips blanks. When an element repeats,
// the first wins. Foreign root names and versions are read; unclosed or invalid documents give
// defaults.
const ReaderCase ReaderCases[] = {
    // int32
    {Kind::Int32, "<v>0</v>", "0"},
    {Kind::Int32, "<v>-2147483648</v>", "-2147483648"},
    {Kind::Int32, "<v>2147483647</v>", "2147483647"},
    {Kind::Int32, "<v>+12</v>", "12"},
    {Kind::Int32, "<v>  12 </v>", "12"},
    {Kind::Int32, "<v></v>", DEFAULT},
    {Kind::Int32, "<v/>", DEFAULT},
    {Kind::Int32, "", DEFAULT},
    {Kind::Int32, "<v>x</v>", DEFAULT},
    {Kind::Int32, "<v>12x</v>", DEFAULT},
    {Kind::Int32, "<v>1 2</v>", DEFAULT},
    {Kind::Int32, "<v>0x10</v>", DEFAULT},
    {Kind::Int32, "<v>4294967296</v>", DEFAULT},
    {Kind::Int32, "<v>2147483648</v>", DEFAULT},
    {Kind::Int32, "<v>-2147483649</v>", DEFAULT},
    {Kind::Int32, "<v>007</v>", "7"},
    {Kind::Int32, "<v>-0</v>", "0"},
    {Kind::Int32, "<v>-</v>", DEFAULT},
    {Kind::Int32, "<v>--5</v>", DEFAULT},
    {Kind::Int32, "<v>-12x</v>", DEFAULT},
    {Kind::Int32, "<v>5</v><v>6</v>", "5"},
    {Kind::Int32, "<w>5</w>", DEFAULT},
    {Kind::Int32, "<other_root><v>5</v></other_root>",
     DEFAULT}, // fields are children of the root only
    // uint32
    {Kind::UInt32, "<v>0</v>", "0"},
    {Kind::UInt32, "<v>4294967295</v>", "4294967295"},
    {Kind::UInt32, "<v> 4294967295\n</v>", "4294967295"},
    {Kind::UInt32, "<v>4294967296</v>", DEFAULT},
    {Kind::UInt32, "<v>-1</v>", DEFAULT},
    {Kind::UInt32, "<v></v>", DEFAULT},
    {Kind::UInt32, "", DEFAULT},
    {Kind::UInt32, "<v>abc</v>", DEFAULT},
    {Kind::UInt32, "<v>8</v><v>9</v>", "8"},
    // int64
    {Kind::Int64, "<v>0</v>", "0"},
    {Kind::Int64, "<v>-9223372036854775808</v>", "-9223372036854775808"},
    {Kind::Int64, "<v>9223372036854775807</v>", "9223372036854775807"},
    {Kind::Int64, "<v> -5 </v>", "-5"},
    {Kind::Int64, "<v>999999999999999999</v>", "999999999999999999"},
    {Kind::Int64, "<v>-1000000000000000000</v>", "-1000000000000000000"},
    {Kind::Int64, "<v>0009223372036854775807</v>", "9223372036854775807"},
    {Kind::Int64, "<v>9223372036854775808</v>", DEFAULT},
    {Kind::Int64, "<v>-9223372036854775809</v>", DEFAULT},
    {Kind::Int64, "<v></v>", DEFAULT},
    {Kind::Int64, "", DEFAULT},
    {Kind::Int64, "<v>1.5</v>", DEFAULT},
    {Kind::Int64, "<v>3</v><v>4</v>", "3"},
    // bool
    {Kind::Bool, "<v>true</v>", "true"},
    {Kind::Bool, "<v>false</v>", "false"},
    {Kind::Bool, "<v>True</v>", DEFAULT},
    {Kind::Bool, "<v>FALSE</v>", DEFAULT},
    {Kind::Bool, "<v>1</v>", DEFAULT},
    {Kind::Bool, "<v>0</v>", DEFAULT},
    {Kind::Bool, "<v> true </v>", DEFAULT},
    {Kind::Bool, "<v></v>", DEFAULT},
    {Kind::Bool, "", DEFAULT},
    {Kind::Bool, "<v>true</v><v>false</v>", "true"},
    {Kind::Bool, "<v>false</v><v>true</v>", "false"},
    // text
    {Kind::Text, "<v>hello</v>", "hello"},
    {Kind::Text, "<v></v>", ""},
    {Kind::Text, "<v/>", ""},
    {Kind::Text, "", DEFAULT},
    {Kind::Text, "<v> a b </v>", " a b "},
    {Kind::Text, "<v>A&amp;B &lt;x&gt; &quot;q&quot;</v>", "A&B <x> \"q\""},
    {Kind::Text, "<v>first</v><v>second</v>", "first"},
    // bytes
    {Kind::Bytes, "<v>AAH+/w==</v>", "0001feff"},
    {Kind::Bytes, "<v> AA H+\n/w== </v>", "0001feff"}, // blanks and line breaks are skipped
    {Kind::Bytes, "<v>QUJD</v><v>REVG</v>", "414243"},
    {Kind::Bytes, "<v></v>", ""},
    {Kind::Bytes, "", ""},
    // whole documents: unparsable text, foreign root names and versions
    {Kind::Int32, "<?xml version='1.0'?><anything version=\"1\"><v>17</v></anything>", "17"},
    {Kind::Int32, "<?xml version='1.0'?><probe><v>18</v></probe>", "18"},
    {Kind::Int32, "<probe version=\"70250\"><v>19</v></probe>", "19"},
    {Kind::Int32, "<?xml version='1.0'?><probe version=\"70250\"><v>5</v>", DEFAULT},
    {Kind::Int32, "<?xml version='1.0'?><probe><v>5</v></probe><second/>", DEFAULT},
    {Kind::Int32, "not xml at all", DEFAULT},
    {Kind::Int32, "@@EMPTY@@", DEFAULT},
    {Kind::Text, "<?xml version='1.0'?><probe><v>a\xef\xbf\xbf</v></probe>", DEFAULT},
    {Kind::Bool, "<?xml version='1.0'?><probe><v>true</v></probe", DEFAULT},
};

// Turns a row into the text to read. The marker @@EMPTY@@ becomes an empty array. Text starting
// with <? or <probe, or not starting with <, is used as it is unless it is empty. Everything else,
// the empty row included, becomes the body of a probe root, so an empty row gives a root without v
// while the marker gives no text at all.
QByteArray documentOf(const ReaderCase& row)
{
    const QByteArray document(row.document);
    if (document == "@@EMPTY@@")
        return QByteArray();
    if (document.startsWith("<?") || document.startsWith("<probe") || !document.startsWith('<')) {
        if (!document.isEmpty())
            return document;
    }
    return "<?xml version='1.0'?>\n<probe version=\"70250\">" + document + "</probe>\n";
}

TEST(XmlBase, ReaderTable)
{
    for (const ReaderCase& row : ReaderCases) {
        // Each row runs with both default sets, so a default is told apart from a parsed value.
        for (bool second : {false, true}) {
            TProbe probe;
            probe.second = second;
            // unSerialize reports true even for text it cannot read, as the unreadable rows show;
            // the outcome shows only in the fields.
            EXPECT_TRUE(probe.unSerialize(documentOf(row)));
            const QString expected = QByteArray(row.expected) == DEFAULT
                                         ? probe.defaultOf(row.kind)
                                         : QString::fromUtf8(row.expected);
            EXPECT_EQ(probe.valueOf(row.kind), expected)
                << "document: " << documentOf(row).constData() << " second default: " << second;
        }
    }
}

TEST(XmlBase, EscapingRoundTrip)
{
    const QString tricky = QStringLiteral("A&B <x> ]]> \"q\"");
    const QString withCr = QStringLiteral("line1\r\nline2\rend");
    const QString nonAscii =
        QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");

    TOuter record;
    for (const QString& value : {tricky, withCr, nonAscii}) {
        record.name = value;
        QByteArray text;
        ASSERT_TRUE(record.serialize(text));
        TOuter copy;
        copy.unSerialize(text);
        EXPECT_EQ(copy.name, value);
    }

    QByteArray text;
    record.name = tricky;
    record.serialize(text);
    // In text only & and < need escaping, plus the > of ]]>; a lone > and double quotes stay as
    // they are.
    EXPECT_TRUE(text.contains(" <name>A&amp;B &lt;x> ]]&gt; \"q\"</name>\n")) << text.constData();

    record.name = withCr;
    record.serialize(text);
    // Carriage returns go out as &#xd; because an XML reader turns a literal CR or CRLF into a
    // plain line feed; the line feed itself stays literal.
    EXPECT_TRUE(text.contains(" <name>line1&#xd;\nline2&#xd;end</name>\n")) << text.constData();

    // Outside ASCII goes out as UTF-8, not as character references.
    record.name = nonAscii;
    record.serialize(text);
    EXPECT_TRUE(text.contains(" <name>" + nonAscii.toUtf8() + "</name>\n")) << text.constData();
    EXPECT_FALSE(text.contains("&#"));
}

// Python's expat reads the record text back to the same values: the escaping
// and the UTF-8 are what any XML reader expects, not only ours.
TEST(XmlBase, ForeignXmlReaderAgrees)
{
    // Mixes escapes, CRLF, non-ASCII text and U+0001, which XML 1.0 cannot hold and which is
    // dropped on writing; that is why the expected name is passed through xmlSafeText.
    const QString value = QString::fromUtf8("A&B <x> ]]> \"q\"\r\ncaf\xc3\xa9 \xf0\x9f\x98\x80") +
                          QChar(0x01) + QStringLiteral("end");
    TOuter record;
    record.name = value;
    auto* item = new TItem;
    // In an attribute a reader turns a literal CR, LF or tab into a space, so the unchanged id
    // expected below means the writer must send these as references.
    item->id = QStringLiteral("a\"b<&>\r\n\tc");
    record.items.append(item);
    QByteArray text;
    ASSERT_TRUE(record.serialize(text));

    QProcess python;
    // The script prints the name and the id joined by | as UTF-16LE, read back below byte for byte
    // with no codec guessing.
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, xml.dom.minidom as m\n"
                        "d = m.parseString(sys.stdin.buffer.read()).documentElement\n"
                        "name = d.getElementsByTagName('name')[0].firstChild.data\n"
                        "item = d.getElementsByTagName('item')[0].getAttribute('id')\n"
                        "sys.stdout.buffer.write((name + '|' + item).encode('utf-16-le'))\n")});
    // Machines without python3 skip the test rather than fail it.
    if (!python.waitForStarted(10000))
        GTEST_SKIP() << "python3 is not available";
    python.write(text);
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    const QByteArray out = python.readAllStandardOutput();
    const QString parsed =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(out.constData()), out.size() / 2);
    EXPECT_EQ(parsed, TMyXmlBase::xmlSafeText(value) + QLatin1Char('|') + item->id);
}

TEST(XmlBase, IdAttributeEscapesAndRoundTrips)
{
    TItem item;
    item.id = QStringLiteral("a\"b<&>'c");
    QByteArray text;
    ASSERT_TRUE(item.serialize(text));
    // Inside the double-quoted value, the double quote, < and & are escaped; > and the single
    // quote stay as they are.
    EXPECT_TRUE(text.contains("id=\"a&quot;b&lt;&amp;>'c\"")) << text.constData();
    TItem copy;
    copy.unSerialize(text);
    EXPECT_EQ(copy.id, item.id);
}

// The DOM writes characters that XML 1.0 cannot hold as they are, and its reader
// then refuses the whole document. Such characters must never make a record
// unreadable: they are dropped on writing.
TEST(XmlBase, CharactersXmlCannotHoldAreDroppedSoTheRecordReadsBack)
{
    struct Case
    {
        QString value;
        QString readBack;
    };
    const QChar nul(0);
    // Dropped on writing: C0 controls other than tab, LF and CR, here U+0001, NUL, U+001B and
    // U+001F; the non-characters U+FFFE and U+FFFF; and unpaired surrogates, high or low. Kept:
    // tab, LF, U+FFFD and a proper surrogate pair.
    const Case cases[] = {
        {QStringLiteral("a") + QChar(0x01) + QStringLiteral("b"), QStringLiteral("ab")},
        {QStringLiteral("x") + nul + QStringLiteral("y"), QStringLiteral("xy")},
        {QStringLiteral("tab\there\nlf"), QStringLiteral("tab\there\nlf")},
        {QStringLiteral("esc") + QChar(0x1b) + QChar(0x1f), QStringLiteral("esc")},
        {QStringLiteral("nc") + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xFFFD),
         QStringLiteral("nc") + QChar(0xFFFD)},
        {QStringLiteral("lone") + QChar(0xD800) + QStringLiteral("hi"), QStringLiteral("lonehi")},
        {QStringLiteral("lone") + QChar(0xDC00), QStringLiteral("lone")},
        {QString::fromUtf8("\xf0\x9f\x98\x80"), QString::fromUtf8("\xf0\x9f\x98\x80")},
    };
    for (const Case& c : cases) {
        TOuter record;
        record.name = c.value;
        record.count = 5;
        auto* item = new TItem;
        item->id = c.value;
        record.items.append(item);
        QByteArray text;
        ASSERT_TRUE(record.serialize(text));
        // The DOM's own reader is lenient; a strict XML 1.0 reader must accept it too.
        QXmlStreamReader strict(text);
        while (!strict.atEnd())
            strict.readNext();
        // On error the text is printed as hex, so the offending bytes can be seen.
        EXPECT_FALSE(strict.hasError()) << text.toHex().constData();

        TOuter copy;
        copy.unSerialize(text);
        EXPECT_EQ(copy.name, c.readBack);
        EXPECT_EQ(copy.count, 5);
        ASSERT_EQ(copy.items.size(), 1);
        // The id attribute goes through the same dropping as element text.
        EXPECT_EQ(copy.items[0]->id, c.readBack);
    }
}

TEST(XmlBase, EmptyRootNameFailsAndLeavesOutputUntouched)
{
    TOuter record;
    record.XmlRootName.clear();
    QByteArray text("keep");
    // With no root name serialize fails before touching the output, and the base64 form is an
    // empty string.
    EXPECT_FALSE(record.serialize(text));
    EXPECT_EQ(text, QByteArray("keep"));
    EXPECT_EQ(record.serializeToBase64(), QString());
}

TEST(XmlBase, UnreadableTextGivesDefaultsAndEmptyLists)
{
    // Empty text, text that is not XML, a lone XML declaration, and bytes that are not text: each
    // reads as if the document had no fields.
    for (const QByteArray& data :
         {QByteArray(), QByteArray("garbage"), QByteArray("<?xml version='1.0'?>"),
          QByteArray("\xff\xfe\x00\x01", 4)}) {
        TOuter record;
        record.name = QStringLiteral("set");
        record.count = 3;
        record.flag = true;
        record.inner.level = 9;
        record.items.append(new TItem);
        // unSerialize reports true here as well; only the reset fields show that nothing was read.
        EXPECT_TRUE(record.unSerialize(data));
        EXPECT_EQ(record.name, QStringLiteral("unnamed"));
        EXPECT_EQ(record.count, -1);
        EXPECT_FALSE(record.flag);
        EXPECT_TRUE(record.items.isEmpty());
        // A missing nested element leaves the nested record as it was.
        EXPECT_EQ(record.inner.level, 9);
    }
}

// Elements nested levels deep: the record's root, a field, and filler elements
// inside that field up to the given total depth; closed, or left open.
QByteArray nestedRecord(int levels, bool closed)
{
    // Depth counts the root as 1 and pad as 2, so the filler runs from level 3. For example,
    // nestedRecord(5, true) holds outer, pad and three a elements, five levels in all. Unclosed
    // text ends after the last opening tag.
    QByteArray text("<?xml version='1.0'?><outer version='70250'><name>deep</name><count>");
    text += "7</count><pad>";
    for (int level = 3; level <= levels; ++level)
        text += "<a>";
    if (!closed)
        return text;
    for (int level = 3; level <= levels; ++level)
        text += "</a>";
    return text + "</pad></outer>";
}

// text read as a TOuter whose name starts "de" and whose count is 7, or refused as
// malformed before any parse (every field its default).
void expectRecordRead(const QByteArray& text, bool read)
{
    // Requires three answers to agree: the fields unSerialize leaves, what parseDocument returns,
    // and readableText at MaxNestingDepth. A record that reads only has a name starting with de,
    // since some rows replace deep with a variant carrying a bad byte.
    TOuter record;
    EXPECT_TRUE(record.unSerialize(text));
    if (read) {
        EXPECT_TRUE(record.name.startsWith(QLatin1String("de")));
    } else {
        EXPECT_EQ(record.name, QLatin1String("unnamed"));
    }
    EXPECT_EQ(record.count, read ? 7 : -1);
    QDomDocument document;
    EXPECT_EQ(TMyXmlBase::parseDocument(text, document), read);
    EXPECT_EQ(TMyXmlBase::readableText(text, TMyXmlBase::MaxNestingDepth), read);
}

// The DOM parser recurses once per level: a peer's record of 150 KB, a root and 50 000
// unclosed elements, overflowed the stack. Text nested deeper than the bound reads like
// any other malformed record; text at the bound still reads.
TEST(XmlBase, NestingDeeperThanTheBoundReadsAsMalformed)
{
    const int bound = TMyXmlBase::MaxNestingDepth;
    // In the rows with a byte that is not UTF-8 or with a control character, the stream reader
    // stops early and the tag count decides, so the depth alone sets the answer.
    struct
    {
        const char* name;
        QByteArray text;
        bool read;
    } cases[] = {
        {"at the bound", nestedRecord(bound, true), true},
        {"one level deeper", nestedRecord(bound + 1, true), false},
        {"one level deeper, unclosed", nestedRecord(bound + 1, false), false},
        {"50 000 unclosed levels", nestedRecord(50000, false), false},
        // Text the DOM takes although the stream reader stops at it: the tags decide.
        {"at the bound, not UTF-8", nestedRecord(bound, true).replace("deep", "de\xffp"), true},
        {"deeper, with a control character",
         nestedRecord(bound + 1, true).replace("deep", "de\x01p"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRecordRead(c.text, c.read);
    }
    // readableText takes the bound as an argument: raised by one, the deeper text passes.
    EXPECT_TRUE(TMyXmlBase::readableText(nestedRecord(bound + 1, true), bound + 1));
}

// The tag count never takes markup for less than it is; what is not an element
// (comments, CDATA, processing instructions, quoted values) is no level, and a
// self-closing element is one as the stream reader counts it.
TEST(XmlBase, TagCountSkipsWhatIsNoElement)
{
    struct
    {
        const char* name;
        QByteArray text;
        int levels; // the depth the count must find
    } cases[] = {
        {"plain", "<a><b><c/></b></a>", 3},
        {"self-closing root", "<a/>", 1},
        {"comment", "<a><!-- <b><b><b> --></a>", 1},
        {"CDATA", "<a><![CDATA[<b><b>]]></a>", 1},
        {"processing instruction", "<?xml version='1.0'?><a><?pi <b> ?></a>", 1},
        {"quoted > and />", "<a x='>' y=\"/>\"><b z='<'></b></a>", 2},
        {"unclosed", "<a><b><c>", 3},
        {"bytes that are not UTF-8", "<a>\xff<b>\x01</b></a>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing at the row's depth and failing one below pins the exact count. The comment,
        // CDATA and processing instruction rows count only a; quoted > and /> end no tag; the
        // self-closing c counts as a level.
        EXPECT_TRUE(TMyXmlBase::readableTags(c.text, c.levels));
        EXPECT_FALSE(TMyXmlBase::readableTags(c.text, c.levels - 1));
    }
    // Any other "<!" begins a document type declaration or a part of one.
    for (const char* text : {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a/>", "<a><!ENTITY e 'x'></a>"}) {
        SCOPED_TRACE(text);
        // A document type declaration is refused at any depth, and so is an <!ENTITY inside the
        // root.
        EXPECT_FALSE(TMyXmlBase::readableTags(text, TMyXmlBase::MaxNestingDepth));
    }
}

// Elements nested levels deep, the innermost one self-closing, with a control
// character in the first field so that the stream reader stops there and the tag
// count decides.
QByteArray selfClosingRecord(int levels)
{
    // Levels are counted as in nestedRecord: the filler opens levels 3 to levels − 1 and the
    // self-closing a is the last one. selfClosingRecord(5) holds outer, pad, two a and one empty
    // a, depth 5.
    QByteArray text("<?xml version='1.0'?><outer version='70250'><name>de\x01p</name>");
    text += "<count>7</count><pad>";
    for (int level = 3; level < levels; ++level)
        text += "<a>";
    text += "<a/>";
    for (int level = 3; level < levels; ++level)
        text += "</a>";
    return text + "</pad></outer>";
}

// text in UTF-16, little-endian, after its byte-order mark.
QByteArray utf16Text(const QString& text)
{
    // The byte-order mark FF FE marks little-endian text; after it come the string's 16-bit units
    // copied from its storage, two bytes each.
    return QByteArray("\xff\xfe") +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
}

// A text of 4 KB declaring an entity of 1 300 unclosed elements and using it 30
// times: the stream reader refused the declaration, the tag count skipped it and saw
// two levels, and the DOM expanded every reference into open elements, one call per
// level, until the stack overflowed. The program never writes a document type
// declaration, so any text with one reads like any other malformed text; markup that
// only looks like one, and everything the program writes, still reads.
TEST(XmlBase, DocumentTypeDeclarationReadsAsMalformed)
{
    const int bound = TMyXmlBase::MaxNestingDepth;
    const QByteArray open = QByteArray("<a>").repeated(1300);
    // Each entity repeats the one below it ten times, so l5 alone expands to 10^5 copies of l0.
    const QByteArray laughs = "<!ENTITY l0 'lol'>"
                              "<!ENTITY l1 '&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;'>"
                              "<!ENTITY l2 '&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;'>"
                              "<!ENTITY l3 '&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;'>"
                              "<!ENTITY l4 '&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;'>"
                              "<!ENTITY l5 '&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;'>";
    // Every row with a real declaration is refused wherever it stands: after a comment, in UTF-16,
    // without an internal subset, or inside the root. Rows where the text sits in a comment, a
    // processing instruction, CDATA or escaped text read normally.
    struct
    {
        const char* name;
        QByteArray text;
        bool read;
    } cases[] = {
        {"entity nesting",
         "<?xml version='1.0'?><!DOCTYPE outer [<!ENTITY e '" + open +
             "'>]><outer><name>deep</name><count>7</count><pad>" + QByteArray("&e;").repeated(30) +
             "</pad></outer>",
         false},
        {"exponential expansion",
         "<!DOCTYPE outer [" + laughs + "]><outer><name>&l5;</name><count>7</count></outer>",
         false},
        {"entity of plain text",
         "<!DOCTYPE outer [<!ENTITY n 'deep'>]><outer><name>&n;</name><count>7</count></outer>",
         false},
        {"declaration without subset",
         "<?xml version='1.0'?><!DOCTYPE outer><outer><name>deep</name><count>7</count></outer>",
         false},
        {"external declaration",
         "<!DOCTYPE outer SYSTEM 'outer.dtd'><outer><name>deep</name><count>7</count></outer>",
         false},
        {"declaration after a comment",
         "<!-- x --><!DOCTYPE outer><outer><name>deep</name><count>7</count></outer>", false},
        {"declaration in UTF-16",
         utf16Text(QStringLiteral("<!DOCTYPE outer [<!ENTITY n 'deep'>]><outer><name>&n;</name>"
                                  "<count>7</count></outer>")),
         false},
        {"declaration inside the root", "<outer><!DOCTYPE outer><name>deep</name></outer>", false},
        {"self-closing innermost at the bound", selfClosingRecord(bound), true},
        {"self-closing innermost one level deeper", selfClosingRecord(bound + 1), false},
        // Not a declaration: comments, processing instructions and CDATA may hold the
        // text, and an XML declaration is what the program writes first.
        {"in a comment",
         "<?xml version='1.0' encoding='UTF-8'?><!-- <!DOCTYPE x [<!ENTITY e 'y'>]> -->"
         "<outer><name>deep</name><count>7</count></outer>",
         true},
        {"in a processing instruction",
         "<?pi <!DOCTYPE x> ?><outer><name>deep</name><count>7</count></outer>", true},
        {"in CDATA",
         "<outer><name>deep<![CDATA[<!DOCTYPE x [<!ENTITY e 'y'>]>]]></name><count>7</count>"
         "</outer>",
         true},
        {"as escaped text", "<outer><name>deep&lt;!DOCTYPE x&gt;</name><count>7</count></outer>",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRecordRead(c.text, c.read);
    }

    // What the program writes carries its XML declaration and reads back.
    TOuter written;
    // A name that looks like a declaration has its < escaped on writing, so the written text holds
    // none and reads back.
    written.name = QStringLiteral("<!DOCTYPE outer>");
    written.count = 7;
    QByteArray text;
    ASSERT_TRUE(written.serialize(text));
    EXPECT_TRUE(text.startsWith("<?xml version='1.0'?>"));
    TOuter back;
    EXPECT_TRUE(back.unSerialize(text));
    EXPECT_EQ(back.name, written.name);
    EXPECT_EQ(back.count, 7);
}

// A text field that held only white space was written but read back as "": the DOM
// drops such text unless told to keep it.
TEST(XmlBase, WhiteSpaceOnlyTextReadsBack)
{
    for (const char* text : {" ", "\t", "\n", "  \t\n "}) {
        SCOPED_TRACE(QByteArray(text).toHex().constData());
        TOuter record;
        record.name = QString::fromLatin1(text);
        record.items.append(new TItem);
        record.items[0]->caption = QString::fromLatin1(text);
        QByteArray written;
        ASSERT_TRUE(record.serialize(written));
        TOuter back;
        // Without whitespace kept on reading, these names and captions would come back empty.
        EXPECT_TRUE(back.unSerialize(written));
        EXPECT_EQ(back.name, QString::fromLatin1(text));
        ASSERT_EQ(back.items.size(), 1);
        EXPECT_EQ(back.items[0]->caption, QString::fromLatin1(text));
        // The indentation between the elements is no field's text.
        EXPECT_EQ(back.count, -1);
        EXPECT_EQ(back.inner.level, 0);
    }
}

TEST(XmlBase, ResetDefaultGivesReaderDefaults)
{
    TOuter record;
    record.name = QStringLiteral("x");
    record.count = 10;
    record.data = "abc";
    record.items.append(new TItem);
    // resetDefault gives the read defaults, the same values as reading text with no fields, and
    // empties the list.
    record.resetDefault();
    EXPECT_EQ(record.name, QStringLiteral("unnamed"));
    EXPECT_EQ(record.count, -1);
    EXPECT_TRUE(record.data.isEmpty());
    EXPECT_TRUE(record.items.isEmpty());

    TItem item;
    item.resetDefault();
    // An item's id is reset to empty, not to a fresh id.
    EXPECT_EQ(item.id, QString());
}

TEST(XmlBase, Base64RoundTrip)
{
    TOuter record;
    record.name = QStringLiteral("b64");
    record.count = 77;
    QString text = record.serializeToBase64();
    QByteArray plain;
    record.serialize(plain);
    // serializeToBase64 is plain base64 of the text that serialize writes.
    EXPECT_EQ(text, QString::fromLatin1(plain.toBase64()));

    TOuter copy;
    EXPECT_TRUE(copy.unSerializeFromBase64(text));
    EXPECT_EQ(copy.name, QStringLiteral("b64"));
    EXPECT_EQ(copy.count, 77);

    QString garbage = QStringLiteral("!!!not base64");
    // Text that is not base64 still reports true and resets the record: count goes back to its
    // read default of −1.
    EXPECT_TRUE(copy.unSerializeFromBase64(garbage));
    EXPECT_EQ(copy.count, -1);
}

TEST(XmlBase, AssignCopiesWrittenFieldsAndIdOnlyBetweenSameTypes)
{
    TItem a;
    a.caption = QStringLiteral("cap");
    TItem b;
    // Each item draws a fresh id when it is constructed, so the two ids start out different.
    ASSERT_NE(a.id, b.id);
    // Between records of the same type, assign copies both the written fields and the id.
    b.assign(a);
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.caption, QStringLiteral("cap"));

    TOuter outer;
    outer.count = 12;
    TOtherType other;
    // From a different type, even one with the same root name, nothing is copied; the reverse call
    // only has to return.
    outer.assign(other);
    EXPECT_EQ(outer.count, 12);
    other.assign(outer);

    TOuter self;
    self.count = 4;
    // Assigning a record to itself leaves it as it was.
    self.assign(self);
    EXPECT_EQ(self.count, 4);
}

TEST(XmlBase, IdsAreFreshBracedLowerCaseUuids)
{
    // Braced lower-case hex in the 8-4-4-4-12 layout of a UUID.
    const QRegularExpression form(
        QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    TItem a;
    TItem b;
    EXPECT_TRUE(form.match(a.id).hasMatch()) << a.id.toStdString();
    EXPECT_TRUE(form.match(TMyXmlBaseWithId::newId()).hasMatch());
    EXPECT_NE(a.id, b.id);

    // Random (version 4, RFC 4122 variant) and distinct, across the refills of the
    // per-thread pool they are drawn from and across threads.
    QSet<QString> seen;
    // Each thread draws 1000 ids; all 2000 must match the form, be version-4 UUIDs of the DCE
    // variant, and be distinct.
    auto draw = [](QStringList& into) {
        for (int i = 0; i < 1000; ++i)
            into.append(TMyXmlBaseWithId::newId());
    };
    QStringList here;
    QStringList there;
    std::thread other(draw, std::ref(there));
    draw(here);
    other.join();
    for (const QString& id : here + there) {
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        const QUuid uuid(id);
        EXPECT_EQ(uuid.version(), QUuid::Random) << id.toStdString();
        EXPECT_EQ(uuid.variant(), QUuid::DCE) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000);

    // A missing id attribute reads as an empty id.
    a.unSerialize("<?xml version='1.0'?><item><caption>c</caption></item>");
    EXPECT_EQ(a.id, QString());
    EXPECT_EQ(a.caption, QStringLiteral("c"));
}

TEST(XmlBase, AppendUniqueTagKeepsOneElementAtTheFirstPlace)
{
    QDomDocument document;
    document.setContent(QStringLiteral("<r><a>1<b/></a><c/><a>2</a></r>"));
    QDomElement root = document.documentElement();
    root.firstChildElement(QStringLiteral("a"))
        .setAttribute(QStringLiteral("k"), QStringLiteral("v"));

    // With an existing a, the first one is kept in place along with its attribute, but its
    // children are removed.
    QDomElement a = TMyXmlBase::appendUniqueTag(root, QStringLiteral("a"));
    EXPECT_EQ(a, root.firstChildElement());
    EXPECT_FALSE(a.hasChildNodes());
    EXPECT_EQ(a.attribute(QStringLiteral("k")), QStringLiteral("v"));

    // A name that is not present yet is appended as the last child.
    QDomElement d = TMyXmlBase::appendUniqueTag(root, QStringLiteral("d"));
    EXPECT_EQ(d, root.lastChildElement());

    TProbe probe;
    // The writers use the same rule: writing c twice leaves one c element, holding the second
    // value.
    probe.writeInt32NodeValue(root, QStringLiteral("c"), 1);
    probe.writeInt32NodeValue(root, QStringLiteral("c"), 2);
    EXPECT_EQ(root.firstChildElement(QStringLiteral("c")).text(), QStringLiteral("2"));
    EXPECT_EQ(root.elementsByTagName(QStringLiteral("c")).count(), 1);

    QDomElement none;
    // On a null element appendUniqueTag returns a null element, writes do nothing, and reads give
    // the default.
    EXPECT_TRUE(TMyXmlBase::appendUniqueTag(none, QStringLiteral("x")).isNull());
    probe.writeStringNodeValue(none, QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(probe.readStringNodeValue(none, QStringLiteral("x"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST(XmlBase, ParentNodePairLeavesRecordUnchangedWithoutItsElement)
{
    QDomDocument document;
    document.setContent(QStringLiteral("<r><other/></r>"));
    QDomElement root = document.documentElement();
    TInner inner;
    inner.level = 5;
    // With no inner element present the record keeps level 5.
    inner.unSerializeFromParentNode(root);
    EXPECT_EQ(inner.level, 5);

    inner.serializeToParentNode(root);
    inner.level = 6;
    // Writing a second time replaces the inner element instead of adding another one.
    inner.serializeToParentNode(root);
    EXPECT_EQ(root.elementsByTagName(QStringLiteral("inner")).count(), 1);
    TInner back;
    back.unSerializeFromParentNode(root);
    EXPECT_EQ(back.level, 6);
}

TEST(XmlBase, LoadListAppendsAndSkipsForeignElements)
{
    QDomDocument document;
    document.setContent(QStringLiteral(
        "<r><items><item id=\"1\"/><stranger/><item id=\"2\"><caption>x</caption></item></items>"
        "<items><item id=\"3\"/></items></r>"));
    QDomElement root = document.documentElement();
    QList<TItem*> list;
    list.append(new TItem);
    // Reads only the first items element, so item 3 in the second is not read. It skips children
    // not named item and appends after the entry already in the list, giving 3 entries.
    TMyXmlBase::loadList(QStringLiteral("items"), list, root);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1]->id, QStringLiteral("1"));
    EXPECT_EQ(list[2]->id, QStringLiteral("2"));
    EXPECT_EQ(list[2]->caption, QStringLiteral("x"));
    TMyXmlBase::clearList(list);
    EXPECT_TRUE(list.isEmpty());

    QDomElement none;
    // A null parent adds nothing to the list.
    TMyXmlBase::loadList(QStringLiteral("items"), list, none);
    EXPECT_TRUE(list.isEmpty());
}

} // namespace
