/*
 * Checks the version record the program sends to peers: its exact XML text, the system hash built
 * from machine facts, what setCurrent fills and what it leaves alone, the shared record from
 * current(), reading a received record, and copying one with assign. TVersion::fMachineFacts is
 * the hook the record asks for host facts. The fixture points it at fixedFacts before each test
 * and back at systemMachineFacts afterwards, so every expected text and digest stays the same
 * whatever machine runs the tests.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "foundations/my_os_info.h"
#include "foundations/version.h"

namespace {

// Joins the given lines, each followed by a newline, so that a golden text can be written one
// element per line; an empty list gives an empty array.
QByteArray lines(std::initializer_list<const char*> list)
{
    QByteArray text;
    for (const char* line : list) {
        text += line;
        text += '\n';
    }
    return text;
}

// Machine facts with known values. Hashing the first three of them gives FixedHash, which the
// first row of SystemHashOfMachineFacts checks.
TVersion::TMachineFacts fixedFacts()
{
    TVersion::TMachineFacts facts;
    facts.machineUniqueId = "0123456789abcdef";
    facts.hostName = QStringLiteral("test-host");
    facts.productVersion = QStringLiteral("12");
    facts.country = QLocale::France;
    return facts;
}

// Digests computed with Python's hashlib.
const char* const FixedHash = "2b00e0db64f110ced03eb1449c5c3380f1e992a28279da59a04c26bd1f33b5d0";

class VersionTest : public ::testing::Test
{
protected:
    // Each test runs on the fixed facts; TearDown puts the real source back, so whatever runs
    // later in the process sees the host's own values again.
    void SetUp() override { TVersion::fMachineFacts = &fixedFacts; }
    void TearDown() override { TVersion::fMachineFacts = &TVersion::systemMachineFacts; }
};

TEST_F(VersionTest, ViewerRecordGoldenText)
{
    TVersion record;
    // kind and module are set after setCurrent, which leaves them as they are (see
    // SetCurrentLeavesPeerAndRoleFieldsAlone); device_name, system_hash and country_code here come
    // from fixedFacts through the hook.
    record.setCurrent();
    record.kind = 2;
    record.module = 1;
    QByteArray text;
    ASSERT_TRUE(record.serialize(text));
    // The golden text pins the element order and the indentation of one space per level. It also
    // shows that an empty id and an empty user_data are written as empty elements rather than left
    // out, and that the flags are written as true or false.
    EXPECT_EQ(
        text,
        lines({"<?xml version='1.0'?>",
               "<r_version version=\"70250\">",
               " <product>QOR</product>",
               " <version>70250</version>",
               " <text_version>1.0.17.q</text_version>",
               " <beta_version>17</beta_version>",
               " <protocol_version>7</protocol_version>",
               " <kind>2</kind>",
               " <module>1</module>",
               " <id></id>",
               " <device_name>test-host</device_name>",
               " <country_code>84</country_code>",
               " <user_data></user_data>",
               " <system_hash>2b00e0db64f110ced03eb1449c5c3380f1e992a28279da59a04c26bd1f33b5d0"
               "</system_hash>",
               " <is_agent>false</is_agent>",
               " <is_admin>false</is_admin>",
               " <bph_version>0</bph_version>",
               " <my_os_info>",
               "  <client_os>4</client_os>",
               " </my_os_info>",
               "</r_version>"}));

    // Once an ID-server exchange has filled the id, it goes out with the record.
    record.id = QStringLiteral("V-0123456789ABCDEF01");
    // The record is written again into the same array; the check that follows only looks for the
    // id element carrying the new value.
    record.serialize(text);
    EXPECT_TRUE(text.contains("\n <id>V-0123456789ABCDEF01</id>\n"));
}

TEST_F(VersionTest, SystemHashOfMachineFacts)
{
    struct Case
    {
        QByteArray machineId;
        QString host;
        QString productVersion;
        const char* expected;
    };
    // Three rows: the fixed facts, whose digest is FixedHash; a machine id with an embedded zero
    // byte together with a non-ASCII host name; and all fields empty.
    const Case cases[] = {
        {"0123456789abcdef", QStringLiteral("test-host"), QStringLiteral("12"), FixedHash},
        // The machine id counts up to its first zero byte; the host name goes in as UTF-8.
        {QByteArray("abc\0def", 7), QString::fromUtf8("h\xc3\xb4te"), QStringLiteral("12"),
         "f3dea3203fd26d605e84474fb8b1c05387298e39d54f084621f2e39e0c6485ec"},
        {QByteArray(), QString(), QString(),
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases) {
        TVersion::TMachineFacts facts;
        facts.machineUniqueId = c.machineId;
        facts.hostName = c.host;
        facts.productVersion = c.productVersion;
        // systemHash is static and takes the facts directly, so the hook plays no part here;
        // country stays at its default in every row.
        EXPECT_EQ(TVersion::systemHash(facts), QString::fromLatin1(c.expected));
    }
}

TEST_F(VersionTest, SetCurrentLeavesPeerAndRoleFieldsAlone)
{
    TVersion record;
    record.kind = 6;
    record.module = 3;
    record.id = QStringLiteral("V-X");
    record.user_data = QStringLiteral("u");
    record.is_agent = true;
    record.bph_version = true;
    // A fresh record is not filled and its nested OS record starts at client_os 0; setCurrent
    // changes both.
    EXPECT_FALSE(record.filled);
    EXPECT_EQ(record.my_os_info->client_os, 0);
    record.setCurrent();
    EXPECT_TRUE(record.filled);
    EXPECT_EQ(record.kind, 6);
    EXPECT_EQ(record.module, 3);
    EXPECT_EQ(record.id, QStringLiteral("V-X"));
    EXPECT_EQ(record.user_data, QStringLiteral("u"));
    EXPECT_TRUE(record.is_agent);
    EXPECT_TRUE(record.bph_version);
    // client_os and country_code are filled by setCurrent, while every field set before the call
    // survives it.
    EXPECT_EQ(record.my_os_info->client_os, 4);
    EXPECT_EQ(record.country_code, 84);
}

TEST_F(VersionTest, UnknownCountryGivesZero)
{
    // A lambda without captures stands in for the hook. It starts from fixedFacts and swaps only
    // the country, so the zero country_code can come from the unknown country alone; TearDown
    // restores the real hook afterwards.
    TVersion::fMachineFacts = []() {
        TVersion::TMachineFacts facts = fixedFacts();
        facts.country = 185; // not in the GEOID table
        return facts;
    };
    TVersion record;
    record.setCurrent();
    EXPECT_EQ(record.country_code, 0);
}

TEST_F(VersionTest, CurrentFillsOnceAndKeepsLaterChanges)
{
    // current() hands out one shared record, filled on first use and not refilled, so changes made
    // through the pointer are seen by every later caller. This test leaves kind 2 and the changed
    // device_name in that record for anything that runs after it in the process.
    TVersion* first = TVersion::current();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->filled);
    EXPECT_EQ(first->product, QStringLiteral("QOR"));
    EXPECT_EQ(first->version, 70250);
    first->kind = 2;
    first->module = 1;
    first->device_name = QStringLiteral("changed");
    TVersion* second = TVersion::current();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->kind, 2);
    EXPECT_EQ(second->device_name, QStringLiteral("changed"));
}

TEST_F(VersionTest, ReceivedRecordKeepsNestedRecordWhenMissingAndReadsFlagAsNonZero)
{
    TVersion host;
    host.my_os_info->client_os = 9;
    // The root's version attribute differs from the version element, and the element is what sets
    // version. kind holds text that is not a number and reads as 0. bph_version holds 5 and reads
    // as true. my_os_info is absent, so the nested record keeps the client_os 9 set above.
    EXPECT_TRUE(host.unSerialize("<?xml version='1.0'?>\n<r_version version=\"70999\">"
                                 "<product>QOR</product><version>70300</version>"
                                 "<bph_version>5</bph_version><kind>x</kind></r_version>"));
    EXPECT_TRUE(host.filled);
    EXPECT_EQ(host.product, QStringLiteral("QOR"));
    EXPECT_EQ(host.version, 70300);
    EXPECT_EQ(host.kind, 0);
    EXPECT_TRUE(host.bph_version);
    EXPECT_EQ(host.my_os_info->client_os, 9);

    QByteArray text;
    host.serialize(text);
    // Written back out, the flag becomes 1: a number that came in is kept only as a yes-or-no
    // flag.
    EXPECT_TRUE(text.contains("\n <bph_version>1</bph_version>\n")) << text.constData();

    TVersion back;
    // The kept nested record and the version survive a full write and read.
    back.unSerialize(text);
    EXPECT_EQ(back.my_os_info->client_os, 9);
    EXPECT_EQ(back.version, 70300);

    // Text that is not XML gives defaults; a reset does not count as filled.
    TVersion garbage;
    // Text that is not XML leaves every field at its default instead of failing.
    garbage.unSerialize("not xml");
    EXPECT_EQ(garbage.version, 0);
    TVersion reset;
    reset.resetDefault();
    EXPECT_FALSE(reset.filled);
}

TEST_F(VersionTest, AssignMakesTheCopyForAddressBookServers)
{
    TVersion own;
    own.setCurrent();
    own.kind = 2;
    own.id = QStringLiteral("V-0123456789ABCDEF01");
    TVersion copy;
    {
        // The test holds the source's recordLock around assign. After that the copy is
        // independent: changing its kind leaves the source at 2, while id, hash and the nested OS
        // record are copied over.
        QMutexLocker locker(own.recordLock);
        copy.assign(own);
    }
    copy.kind = 6;
    EXPECT_EQ(own.kind, 2);
    EXPECT_EQ(copy.id, own.id);
    EXPECT_EQ(copy.system_hash, QString::fromLatin1(FixedHash));
    EXPECT_EQ(copy.my_os_info->client_os, 4);
}

} // namespace
