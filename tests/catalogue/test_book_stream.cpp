/*
 * Compares TConnectionManager's loading and saving of book files against a QDomDocument baseline
 * built with TMyXmlBase helpers. Each side is reduced to per-record serialize() text passed
 * through sortedAttributes, so attribute order never decides a result. The lists are then compared
 * in order, groups first. The failure cases require the load to return false with both output
 * lists empty, and a book whose file is refused must keep its file byte for byte through a later
 * save. Tests that save point GlobalViewer::ConfigPath at a temporary directory and clear it
 * before returning.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QTemporaryDir>

#include "catalogue/connection_manager.h"
#include "catalogue/support_catalogue.h"
#include "foundations/global_viewer.h"

// Book files are read and written without a DOM tree; these cases check that the
// result is exactly what the DOM reader and writer make of the same text.

namespace {

// Each part of this text is an edge case both readers must handle alike: entity and character
// references in attribute values, a CDATA section, markup nested in a description, a
// whitespace-only caption, a repeated Caption, a comment splitting the mac text, and a second
// groups element. The load test expects two groups and two connections, so the group inside the
// second groups element is not read. The split mac must come back as "mac".
const char* TrickyBook = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a comment before the root -->
<address_book version="70250">
 <groups>
  <group id="{a&amp;&quot;&lt;&gt;&#9;&#10;x}" parent_group_id=""><caption>  padded  </caption><description><![CDATA[<raw> & ]]></description></group>
  <group id="{b}" parent_group_id="{a&amp;&quot;&lt;&gt;&#9;&#10;x}"><caption>   </caption><description>a<b>nested</b>c</description><fragment_root> true</fragment_root></group>
 </groups>
 <groups><group id="{ignored}"/></groups>
 <connections>
  <connection id="{c}" parent_group_id="{b}"><Caption>A&amp;B &lt;x&gt; ]]&gt; "q" ä€🔑</Caption><peer_id>&#x1F511;&#65;</peer_id><comment>line1&#13;&#10;line2&#9;tab</comment><Port> 6000 </Port><Flags>4294967295</Flags><ColorDepth>261</ColorDepth><SavePass>true</SavePass><pwd_v2>abc=</pwd_v2><certificate>UEVN
TQ==</certificate><Caption>second caption is ignored</Caption><!-- note --><mac>m<!-- split -->ac</mac></connection>
  <connection id="" parent_group_id=""><InternalID>{only-internal}</InternalID><ConstProportions>True</ConstProportions></connection>
 </connections>
</address_book>
<!-- trailing comment -->
)";

// Builds the reference texts by parsing with TMyXmlBase::parseDocument, loading groups and then
// connections from the root with loadList, and serializing each record. This follows the order the
// test uses for the streamed objects, so index i on both sides names the same record. The loaded
// objects are deleted here, so the caller owns nothing. EXPECT_TRUE is used rather than
// ASSERT_TRUE because gtest's fatal assertions need a void function.
QStringList domRecordTexts(const QByteArray& content)
{
    QDomDocument document;
    EXPECT_TRUE(TMyXmlBase::parseDocument(content, document));
    QDomElement root = document.documentElement();
    QList<TGroup*> groups;
    QList<TConnection*> connections;
    TMyXmlBase::loadList(QStringLiteral("groups"), groups, root);
    TMyXmlBase::loadList(QStringLiteral("connections"), connections, root);
    QStringList texts;
    for (TGroup* group : groups) {
        QByteArray text;
        group->serialize(text);
        texts << QString::fromUtf8(sortedAttributes(text));
    }
    for (TConnection* connection : connections) {
        QByteArray text;
        connection->serialize(text);
        texts << QString::fromUtf8(sortedAttributes(text));
    }
    qDeleteAll(groups);
    qDeleteAll(connections);
    return texts;
}

// Builds the expected saved file through the DOM writer. Each record gets an element named by its
// XmlRootName under a container from appendUniqueTag, filled by serializeToNode. The document is
// then printed with an indent of one and its attributes sorted, like the file it is compared with.
QByteArray domBookText(const QList<TGroup*>& groups, const QList<TConnection*>& connections)
{
    QDomDocument document;
    // The root name and version must match what saveAddressBooks writes, because the comparison
    // covers the whole file and not only the records.
    document.setContent(QByteArray("<?xml version='1.0'?><address_book version='70250'/>"));
    QDomElement root = document.documentElement();
    QDomElement groupContainer = TMyXmlBase::appendUniqueTag(root, QStringLiteral("groups"));
    for (TGroup* group : groups) {
        QDomElement element = document.createElement(group->XmlRootName);
        groupContainer.appendChild(element);
        group->serializeToNode(element);
    }
    QDomElement connectionContainer =
        TMyXmlBase::appendUniqueTag(root, QStringLiteral("connections"));
    for (TConnection* connection : connections) {
        QDomElement element = document.createElement(connection->XmlRootName);
        connectionContainer.appendChild(element);
        connection->serializeToNode(element);
    }
    return sortedAttributes(document.toString(1).toUtf8());
}

} // namespace

TEST(BookStream, ReadsWhatTheDomReaderReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("book.xml"));
    ASSERT_TRUE(writeTextFile(path, TrickyBook));
    TConnectionManager manager;
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    ASSERT_TRUE(manager.loadAddressBooksFromFile(QString(), path, connections, groups));
    ASSERT_EQ(groups.size(), 2);
    ASSERT_EQ(connections.size(), 2);

    // The load fixes change only run-time ids, parents, book ids and port 0; undo
    // nothing and compare the stored form, which holds none of the run-time ids.
    QStringList streamTexts;
    for (TGroup* group : groups) {
        QByteArray text;
        group->serialize(text);
        streamTexts << QString::fromUtf8(sortedAttributes(text));
    }
    for (TConnection* connection : connections) {
        QByteArray text;
        connection->serialize(text);
        streamTexts << QString::fromUtf8(sortedAttributes(text));
    }
    // The DOM side gets the key character as literal UTF-8 bytes instead of a reference, so both
    // readers see the same code point and their serialized records can be compared.
    QByteArray domInput(TrickyBook);
    domInput.replace("&#x1F511;", "\xF0\x9F\x94\x91");
    const QStringList domTexts = domRecordTexts(domInput);
    ASSERT_EQ(streamTexts.size(), domTexts.size());
    for (int i = 0; i < domTexts.size(); ++i)
        EXPECT_EQ(streamTexts[i].toStdString(), domTexts[i].toStdString());
    EXPECT_EQ(groups[0]->caption, QStringLiteral("  padded  "));
    EXPECT_EQ(connections[0]->mac, QStringLiteral("mac"));
    // The DOM reader cuts character references above U+FFFF to 16 bits; the
    // stream reads them whole, so here the two differ on purpose.
    EXPECT_EQ(connections[0]->peer_id, QString::fromUtf8("\xF0\x9F\x94\x91") + QLatin1Char('A'));
    qDeleteAll(groups);
    qDeleteAll(connections);
}

TEST(BookStream, WritesWhatTheDomWriterWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GlobalViewer::ConfigPath = dir.path();
    TConnectionManager manager;
    TAddressBookList none;
    manager.setAddressBookList(none);
    manager.fillRoots();

    // The string holds every code point from 1 to 0x7F, including control characters XML 1.0
    // cannot carry. It adds multi-byte text, a surrogate pair, runs of "]]>" and "]>", a
    // noncharacter and a lone high surrogate. Whatever the DOM writer makes of these, the stream
    // writer must make the same.
    QString every;
    for (ushort code = 1; code < 0x80; ++code)
        every += QChar(code);
    every += QString::fromUtf8("ä€\xF0\x9F\x94\x91]]>]>]]]>") + QChar(0xfffe) + QChar(0xd800);
    auto* group = new TGroup();
    group->ab_id = QStringLiteral("general");
    group->storedId = every;
    // Tab, CR, LF and a quote in an attribute value are what attribute-value normalization changes
    // on reread, so the writer's escaping of each is compared here.
    group->storedParentId = QStringLiteral("\t\r\n\"");
    group->caption = every;
    ASSERT_TRUE(manager.addGroup(*group));
    auto* connection = new TConnection();
    connection->ab_id = QStringLiteral("general");
    connection->storedParentId = every;
    connection->Caption = every;
    connection->comment = QStringLiteral(" ");
    connection->certificate = QByteArray(300, '\xfe');
    connection->Flags = 0xfffffffeu;
    connection->fps = -1;
    ASSERT_TRUE(manager.addConnection(*connection));
    // This connection belongs to another book and must not appear in general_ab.xml, because the
    // expected text is built from the general book's group and connection only.
    auto* other = new TConnection();
    other->ab_id = QStringLiteral("another book");
    ASSERT_TRUE(manager.addConnection(*other));

    ASSERT_TRUE(manager.saveAddressBooks());
    const QString file = dir.filePath(QStringLiteral("address_books/general_ab.xml"));
    EXPECT_EQ(sortedAttributes(readTextFile(file)), domBookText({group}, {connection}));
    GlobalViewer::ConfigPath.clear();
}

TEST(BookStream, MalformedTextFailsWithoutObjects)
{
    // Each text is malformed in a different way: an element left open inside groups, a second root
    // element, and a prefixed root whose prefix is undeclared and whose end tag is cut off.
    const QByteArray cases[] = {
        "<address_book><groups><group id=\"a\"></groups></address_book>",
        "<address_book/><second/>",
        "<a:b xmlns:q=\"x\"><groups/></a:b",
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QByteArray& content : cases) {
        const QString path = dir.filePath(QStringLiteral("bad.xml"));
        ASSERT_TRUE(writeTextFile(path, content));
        TConnectionManager manager;
        QList<TConnection*> connections;
        QList<TGroup*> groups;
        EXPECT_FALSE(
            manager.loadAddressBooksFromFile(QStringLiteral("b"), path, connections, groups))
            << content.constData();
        EXPECT_TRUE(connections.isEmpty());
        EXPECT_TRUE(groups.isEmpty());
        QDomDocument document;
        // The DOM parser must reject the same text, which shows that each case is malformed for
        // both readers.
        EXPECT_FALSE(document.setContent(content)) << content.constData();
    }
}

TEST(BookStream, UndefinedEntityRefusesTheBookAndKeepsItsFile)
{
    // The DOM reader would take this text; it is not well-formed, and refusing it
    // keeps the file out of every save rather than guessing at its content.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GlobalViewer::ConfigPath = dir.path();
    const QString file = dir.filePath(QStringLiteral("address_books/general_ab.xml"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("address_books"))));
    const QByteArray content = "<address_book><connections><connection id=\"x\">"
                               "<Caption>&unknown;</Caption></connection></connections>"
                               "</address_book>";
    ASSERT_TRUE(writeTextFile(file, content));
    TConnectionManager manager;
    TAddressBookList none;
    manager.setAddressBookList(none);
    // The load reports failure, and the save that follows also fails, leaving the file exactly as
    // written.
    EXPECT_FALSE(manager.loadAddressBooks());
    EXPECT_FALSE(manager.saveAddressBooks());
    EXPECT_EQ(readTextFile(file), content);
    GlobalViewer::ConfigPath.clear();
}
