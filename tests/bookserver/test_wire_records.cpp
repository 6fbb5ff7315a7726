/*
 * Checks the XML wire form of address-book records: a book with its connection and group children,
 * a list of books, the operation-info record, and the base64 password fields. Text comparisons go
 * through recordText, which sorts attributes so that expected lines can list them in a fixed
 * order. bookWithChildren builds one book with one connection and one group. connectionLines and
 * groupLines give those children's expected lines at a given indent level, and round trips through
 * unSerialize check that values come back.
 */
#include <gtest/gtest.h>

#include "bookserver/my_ab_list.h"
#include "catalogue/support_catalogue.h"
#include "foundations/common_utils.h"

namespace {

QByteArray recordText(TMyXmlBase& record)
{
    QByteArray text;
    EXPECT_TRUE(record.serialize(text));
    return sortedAttributes(text);
}

// The caller owns the returned book. flags is the largest 32-bit unsigned value, to check that it
// is written in full and without a sign.
TMyABEntity* bookWithChildren()
{
    auto* book = new TMyABEntity();
    book->id = QStringLiteral("{book}");
    book->caption = QStringLiteral("Shared");
    book->flags = 4294967295u;
    auto* connection = new TMyABConnectionEntity();
    connection->id = QStringLiteral("{c}");
    connection->parent_id = QStringLiteral("{g}");
    connection->ab_id = QStringLiteral("{book}");
    connection->caption = QStringLiteral("PC");
    connection->port = 5650;
    connection->enc_pwd = QStringLiteral("pw");
    book->connections.append(connection);
    auto* group = new TMyABGroupEntity();
    group->id = QStringLiteral("{g}");
    group->ab_id = QStringLiteral("{book}");
    group->caption = QStringLiteral("Folder");
    group->flags = 7;
    book->groups.append(group);
    return book;
}

// Expected lines for the child connection at the given indent. Every field it does not set appears
// with its default, and "pw" appears as "cAB3AA==", the same value the password test checks.
QStringList connectionLines(int level)
{
    return elementLines(level, "<qor_ab_connection id=\"{c}\" parent_id=\"{g}\">",
                        "qor_ab_connection",
                        {{"ab_id", "{book}"},
                         {"caption", "PC"},
                         {"read_only", "false"},
                         {"sync_disabled", "false"},
                         {"comment", ""},
                         {"sort_order", "0"},
                         {"peer_host", ""},
                         {"port", "5650"},
                         {"use_ip_v6", "false"},
                         {"use_cascade_connect", "false"},
                         {"cascade_host", ""},
                         {"allow_callback", "false"},
                         {"use_internet_id", "false"},
                         {"peer_id", ""},
                         {"use_custom_server", "false"},
                         {"custom_server_address", ""},
                         {"custom_server_port", "0"},
                         {"use_inet_id_ip_v6", "false"},
                         {"inet_id_use_pin", "false"},
                         {"inet_id_pin", ""},
                         {"proxy_settings", ""},
                         {"auto_logon", "false"},
                         {"save_password", "false"},
                         {"enc_pwd", "cAB3AA=="},
                         {"need_my_user_name", "false"},
                         {"my_user_name", ""},
                         {"my_user_password", ""},
                         {"my_user_save_password", "false"}});
}

// Expected lines for the child group: its flags of 7, and an empty parent_id attribute because the
// group sits at the top level.
QStringList groupLines(int level)
{
    return elementLines(
        level, "<qor_ab_group id=\"{g}\" parent_id=\"\">", "qor_ab_group",
        {{"ab_id", "{book}"}, {"caption", "Folder"}, {"read_only", "false"}, {"flags", "7"}});
}

} // namespace

