/*
 * Tests for three XML-backed records: a message, Internet ID settings and viewer authentication
 * credentials. Each one must write a fixed text with one element per line in declared order, and
 * read that text back. The two helpers build the expected text and run serialize through the
 * common TMyXmlBase reference. Tests that read first fill every field with other values, so they
 * prove that unSerialize replaces each field, and resets any absent element to its default, rather
 * than leaving old values in place.
 */
#include <gtest/gtest.h>

#include "hostlink/internet_id_settings.h"
#include "hostlink/my_message.h"
#include "hostlink/my_viewer_auth_credentials.h"

#include <climits>

namespace {

// Appends a newline after every given line, the last included, so lines({"a", "b"}) yields
// "a\nb\n". This matches the tests' expectation that serialize ends its text with a newline after
// the closing root tag.
QByteArray lines(std::initializer_list<const char*> list)
{
    QByteArray text;
    for (const char* line : list)
        text += QByteArray(line) + '\n';
    return text;
}

// A false return from serialize is only a non-fatal failure, so the caller still compares whatever
// text was produced. Taking the base reference lets one helper serve all three record types.
QByteArray serialized(TMyXmlBase& record)
{
    QByteArray out;
    EXPECT_TRUE(record.serialize(out));
    return out;
}

} // namespace

// --- message record ---------------------------------------------------------------------

TEST(TMyMessage, DefaultMessageIsTenLines)
{
    // An empty string is written as an empty element pair, not a self-closing tag, and every
    // numeric field is written as 0.
    TMyMessage message;
    EXPECT_EQ(serialized(message), lines({
                                       "<?xml version='1.0'?>",
                                       "<qorm_message version=\"70250\">",
                                       " <code>0</code>",
                                       " <string_param></string_param>",
                                       " <string_param_2></string_param_2>",
                                       " <string_param_3></string_param_3>",
                                       " <int_param>0</int_param>",
                                       " <int_32_param>0</int_32_param>",
                                       " <data></data>",
                                       "</qorm_message>",
                                   }));
}

// Covers escaping, encoding and binary data in one record. The root tag carries version 70250 here
// too, the same as the default message.
TEST(TMyMessage, FilledMessageTextAndRoundTrip)
{
    TMyMessage message;
    message.code = 530;
    message.string_param = QString::fromUtf8("a<b & \"ä\"");
    message.string_param_2 = QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
    message.string_param_3 = QStringLiteral("line1\nline2");
    message.int_param = -1;
    message.int_32_param = INT_MIN;
    message.data = QByteArray::fromHex("00ff10");
    const QByteArray text = serialized(message);
    // Only < and & are escaped; the double quotes stay literal. The ä goes out as its UTF-8 bytes
    // C3 A4, and the newline in string_param_3 is written raw, so that element spans two lines.
    // data is base64: bytes 00 ff 10 give the bits 000000 001111 111100 010000, which read as
    // "AP8Q".
    EXPECT_EQ(text, lines({
                        "<?xml version='1.0'?>",
                        "<qorm_message version=\"70250\">",
                        " <code>530</code>",
                        " <string_param>a&lt;b &amp; \"\xC3\xA4\"</string_param>",
                        " <string_param_2>{1b4e28ba-2fa1-11d2-883f-0016d3cca427}</string_param_2>",
                        " <string_param_3>line1",
                        "line2</string_param_3>",
                        " <int_param>-1</int_param>",
                        " <int_32_param>-2147483648</int_32_param>",
                        " <data>AP8Q</data>",
                        "</qorm_message>",
                    }));

    TMyMessage back;
    // Reading must undo every one of those transformations, and must give back the raw newline and
    // the non-ASCII character unchanged.
    ASSERT_TRUE(back.unSerialize(text));
    EXPECT_EQ(back.code, 530);
    EXPECT_EQ(back.string_param, message.string_param);
    EXPECT_EQ(back.string_param_2, message.string_param_2);
    EXPECT_EQ(back.string_param_3, message.string_param_3);
    EXPECT_EQ(back.int_param, -1);
    EXPECT_EQ(back.int_32_param, INT_MIN);
    EXPECT_EQ(back.data, QByteArray::fromHex("00ff10"));
}

