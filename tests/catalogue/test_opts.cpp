/*
 * A hand-written options file is loaded into TOpts, checked field by field, saved again and
 * compared line by line with an expected text, once for each of three states of the saved sign-in
 * password. Because a saved password is encrypted with a fresh vector each time, the written
 * element is cut out by maskLogonPassword and checked by reading the file back. Two smaller tests
 * show that missing elements give empty lists and defaults, and that the book list handed to the
 * connection manager comes back without the entry marked as the default book.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "catalogue/support_catalogue.h"
#include "foundations/global_viewer.h"
#include "foundations/hash_utils.h"
#include "hostlink/my_encryption.h"

namespace {

// Produces logon_password as the options file stores it: UTF-16 text encrypted under the simple
// key handle, then Base64. The empty-password case also goes through encryption.
QString encryptedLogonPassword(const QString& password)
{
    QByteArray blob;
    EXPECT_TRUE(
        TMyEncryption::encryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), password, blob));
    return THashUtils::DataToBase64(blob);
}

QByteArray defaultConnectionText()
{
    // Embedded Base64-encoded as default_connection; the test decodes it again and expects Port
    // 7000.
    return "<?xml version='1.0'?>\n<connection version=\"70250\">\n <Port>7000</Port>\n"
           "</connection>\n";
}

// Two books (one wrongly marked as the built-in book), the Base64 fields, a bad
// checked mode, a skip list and a server list with one server.
QByteArray handWrittenConfig(const QString& logonPassword)
{
    // %1 takes the Base64 default connection and %2 the logon password. The second book lists
    // caption before id and the server has port 0 and checked_mode "abc", so the text tests how
    // reading copes and how writing normalises.
    return QStringLiteral(R"(<?xml version='1.0'?>
<options version="70250">
 <address_book_list>
  <books>
   <address_book><id>{b1}</id><active>true</active><default_book>true</default_book><caption>General copy</caption><file_name>/x/general_ab.xml</file_name><enable_online_sync>false</enable_online_sync><server_connect_id></server_connect_id></address_book>
   <address_book><caption>Shared</caption><id>{b2}</id><active>false</active><file_name>/x/shared.xml</file_name><enable_online_sync>true</enable_online_sync><server_connect_id>{s1}</server_connect_id></address_book>
  </books>
 </address_book_list>
 <state_main_window>AAEC</state_main_window>
 <geometry_main_window>/w==</geometry_main_window>
 <state_items_header></state_items_header>
 <default_connection>%1</default_connection>
 <last_xml_group_id>{g}</last_xml_group_id>
 <last_address_book_id>{b2}</last_address_book_id>
 <checked_mode>abc</checked_mode>
 <skipped_ab_list>;x;y</skipped_ab_list>
 <server_connect_context>
  <qor_servers>
   <server_connect id="{s1}"><caption>Srv</caption><host>ab.example</host><port>0</port><use_ip_v_6>true</use_ip_v_6><pwd>PWD</pwd><sid>SID</sid><certificate>Q0VSVA==</certificate></server_connect>
  </qor_servers>
  <logon_user_name>op</logon_user_name>
  <logon_password>%2</logon_password>
  <selected_connect_id>{S1}</selected_connect_id>
  <auto_sign_in>true</auto_sign_in>
 </server_connect_context>
</options>
)")
        .arg(THashUtils::DataToBase64(defaultConnectionText()), logonPassword)
        .toUtf8();
}

QByteArray expectedConfig(bool secretsKept)
{
    // Differs from the input where the writer normalises: the second book gains default_book false
    // and id comes first, checked_mode becomes 0, sid is emptied, pwd is kept only when
    // secretsKept, and logon_password is the mask. sortedAttributes makes attribute order
    // irrelevant.
    return sortedAttributes(textOf({
        "<?xml version='1.0'?>",
        "<options version=\"70250\">",
        " <address_book_list>",
        "  <books>",
        "   <address_book>",
        "    <id>{b1}</id>",
        "    <active>true</active>",
        "    <default_book>true</default_book>",
        "    <caption>General copy</caption>",
        "    <file_name>/x/general_ab.xml</file_name>",
        "    <enable_online_sync>false</enable_online_sync>",
        "    <server_connect_id></server_connect_id>",
        "   </address_book>",
        "   <address_book>",
        "    <id>{b2}</id>",
        "    <active>false</active>",
        "    <default_book>false</default_book>",
        "    <caption>Shared</caption>",
        "    <file_name>/x/shared.xml</file_name>",
        "    <enable_online_sync>true</enable_online_sync>",
        "    <server_connect_id>{s1}</server_connect_id>",
        "   </address_book>",
        "  </books>",
        " </address_book_list>",
        " <state_main_window>AAEC</state_main_window>",
        " <geometry_main_window>/w==</geometry_main_window>",
        " <state_items_header></state_items_header>",
        QStringLiteral(" <default_connection>%1</default_connection>")
            .arg(THashUtils::DataToBase64(defaultConnectionText())),
        " <last_xml_group_id>{g}</last_xml_group_id>",
        " <last_address_book_id>{b2}</last_address_book_id>",
        " <checked_mode>0</checked_mode>",
        " <skipped_ab_list>;x;y</skipped_ab_list>",
        " <server_connect_context>",
        "  <qor_servers>",
        "   <server_connect id=\"{s1}\">",
        "    <caption>Srv</caption>",
        "    <host>ab.example</host>",
        "    <port>0</port>",
        "    <use_ip_v_6>true</use_ip_v_6>",
        secretsKept ? "    <pwd>PWD</pwd>" : "    <pwd></pwd>",
        // The session id is never written.
        "    <sid></sid>",
        "    <certificate>Q0VSVA==</certificate>",
        "   </server_connect>",
        "  </qor_servers>",
        "  <logon_user_name>op</logon_user_name>",
        "  <logon_password>*</logon_password>",
        "  <selected_connect_id>{S1}</selected_connect_id>",
        "  <auto_sign_in>true</auto_sign_in>",
        " </server_connect_context>",
        "</options>",
    }));
}

// The saved password is encrypted with a fresh vector each time; it is checked by
// reading the file back and masked for the text comparison.
QByteArray maskLogonPassword(const QByteArray& text, QString& stored)
{
    // Compiled once; captured(1) takes the first match's content, while replace masks every
    // occurrence. With no element, stored stays empty.
    static const QRegularExpression element(
        QStringLiteral("<logon_password>([^<]*)</logon_password>"));
    QString source = QString::fromUtf8(text);
    stored = element.match(source).captured(1);
    source.replace(element, QStringLiteral("<logon_password>*</logon_password>"));
    return source.toUtf8();
}

} // namespace

struct TConfigCase
{
    const char* name;
    QString storedPassword;
    QString loadedPassword;
    // Whether the server's pwd survives the save; only the case with a loadable sign-in password
    // keeps it.
    bool secretsKept;
};

TEST(OptionsFile, HandWrittenConfigIsWrittenBackAsRead)
{
    // A real encrypted password, an encrypted empty one, and "AAAA", which does not decrypt; the
    // last two both load as empty and lose pwd on save.
    const TConfigCase cases[] = {
        {"saved sign-in password", encryptedLogonPassword(QStringLiteral("signin")), "signin",
         true},
        {"no saved password", encryptedLogonPassword(QString()), "", false},
        {"undecryptable password", QStringLiteral("AAAA"), "", false},
    };
    for (const TConfigCase& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.xml"));
        ASSERT_TRUE(writeTextFile(path, handWrittenConfig(c.storedPassword)));

        TOpts opts(path);
        ASSERT_TRUE(opts.load());
        // The unreadable "abc" is read as 0.
        EXPECT_EQ(opts.checked_mode, 0) << c.name;
        // AAEC from the file is decoded from Base64 into these three bytes.
        EXPECT_EQ(opts.state_main_window, QByteArray::fromHex("000102")) << c.name;
        EXPECT_EQ(opts.address_book_list.books.size(), 2) << c.name;
        ASSERT_EQ(opts.server_connect_context->servers.size(), 1) << c.name;
        TSyncServerConnect* server = opts.server_connect_context->servers[0];
        EXPECT_EQ(server->port, 0) << c.name;
        EXPECT_EQ(server->certificate, QByteArray("CERT")) << c.name;
        EXPECT_EQ(opts.server_connect_context->logonPassword, c.loadedPassword) << c.name;
        EXPECT_TRUE(opts.server_connect_context->autoSignIn) << c.name;
        TConnection defaults;
        // default_connection holds the decoded connection XML, so unSerialize recovers its port.
        defaults.unSerialize(opts.default_connection);
        EXPECT_EQ(defaults.Port, 7000) << c.name;

        ASSERT_TRUE(opts.save(true)) << c.name;
        QString stored;
        const QByteArray written = maskLogonPassword(readTextFile(path), stored);
        // A password that was not saved leaves the element empty; a saved one is
        // written encrypted.
        EXPECT_EQ(stored.isEmpty(), c.loadedPassword.isEmpty()) << c.name;
        // The plaintext never appears in the file.
        EXPECT_FALSE(stored.contains(QStringLiteral("signin"))) << c.name;
        TOpts reread(path);
        ASSERT_TRUE(reread.load());
        // The encrypted text differs on each save, so a read-back is the only check that it still
        // decrypts to the same password.
        EXPECT_EQ(reread.server_connect_context->logonPassword, c.loadedPassword) << c.name;
        EXPECT_EQ(sortedAttributes(written), expectedConfig(c.secretsKept)) << c.name;
    }
}

TEST(OptionsFile, MissingPartsGiveEmptyListsAndDefaults)
{
    // An empty path; unSerialize is fed text directly without any file.
    TOpts opts{QString()};
    opts.unSerialize("<options><checked_mode>2</checked_mode></options>");
    EXPECT_TRUE(opts.address_book_list.books.isEmpty());
    EXPECT_TRUE(opts.server_connect_context->servers.isEmpty());
    // Only checked_mode is given; everything else keeps its default.
    EXPECT_EQ(opts.checked_mode, 2);
    EXPECT_EQ(opts.default_connection, QByteArray());
    EXPECT_EQ(opts.server_connect_context->logonPassword, QString());
    EXPECT_FALSE(opts.server_connect_context->autoSignIn);
}

TEST(OptionsFile, BookListReachesTheManagerWithoutTheMarkedEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    ASSERT_TRUE(writeTextFile(path, handWrittenConfig(QString())));
    TOpts opts(path);
    ASSERT_TRUE(opts.load());
    // ConfigPath points into the temporary directory before the manager is built and is cleared at
    // the end.
    GlobalViewer::ConfigPath = dir.path();
    TConnectionManager manager;
    manager.setAddressBookList(opts.address_book_list);
    // The manager holds three books, one more than the file listed.
    ASSERT_EQ(manager.addressBookList.books.size(), 3);
    TAddressBookList back;
    manager.getAddressBookList(back);
    // Only {b2} comes back, so {b1}, marked default_book, is not returned to the options.
    ASSERT_EQ(back.books.size(), 1);
    EXPECT_EQ(back.books[0]->id, QStringLiteral("{b2}"));
    GlobalViewer::ConfigPath.clear();
}