TEST(WireRecords, BookWritesChildrenOnlyWithTheSecondOption)
{
    std::unique_ptr<TMyABEntity> book(bookWithChildren());
    const QStringList head{
        "<?xml version='1.0'?>",         "<ab_entity id=\"{book}\" version=\"70250\">",
        " <caption>Shared</caption>",    " <description></description>",
        " <read_only>false</read_only>", " <flags>4294967295</flags>"};
    // Without option2 only the book's own fields are written, and the children are left out.
    EXPECT_EQ(recordText(*book), textOf(QStringList(head) << "</ab_entity>"));

    // option2 set to 1 adds the connections and groups, and the same option is handed on to the
    // child connection.
    book->serializeOptions.option2 = 1;
    QStringList lines(head);
    lines << " <qor_ab_connections>" << connectionLines(2) << " </qor_ab_connections>"
          << " <qor_ab_groups>" << groupLines(2) << " </qor_ab_groups>"
          << "</ab_entity>";
    EXPECT_EQ(recordText(*book), textOf(lines));
    EXPECT_EQ(book->connections[0]->serializeOptions.option2, 1);
}

// A list with option2 set nests each book with its children. Only the root element carries the
// version attribute.
TEST(WireRecords, ListGivesItsOptionsToItsBooks)
{
    TMyABList list;
    list.id = QStringLiteral("{list}");
    list.books.append(bookWithChildren());
    list.serializeOptions.option2 = 1;
    QStringList lines{"<?xml version='1.0'?>",
                      "<ab_list id=\"{list}\" version=\"70250\">",
                      " <ab_entities>",
                      "  <ab_entity id=\"{book}\">",
                      "   <caption>Shared</caption>",
                      "   <description></description>",
                      "   <read_only>false</read_only>",
                      "   <flags>4294967295</flags>",
                      "   <qor_ab_connections>"};
    lines << connectionLines(4) << "   </qor_ab_connections>"
          << "   <qor_ab_groups>" << groupLines(4) << "   </qor_ab_groups>"
          << "  </ab_entity>"
          << " </ab_entities>"
          << "</ab_list>";
    EXPECT_EQ(recordText(list), textOf(lines));

    TMyABList copy;
    QByteArray text;
    ASSERT_TRUE(list.serialize(text));
    // A round trip keeps the child connection's password and the group's flags.
    copy.unSerialize(text);
    ASSERT_EQ(copy.books.size(), 1);
    ASSERT_EQ(copy.books[0]->connections.size(), 1);
    EXPECT_EQ(copy.books[0]->connections[0]->enc_pwd, QStringLiteral("pw"));
    EXPECT_EQ(copy.books[0]->groups[0]->flags, 7u);
}

TEST(WireRecords, ReadingABookReplacesChildrenAndForcesItsId)
{
    std::unique_ptr<TMyABEntity> book(bookWithChildren());
    // The element's id replaces the book's id. Its connections replace the old ones, and groups
    // are emptied because the text has none. The <skip/> element is ignored.
    book->unSerialize("<ab_entity id=\"{other}\"><qor_ab_connections>"
                      "<qor_ab_connection id=\"{x}\"><ab_id>elsewhere</ab_id></qor_ab_connection>"
                      "<skip/></qor_ab_connections></ab_entity>");
    EXPECT_EQ(book->id, QStringLiteral("{other}"));
    ASSERT_EQ(book->connections.size(), 1);
    EXPECT_TRUE(book->groups.isEmpty());
    TMyABConnectionEntity* connection = book->connections[0];
    // The connection's ab_id is forced to the book's id even though the element says elsewhere.
    // Port and parent_id take their defaults because the text omits them.
    EXPECT_EQ(connection->ab_id, QStringLiteral("{other}"));
    EXPECT_EQ(connection->port, 0);
    EXPECT_EQ(connection->parent_id, QString());

    // Reading an element with no children empties the connections.
    book->unSerialize("<ab_entity/>");
    EXPECT_TRUE(book->connections.isEmpty());
}

