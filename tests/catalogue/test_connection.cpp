/*
 * Exercises the connection record end to end: its XML writing and reading rules, its two kinds of
 * id, the encrypted password fields, and its mappings to internet-id settings and to the
 * address-book server entity. Written text is compared through recordText and the expected-text
 * builders from support_catalogue, so both sides of every comparison go through the same
 * normalisation. The password tests check the stored format against an external openssl process,
 * so they need an openssl executable on the path and fail, rather than skip, without one. Each
 * test builds its own objects and none depends on another's state.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "bookserver/my_ab_list.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "catalogue/support_catalogue.h"
#include "foundations/global_const.h"
#include "foundations/hash_utils.h"
#include "hostlink/internet_id_settings.h"

namespace {

// Braced GUID of 38 characters, the length the id tests expect of generated ids, so it can stand
// in wherever a stored id is written.
const QString StoredId = QStringLiteral("{11111111-2222-4333-8444-555555555555}");

// Serializes a record and passes the text through sortedAttributes. A failed serialize is reported
// as a test failure, but the text is still returned, so the comparison that follows fails as well.
QByteArray recordText(TMyXmlBase& record)
{
    QByteArray text;
    EXPECT_TRUE(record.serialize(text));
    return sortedAttributes(text);
}

// Builds the expected serialized connection: the XML declaration, then the lines elementLines
// makes from an opening tag and the element list. The id attribute is taken from the value of the
// first element pair, so callers must pass a non-empty list whose first entry carries the stored
// id. The version attribute 70250 is a fixed part of the tag.
QByteArray connectionText(const QString& parentId, const QVector<QPair<QString, QString>>& elements)
{
    QStringList lines{QStringLiteral("<?xml version='1.0'?>")};
    lines << elementLines(0,
                          QStringLiteral("<connection id=\"%1\" parent_group_id=\"%2\" "
                                         "version=\"70250\">")
                              .arg(elements.first().second, parentId),
                          QStringLiteral("connection"), elements);
    return textOf(lines);
}

} // namespace

TEST(ConnectionRecord, NewConnectionWritesEveryStoredElementInOrder)
{
    TConnection connection;
    connection.storedId = StoredId;
    // A fresh connection with a known stored id writes the full element list in the order
    // newConnectionElements gives, with an empty parent id.
    EXPECT_EQ(recordText(connection), connectionText("", newConnectionElements(StoredId)));
}

TEST(ConnectionRecord, EmptyElementReadsReaderDefaults)
{
    TConnection connection;
    // A bare root element must yield the values the reader falls back to, which
    // readerDefaultElements lists for an empty id.
    connection.unSerialize("<connection/>");
    auto expected = readerDefaultElements(QString());
    // Read without "id" and "InternalID": the stored id is empty.
    EXPECT_EQ(recordText(connection), connectionText("", expected));
}

TEST(ConnectionRecord, FieldsWrittenReadBackIntoAFreshObject)
{
    // Every field here sits at an edge: XML-special and non-ASCII text in Caption, Port 0, all
    // bits set in Flags, a negative fps and a certificate holding NUL and 0xff bytes. Any lossy
    // write or read therefore shows up as a text difference.
    TConnection source;
    source.storedParentId = QStringLiteral("{p}");
    source.Caption = QStringLiteral("Büro & <Lab>");
    source.PeerHost = QStringLiteral("host.example");
    source.Port = 0;
    source.ColorDepth = TCommonUtils::pf24bit;
    source.Flags = 0xffffffffu;
    source.fps = -3;
    source.certificate = QByteArray("\x00\x01\xff pem", 7);
    source.inet_id_pin = QStringLiteral("4711");
    source.SavePass = true;
    source.setPassword(QStringLiteral("secret"));
    // loggedOn and keyHandle are session state, and the copy below must not take them from the
    // text.
    source.loggedOn = true;
    source.keyHandle = 42;

    TConnection copy;
    QByteArray text;
    ASSERT_TRUE(source.serialize(text));
    copy.unSerialize(text);
    EXPECT_EQ(recordText(copy), recordText(source));
    // The run-time id is not read back: the copy keeps the one it drew when constructed, while the
    // stored id travels through the text.
    EXPECT_NE(copy.runtimeId, source.runtimeId);
    EXPECT_EQ(copy.storedId, source.storedId);
    // The stored parent id that was written becomes the run-time parent id of the reading object
    // as well.
    EXPECT_EQ(copy.runtimeParentId, QStringLiteral("{p}"));
    EXPECT_FALSE(copy.loggedOn);
    EXPECT_EQ(copy.keyHandle, 0u);
    // The password survives the round trip through its encrypted field.
    EXPECT_EQ(copy.password(), QStringLiteral("secret"));
}

TEST(ConnectionRecord, AssignKeepsTargetRuntimeState)
{
    TConnection source;
    source.Caption = QStringLiteral("copied");
    TConnection target;
    const QString runtimeId = target.runtimeId;
    target.loggedOn = true;
    target.keyHandle = 7;
    target.directAddress = QStringLiteral("10.0.0.1");
    // assign copies the stored content, including the stored id, but leaves the target's run-time
    // id, logon state, key handle and direct address as they were.
    target.assign(source);
    EXPECT_EQ(target.Caption, QStringLiteral("copied"));
    EXPECT_EQ(target.storedId, source.storedId);
    EXPECT_EQ(target.runtimeId, runtimeId);
    EXPECT_TRUE(target.loggedOn);
    EXPECT_EQ(target.keyHandle, 7u);
    EXPECT_EQ(target.directAddress, QStringLiteral("10.0.0.1"));
}

TEST(ConnectionRecord, NewConnectionHasTwoDifferentIds)
{
    TConnection connection;
    // 38 is the length of a braced GUID such as StoredId. The two ids are drawn independently, and
    // internalId reports the stored one.
    EXPECT_EQ(connection.runtimeId.size(), 38);
    EXPECT_EQ(connection.storedId.size(), 38);
    EXPECT_NE(connection.runtimeId, connection.storedId);
    EXPECT_EQ(connection.internalId(), connection.storedId);
}

// Records read from a book take their stored ids from the text: the blanks made for
// reading draw only what the text cannot give, a connection's run-time id.
TEST(ConnectionRecord, BlanksForReadingDrawOnlyTheRunTimeIdOfAConnection)
{
    // newForReading returns an owning raw pointer, held here in unique_ptr. Two blanks must not
    // share a run-time id, and each starts with the default Port and a non-null hostVersion, like
    // a constructed connection.
    const std::unique_ptr<TConnection> first(TConnection::newForReading());
    const std::unique_ptr<TConnection> second(TConnection::newForReading());
    EXPECT_EQ(first->runtimeId.size(), 38);
    EXPECT_NE(first->runtimeId, second->runtimeId);
    EXPECT_TRUE(first->storedId.isEmpty());
    EXPECT_EQ(first->XmlRootName, TConnection().XmlRootName);
    EXPECT_EQ(first->Port, TConnection::DefaultPort);
    ASSERT_NE(first->hostVersion, nullptr);

    const std::unique_ptr<TGroup> group(TGroup::newForReading());
    // A group blank draws no id at all. Reading an id attribute then sets both its run-time and
    // its stored id to that value.
    EXPECT_TRUE(group->runtimeId.isEmpty());
    EXPECT_TRUE(group->storedId.isEmpty());
    EXPECT_EQ(group->XmlRootName, TGroup().XmlRootName);
    group->unSerialize("<group id=\"{G}\"/>");
    EXPECT_EQ(group->runtimeId, QStringLiteral("{G}"));
    EXPECT_EQ(group->storedId, QStringLiteral("{G}"));
}

struct TIdCase
{
    const char* xml;
    const char* storedId;
};

TEST(ConnectionRecord, StoredIdComesFromAttributeElseInternalId)
{
    // The id attribute wins when it is non-empty. An empty or missing attribute falls back to the
    // InternalID element, and with neither the stored id stays empty.
    const TIdCase cases[] = {
        {"<connection id=\"A\"><InternalID>B</InternalID></connection>", "A"},
        {"<connection id=\"\"><InternalID>B</InternalID></connection>", "B"},
        {"<connection><InternalID>B</InternalID></connection>", "B"},
        {"<connection/>", ""},
    };
    for (const TIdCase& c : cases) {
        TConnection connection;
        connection.unSerialize(c.xml);
        EXPECT_EQ(connection.storedId, QString::fromLatin1(c.storedId)) << c.xml;
    }
}

struct TFieldCase
{
    const char* element;
    int colorDepth;
    int cpuUsage;
    int port;
};

TEST(ConnectionRecord, NumericReadingRules)
{
    // Each case gives the expected ColorDepth, CPUUsage and Port; the untouched fields show the
    // defaults 0, 1 and 5650. 261 reads back as 5 and a non-numeric ColorDepth reads 0. CPUUsage
    // and Port accept 0. A Port of 4294967296, one past the 32-bit unsigned range, keeps the
    // default, and surrounding spaces are ignored.
    const TFieldCase cases[] = {
        {"<ColorDepth>261</ColorDepth>", 5, 1, 5650}, {"<ColorDepth>x</ColorDepth>", 0, 1, 5650},
        {"<CPUUsage>0</CPUUsage>", 0, 0, 5650},       {"<Port>0</Port>", 0, 1, 0},
        {"<Port>4294967296</Port>", 0, 1, 5650},      {"<Port> 77 </Port>", 0, 1, 77},
    };
    for (const TFieldCase& c : cases) {
        TConnection connection;
        connection.unSerialize(QByteArray("<connection>") + c.element + "</connection>");
        EXPECT_EQ(int(connection.ColorDepth), c.colorDepth) << c.element;
        EXPECT_EQ(connection.CPUUsage, c.cpuUsage) << c.element;
        EXPECT_EQ(connection.Port, c.port) << c.element;
    }
}

// --- passwords ----------------------------------------------------------------

namespace {

QByteArray storageKey()
{
    // The key the password fields are encrypted with, decoded from Base64 so it can be handed to
    // openssl as hex.
    return THashUtils::Base64ToData(GlobalConst::simpleCryptKey());
}

// Runs openssl with the given arguments, feeding input on stdin and collecting stdout. Returns
// false if the process does not start within 10 s, does not finish within 10 s, or exits non-zero;
// output is set only on success.
bool runOpenssl(const QStringList& arguments, const QByteArray& input, QByteArray& output)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    // Closing the write channel lets openssl see the end of its input and finish; without it
    // waitForFinished would run into its timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return false;
    output = process.readAllStandardOutput();
    return true;
}

} // namespace

TEST(ConnectionPasswords, EmptyPasswordStoresEmptyField)
{
    // An empty password is stored as an empty field rather than as an encrypted empty string, and
    // it reads back empty. The same holds for the my-user password.
    TConnection connection;
    connection.setPassword(QString());
    EXPECT_EQ(connection.pwd_v2, QString());
    EXPECT_EQ(connection.password(), QString());
    connection.setMyUserPassword(QString());
    EXPECT_EQ(connection.my_user_password_v2, QString());
}

TEST(ConnectionPasswords, SamePasswordTwiceGivesDifferentTexts)
{
    TConnection connection;
    connection.setPassword(QStringLiteral("abcde"));
    const QString first = connection.pwd_v2;
    connection.setPassword(QStringLiteral("abcde"));
    // Encrypting the same text twice gives different stored texts, so each call draws a new IV,
    // and both texts still decrypt.
    EXPECT_NE(first, connection.pwd_v2);
    EXPECT_EQ(connection.password(), QStringLiteral("abcde"));
    // 5 UTF-16 code units: 20 + 16 bytes, 48 characters of Base64.
    EXPECT_EQ(THashUtils::Base64ToData(first).size(), 36);
    // Base64 turns 36 bytes into 36 / 3 * 4 = 48 characters. The 16 bytes beyond the 20-byte
    // header and IV are the 10 bytes of UTF-16, padded to one AES block.
    EXPECT_EQ(first.size(), 48);

    // Putting an older stored text back shows that decryption depends only on the field, not on
    // state left behind by the last setPassword.
    connection.pwd_v2 = first;
    EXPECT_EQ(connection.password(), QStringLiteral("abcde"));
}

TEST(ConnectionPasswords, WrongValuesReadEmpty)
{
    // Each of these values must make both getters return an empty string instead of failing.
    const char* values[] = {"not base64 !!", "AAAA", "qmIBAAAAAAAAAAAAAAAAAAAAAAA=",
                            "qmIBAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
    for (const char* value : values) {
        TConnection connection;
        connection.pwd_v2 = QString::fromLatin1(value);
        connection.my_user_password_v2 = QString::fromLatin1(value);
        EXPECT_EQ(connection.password(), QString()) << value;
        EXPECT_EQ(connection.myUserPassword(), QString()) << value;
    }
}

TEST(ConnectionPasswords, StoredPasswordDecryptsWithOpenssl)
{
    TConnection connection;
    const QString secret = QStringLiteral("pässwörd-1234");
    connection.setMyUserPassword(secret);
    // The stored layout is checked from outside: after the header, a 16-byte IV at offset 4, then
    // AES-256-CBC ciphertext from offset 20. openssl decrypts that ciphertext with the storage key
    // to the UTF-16 bytes of the secret.
    const QByteArray blob = THashUtils::Base64ToData(connection.my_user_password_v2);
    // More than 20 bytes means at least one byte of ciphertext follows the header and IV, so the
    // mid calls below cut real data.
    ASSERT_GT(blob.size(), 20);
    // [int32 LE 70250][IV][ciphertext]
    EXPECT_EQ(blob.left(4), QByteArray::fromHex("6a120100"));
    QByteArray plain;
    ASSERT_TRUE(runOpenssl(
        {"enc", "-d", "-aes-256-cbc", "-K", storageKey().toHex(), "-iv", blob.mid(4, 16).toHex()},
        blob.mid(20), plain));
    EXPECT_EQ(plain, TCommonUtils::stringToUtf16ByteArray(secret));
}

TEST(ConnectionPasswords, ValueMadeWithOpensslReadsBack)
{
    // The reverse direction: password() must accept a value assembled by hand from the header, a
    // fixed IV and openssl output. The reader therefore relies on nothing but that layout and the
    // key.
    const QString secret = QStringLiteral("made outside");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QByteArray cipher;
    ASSERT_TRUE(runOpenssl({"enc", "-aes-256-cbc", "-K", storageKey().toHex(), "-iv", iv.toHex()},
                           TCommonUtils::stringToUtf16ByteArray(secret), cipher));
    TConnection connection;
    connection.pwd_v2 = THashUtils::DataToBase64(QByteArray::fromHex("6a120100") + iv + cipher);
    EXPECT_EQ(connection.password(), secret);
}

// --- mappings -----------------------------------------------------------------

TEST(ConnectionMappings, InternetIdSettingsBothWays)
{
    TConnection connection;
    connection.peer_id = QStringLiteral("123456789");
    connection.use_internet_id = true;
    connection.use_custom_inet_server = true;
    connection.inet_server = QStringLiteral("id.example");
    connection.inet_id_port = 0;
    connection.use_inet_id_ip_v_6 = true;
    connection.inet_id_use_pin = true;
    connection.inet_id_pin = QStringLiteral("99");
    TInternetIdSettings settings;
    // readIdSettings copies the connection's internet-id fields into the settings, with a port of
    // 0 kept as 0.
    connection.readIdSettings(settings);
    EXPECT_EQ(settings.internet_id, QStringLiteral("123456789"));
    EXPECT_TRUE(settings.use_inet_connection);
    EXPECT_EQ(settings.inet_id_port, 0);
    EXPECT_TRUE(settings.use_inet_id_ipv6);

    TConnection target;
    target.peer_id = QStringLiteral("kept");
    // With false, applyIdSettings takes the internet-id fields but leaves peer_id alone; with true
    // it overwrites peer_id too.
    target.applyIdSettings(settings, false);
    EXPECT_EQ(target.peer_id, QStringLiteral("kept"));
    EXPECT_TRUE(target.use_internet_id);
    EXPECT_EQ(target.inet_server, QStringLiteral("id.example"));
    EXPECT_EQ(target.inet_id_pin, QStringLiteral("99"));
    target.applyIdSettings(settings, true);
    EXPECT_EQ(target.peer_id, QStringLiteral("123456789"));
}

TEST(ConnectionMappings, ServerRecordRoundTrip)
{
    TConnection source;
    source.storedParentId = QStringLiteral("{parent}");
    source.ab_id = QStringLiteral("book");
    source.Caption = QStringLiteral("cap");
    source.readOnly = true;
    source.comment = QStringLiteral("c");
    source.sort_order = 3;
    source.PeerHost = QStringLiteral("h");
    source.Port = 1234;
    source.UseCascadeConnect = true;
    source.CascadeHost = QStringLiteral("ch");
    source.use_internet_id = true;
    source.peer_id = QStringLiteral("p");
    source.inet_server = QStringLiteral("s");
    source.inet_id_port = 99;
    source.proxySettings = QStringLiteral("proxy");
    source.AutoLogin = true;
    source.SavePass = true;
    source.setPassword(QStringLiteral("pw"));
    source.my_user_name = QStringLiteral("u");
    source.setMyUserPassword(QStringLiteral("upw"));
    source.my_user_save_password = true;
    source.RenderMode = 3;

    TMyABConnectionEntity entity;
    // The server entity carries both passwords as clear text, and inet_id_port lands in
    // custom_server_port. sync_disabled mirrors the connection's sync_disable, which is false by
    // default.
    source.assignToConnectionEntity(entity);
    EXPECT_EQ(entity.id, source.storedId);
    EXPECT_EQ(entity.parent_id, QStringLiteral("{parent}"));
    EXPECT_EQ(entity.enc_pwd, QStringLiteral("pw"));
    EXPECT_EQ(entity.my_user_password, QStringLiteral("upw"));
    EXPECT_EQ(entity.custom_server_port, 99);
    EXPECT_FALSE(entity.sync_disabled);

    TConnection target;
    // Syncing a fresh connection from the entity restores ids, caption, flags, port, proxy and
    // both passwords. RenderMode keeps the fresh connection's 1.
    target.syncWithConnectionEntity(entity);
    EXPECT_EQ(target.storedId, source.storedId);
    EXPECT_EQ(target.storedParentId, QStringLiteral("{parent}"));
    EXPECT_EQ(target.Caption, QStringLiteral("cap"));
    EXPECT_TRUE(target.readOnly);
    EXPECT_EQ(target.Port, 1234);
    EXPECT_EQ(target.proxySettings, QStringLiteral("proxy"));
    EXPECT_EQ(target.password(), QStringLiteral("pw"));
    EXPECT_EQ(target.myUserPassword(), QStringLiteral("upw"));
    EXPECT_EQ(target.RenderMode, 1); // display settings stay local
}

TEST(ConnectionMappings, SyncDisabledTakesOnlyIdentityAndName)
{
    TMyABConnectionEntity entity;
    entity.parent_id = QStringLiteral("{p}");
    entity.ab_id = QStringLiteral("b");
    entity.caption = QStringLiteral("server name");
    entity.read_only = true;
    entity.port = 1;
    entity.comment = QStringLiteral("server comment");
    entity.enc_pwd = QStringLiteral("server pw");

    TConnection connection;
    connection.sync_disable = true;
    connection.setPassword(QStringLiteral("local"));
    // With sync_disable set, only id, parent, book id, caption and read-only come from the entity.
    // Port keeps its default 5650, comment stays empty and the local password survives.
    connection.syncWithConnectionEntity(entity);
    // entity.id was never set, so the stored id takes whatever a default entity holds.
    EXPECT_EQ(connection.storedId, entity.id);
    EXPECT_EQ(connection.storedParentId, QStringLiteral("{p}"));
    EXPECT_EQ(connection.ab_id, QStringLiteral("b"));
    EXPECT_EQ(connection.Caption, QStringLiteral("server name"));
    EXPECT_TRUE(connection.readOnly);
    EXPECT_EQ(connection.Port, 5650);
    EXPECT_EQ(connection.comment, QString());
    EXPECT_EQ(connection.password(), QStringLiteral("local"));
}

TEST(ConnectionHelpers, AuthMethodToAuthKind)
{
    // Each row is a method and its expected kind. Methods 1 to 4 map to 1 << (method - 1), that is
    // 1, 2, 4 and 8. Anything outside that range, negative values included, maps to 0.
    const int table[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {0, 0}, {5, 0}, {-1, 0}};
    for (const auto& row : table)
        EXPECT_EQ(TConnection::authMethodToAuthKind(row[0]), row[1]) << row[0];
}

TEST(ConnectionHelpers, ToConnectionFromPointersAndVariants)
{
    TConnection connection;
    TGroup group;
    // toConnection takes a void pointer that must point at the TMyXmlBase part of a record, which
    // is why every argument is cast through TMyXmlBase* first. It returns the connection only when
    // the record is one, and null for null or for a group. The QVariant overload also gives null
    // for an empty variant or one holding a non-pointer, and toGroup mirrors all this for groups.
    EXPECT_EQ(TConnection::toConnection(static_cast<void*>(static_cast<TMyXmlBase*>(&connection))),
              &connection);
    EXPECT_EQ(TConnection::toConnection(static_cast<void*>(nullptr)), nullptr);
    EXPECT_EQ(TConnection::toConnection(static_cast<void*>(static_cast<TMyXmlBase*>(&group))),
              nullptr);
    EXPECT_EQ(TConnection::toConnection(
                  QVariant::fromValue(static_cast<void*>(static_cast<TMyXmlBase*>(&connection)))),
              &connection);
    EXPECT_EQ(TConnection::toConnection(
                  QVariant::fromValue(static_cast<void*>(static_cast<TMyXmlBase*>(&group)))),
              nullptr);
    EXPECT_EQ(TConnection::toConnection(QVariant()), nullptr);
    EXPECT_EQ(TConnection::toConnection(QVariant(QStringLiteral("text"))), nullptr);
    EXPECT_EQ(TGroup::toGroup(
                  QVariant::fromValue(static_cast<void*>(static_cast<TMyXmlBase*>(&connection)))),
              nullptr);
    EXPECT_EQ(
        TGroup::toGroup(QVariant::fromValue(static_cast<void*>(static_cast<TMyXmlBase*>(&group)))),
        &group);
}