// Checks each numeric field at its limits, so neither writing nor reading truncates or clamps a
// value.
TEST(TMyMessage, ExtremeIntegersRoundTrip)
{
    struct
    {
        int code;
        // Wide enough for LLONG_MAX, because int_param must keep all 64 bits through the round
        // trip.
        long long intParam;
        int int32Param;
    } const cases[] = {
        {INT_MAX, LLONG_MAX, INT_MAX}, {INT_MIN, LLONG_MIN, INT_MIN}, {-1, 4294967296LL, -2}};
    for (const auto& c : cases) {
        TMyMessage message;
        message.code = c.code;
        message.int_param = c.intParam;
        message.int_32_param = c.int32Param;
        TMyMessage back;
        // The return value is not checked here. A failed read would instead show up as mismatched
        // fields below.
        back.unSerialize(serialized(message));
        EXPECT_EQ(back.code, c.code);
        EXPECT_EQ(back.int_param, c.intParam);
        EXPECT_EQ(back.int_32_param, c.int32Param);
    }
}

// Reading is lenient. The root name and version are ignored, unknown elements are skipped, and
// absent or unreadable values become defaults. Even input that is not XML returns true.
TEST(TMyMessage, ForeignAndPartialTextsReadWithDefaults)
{
    struct
    {
        // Passed to SCOPED_TRACE, so a failing expectation names its case.
        const char* name;
        QByteArray text;
        int code;
        QString stringParam;
        long long intParam;
        int int32Param;
        QByteArray data;
    } const cases[] = {
        {"int_param and data missing",
         "<?xml version='1.0'?><qorm_message version=\"70250\"><code>7</code>"
         "<string_param>x</string_param><int_32_param>5</int_32_param></qorm_message>",
         7, QStringLiteral("x"), 0, 5, QByteArray()},
        {"other root name and version",
         "<other version=\"1\"><code>12</code><data>AP8Q</data></other>", 12, QString(), 0, 0,
         QByteArray::fromHex("00ff10")},
        {"unreadable numbers",
         "<qorm_message><code>x</code><int_param>9223372036854775808</int_param>"
         "<int_32_param>2147483648</int_32_param></qorm_message>",
         0, QString(), 0, 0, QByteArray()},
        {"unknown elements are skipped",
         "<qorm_message><extra>1</extra><code> 42 </code></qorm_message>", 42, QString(), 0, 0,
         QByteArray()},
        {"garbage", "\x01\x02 not xml at all <<<", 0, QString(), 0, 0, QByteArray()},
        {"empty", QByteArray(), 0, QString(), 0, 0, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMyMessage message; // filled first: reading must replace every field
        message.code = 99;
        message.string_param = QStringLiteral("old");
        message.string_param_2 = QStringLiteral("old");
        message.string_param_3 = QStringLiteral("old");
        message.int_param = 99;
        message.int_32_param = 99;
        message.data = "old";
        // Garbage and empty input must still succeed, and must leave every field at its default.
        EXPECT_TRUE(message.unSerialize(c.text));
        EXPECT_EQ(message.code, c.code);
        EXPECT_EQ(message.string_param, c.stringParam);
        // No case supplies string_param_2 or string_param_3, so they must always come back empty,
        // never "old".
        EXPECT_TRUE(message.string_param_2.isEmpty());
        EXPECT_TRUE(message.string_param_3.isEmpty());
        EXPECT_EQ(message.int_param, c.intParam);
        EXPECT_EQ(message.int_32_param, c.int32Param);
        EXPECT_EQ(message.data, c.data);
    }
}

// --- Internet ID settings --------------------------------------------------------------

TEST(TInternetIdSettings, DefaultText)
{
    // The port defaults to 5655 rather than 0, and booleans are written as the words true and
    // false.
    TInternetIdSettings settings;
    EXPECT_EQ(serialized(settings), lines({
                                        "<?xml version='1.0'?>",
                                        "<qor_internet_id_settings version=\"70250\">",
                                        " <internet_id></internet_id>",
                                        " <use_inet_connection>false</use_inet_connection>",
                                        " <inet_server></inet_server>",
                                        " <use_custom_inet_server>false</use_custom_inet_server>",
                                        " <inet_id_port>5655</inet_id_port>",
                                        " <use_inet_id_ipv6>false</use_inet_id_ipv6>",
                                        " <inet_id_use_pin>false</inet_id_use_pin>",
                                        " <inet_id_pin></inet_id_pin>",
                                        "</qor_internet_id_settings>",
                                    }));
}

// A self-closing root with no children must restore every default. This includes putting the port
// back to 5655, not reading it as 0.
TEST(TInternetIdSettings, EmptyElementReadsDefaults)
{
    TInternetIdSettings settings;
    settings.internet_id = QStringLiteral("123456789");
    settings.use_inet_connection = true;
    settings.inet_server = QStringLiteral("ids.example");
    settings.use_custom_inet_server = true;
    settings.inet_id_port = 1;
    settings.use_inet_id_ipv6 = true;
    settings.inet_id_use_pin = true;
    settings.inet_id_pin = QStringLiteral("0000");
    ASSERT_TRUE(settings.unSerialize("<qor_internet_id_settings/>"));
    EXPECT_TRUE(settings.internet_id.isEmpty());
    EXPECT_FALSE(settings.use_inet_connection);
    EXPECT_TRUE(settings.inet_server.isEmpty());
    EXPECT_FALSE(settings.use_custom_inet_server);
    EXPECT_EQ(settings.inet_id_port, 5655);
    EXPECT_FALSE(settings.use_inet_id_ipv6);
    EXPECT_FALSE(settings.inet_id_use_pin);
    EXPECT_TRUE(settings.inet_id_pin.isEmpty());
}

// Values that could look like defaults or be trimmed must be copied as they are: port 0 and a PIN
// with spaces at both ends.
TEST(TInternetIdSettings, AssignKeepsEveryField)
{
    TInternetIdSettings source;
    source.internet_id = QStringLiteral("S1234567890ABCDEF");
    source.use_inet_connection = true;
    source.inet_server = QStringLiteral("ids.example.org");
    source.use_custom_inet_server = true;
    source.inet_id_port = 0;
    source.use_inet_id_ipv6 = true;
    source.inet_id_use_pin = true;
    source.inet_id_pin = QStringLiteral(" 0042 ");
    TInternetIdSettings copy;
    copy.assign(source);
    EXPECT_EQ(copy.internet_id, source.internet_id);
    EXPECT_TRUE(copy.use_inet_connection);
    EXPECT_EQ(copy.inet_server, source.inet_server);
    EXPECT_TRUE(copy.use_custom_inet_server);
    EXPECT_EQ(copy.inet_id_port, 0);
    EXPECT_TRUE(copy.use_inet_id_ipv6);
    EXPECT_TRUE(copy.inet_id_use_pin);
    EXPECT_EQ(copy.inet_id_pin, source.inet_id_pin);
    // Equal serialized text also shows that the two objects' written form matches, beyond the
    // fields compared one by one above.
    EXPECT_EQ(serialized(copy), serialized(source));
}

// --- authentication credentials --------------------------------------------------------

TEST(TMyViewerAuthCredentials, FilledTextAndAssign)
{
    // Every boolean is set to true and every string to a distinct value, so a field written under
    // the wrong element name or in the wrong order would show up.
    TMyViewerAuthCredentials source;
    source.need_logon = true;
    source.allow_interact = true;
    source.need_my_user_name = true;
    source.show_notification = true;
    source.password = QStringLiteral("p1");
    source.ntlm_user = QStringLiteral("nu");
    source.ntlm_password = QStringLiteral("np");
    source.ntlm_domain = QStringLiteral("nd");
    source.my_user_name = QStringLiteral("user");
    source.my_user_password = QStringLiteral("p2");
    source.uid = QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    source.next_action = 110;
    // The element order is fixed: the four booleans first, then the seven strings, then
    // next_action.
    EXPECT_EQ(serialized(source), lines({
                                      "<?xml version='1.0'?>",
                                      "<my_viewer_auth_credentials version=\"70250\">",
                                      " <need_logon>true</need_logon>",
                                      " <allow_interact>true</allow_interact>",
                                      " <need_my_user_name>true</need_my_user_name>",
                                      " <show_notification>true</show_notification>",
                                      " <password>p1</password>",
                                      " <ntlm_user>nu</ntlm_user>",
                                      " <ntlm_password>np</ntlm_password>",
                                      " <ntlm_domain>nd</ntlm_domain>",
                                      " <my_user_name>user</my_user_name>",
                                      " <my_user_password>p2</my_user_password>",
                                      " <uid>{6ba7b810-9dad-11d1-80b4-00c04fd430c8}</uid>",
                                      " <next_action>110</next_action>",
                                      "</my_viewer_auth_credentials>",
                                  }));

    TMyViewerAuthCredentials copy;
    copy.assign(source);
    EXPECT_TRUE(copy.need_logon);
    EXPECT_TRUE(copy.allow_interact);
    EXPECT_TRUE(copy.need_my_user_name);
    EXPECT_TRUE(copy.show_notification);
    EXPECT_EQ(copy.password, source.password);
    EXPECT_EQ(copy.ntlm_user, source.ntlm_user);
    EXPECT_EQ(copy.ntlm_password, source.ntlm_password);
    EXPECT_EQ(copy.ntlm_domain, source.ntlm_domain);
    EXPECT_EQ(copy.my_user_name, source.my_user_name);
    EXPECT_EQ(copy.my_user_password, source.my_user_password);
    EXPECT_EQ(copy.uid, source.uid);
    EXPECT_EQ(copy.next_action, 110);
}

// Only some fields are filled beforehand, but all of them are checked. The NTLM strings are not
// checked here.
TEST(TMyViewerAuthCredentials, ElementWithoutChildrenReadsDefaults)
{
    TMyViewerAuthCredentials credentials;
    credentials.allow_interact = true;
    credentials.password = QStringLiteral("old");
    credentials.uid = QStringLiteral("old");
    credentials.next_action = 2;
    ASSERT_TRUE(credentials.unSerialize("<my_viewer_auth_credentials/>"));
    EXPECT_FALSE(credentials.need_logon);
    EXPECT_FALSE(credentials.allow_interact);
    EXPECT_FALSE(credentials.need_my_user_name);
    EXPECT_FALSE(credentials.show_notification);
    EXPECT_TRUE(credentials.password.isEmpty());
    EXPECT_TRUE(credentials.my_user_name.isEmpty());
    EXPECT_TRUE(credentials.my_user_password.isEmpty());
    EXPECT_TRUE(credentials.uid.isEmpty());
    EXPECT_EQ(credentials.next_action, 0);
}

// Boolean parsing is an exact, case-sensitive match. Only the word true reads as true; "1", other
// letter cases and a leading space all read as false.
TEST(TMyViewerAuthCredentials, OnlyExactBooleanWordsCount)
{
    struct
    {
        const char* text;
        bool value;
    } const cases[] = {{"true", true},  {"false", false}, {"1", false},
                       {"True", false}, {"TRUE", false},  {" true", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object for each case, so a value left over from an earlier case cannot hide a
        // wrong read.
        TMyViewerAuthCredentials credentials;
        // The result of unSerialize is ignored here; only the parsed boolean matters.
        credentials.unSerialize(QByteArray("<my_viewer_auth_credentials><allow_interact>") +
                                c.text + "</allow_interact></my_viewer_auth_credentials>");
        EXPECT_EQ(credentials.allow_interact, c.value);
    }
}