TEST(WireRecords, PasswordsTravelAsUtf16LittleEndianBase64)
{
    // The expected wire text for both password fields, each case checked by a round trip; an empty
    // password gives empty element text.
    struct
    {
        QString password;
        const char* wire;
    } cases[] = {
        {QString(), ""},
        {QStringLiteral("pw"), "cAB3AA=="},
        {QStringLiteral("ä€"), "5ACsIA=="},
        {QString::fromUtf8("\xF0\x9F\x94\x91"), "PdgR3Q=="},
    };
    for (const auto& c : cases) {
        TMyABConnectionEntity entity;
        entity.my_user_password = c.password;
        entity.enc_pwd = c.password;
        QByteArray text;
        ASSERT_TRUE(entity.serialize(text));
        EXPECT_TRUE(text.contains(QByteArray("<enc_pwd>") + c.wire + "</enc_pwd>")) << c.wire;
        EXPECT_TRUE(
            text.contains(QByteArray("<my_user_password>") + c.wire + "</my_user_password>"));
        TMyABConnectionEntity copy;
        copy.unSerialize(text);
        EXPECT_EQ(copy.enc_pwd, c.password);
        EXPECT_EQ(copy.my_user_password, c.password);
    }
    // An odd trailing byte is dropped.
    TMyABConnectionEntity odd;
    // Four base64 characters give three bytes, so the last byte has no partner and only the first
    // UTF-16 unit is kept.
    odd.unSerialize("<qor_ab_connection><enc_pwd>cAB3</enc_pwd></qor_ab_connection>");
    EXPECT_EQ(odd.enc_pwd, QStringLiteral("p"));
}

TEST(WireRecords, BookLookUpIgnoresCaseAndTakesTheLast)
{
    TMyABList list;
    const char* ids[] = {"{AbC}", "{x}", "{abc}"};
    for (const char* id : ids) {
        auto* book = new TMyABEntity();
        book->id = QString::fromLatin1(id);
        list.books.append(book);
    }
    // Matching ignores case and the last match wins: "{ABC}" matches books 0 and 2, and book 2 is
    // returned. The id is not trimmed, so " {x}" finds nothing, and blank or empty ids give null.
    EXPECT_EQ(list.getAddressBookById(QStringLiteral("{ABC}")), list.books[2]);
    EXPECT_EQ(list.getAddressBookById(QStringLiteral("{X}")), list.books[1]);
    EXPECT_EQ(list.getAddressBookById(QStringLiteral(" {x}")), nullptr);
    EXPECT_EQ(list.getAddressBookById(QStringLiteral("   ")), nullptr);
    EXPECT_EQ(list.getAddressBookById(QString()), nullptr);

    // Text that does not parse empties the list.
    list.unSerialize("not xml");
    EXPECT_TRUE(list.books.isEmpty());
}

TEST(WireRecords, MoveRequest)
{
    TMyABOperationInfo info;
    info.source_address_book_id = QStringLiteral("a");
    info.dest_address_book_id = QStringLiteral("b");
    info.dest_group_id = QStringLiteral("{g}");
    // data_1 holds a one-item string list in UTF-16 form; its base64 goes on the wire, and
    // source_group_id and data_2 are written as empty elements.
    info.data_1 = TCommonUtils::saveTextAsStringListUtf16({QStringLiteral("a")});
    EXPECT_EQ(recordText(info),
              textOf({"<?xml version='1.0'?>", "<qor_ab_operation_info version=\"70250\">",
                      " <source_address_book_id>a</source_address_book_id>",
                      " <dest_address_book_id>b</dest_address_book_id>",
                      " <source_group_id></source_group_id>", " <dest_group_id>{g}</dest_group_id>",
                      " <data_1>//5hAA0ACgA=</data_1>", " <data_2></data_2>",
                      "</qor_ab_operation_info>"}));
    TMyABOperationInfo copy;
    // assign copies data_1 across and leaves data_2 empty.
    copy.assign(info);
    EXPECT_EQ(copy.data_1, info.data_1);
    EXPECT_EQ(copy.data_2, QByteArray());
}
