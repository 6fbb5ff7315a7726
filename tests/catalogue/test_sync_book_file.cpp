// Which server book ids may name a local file, and where that file lies.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "catalogue/sync_book_file.h"

namespace {

// One row of the parameterised test: a readable name for the generated test, the id under test and
// whether the id check should accept it.
struct TIdCase
{
    const char* name;
    QString id;
    bool accepted;
};

class SyncBookFileTest : public ::testing::TestWithParam<TIdCase>
{
};

TEST_P(SyncBookFileTest, OnlyStrictIdsMakeAPathInsideTheBooksFolder)
{
    const TIdCase c = GetParam();
    // The id check and the path builder must agree: every accepted id yields the books-folder path
    // and every rejected id yields an empty string, so a caller can rely on the path alone.
    EXPECT_EQ(TSyncBookFile::isSafeBookId(c.id), c.accepted);
    // The config folder here already ends in a slash, and the expected result shows that no second
    // slash is added before address_books.
    const QString path = TSyncBookFile::pathFor("/data/QOR Viewer/", c.id);
    if (c.accepted)
        EXPECT_EQ(path, "/data/QOR Viewer/address_books/ab_sync_" + c.id + ".xml");
    else
        EXPECT_EQ(path, "");
}

// The cases mark the edges of the rules: 64 characters pass and 65 fail, and single dots, dashes
// and underscores pass. Two dots side by side, separators, blanks, NUL and non-ASCII letters fail.
// The lambda turns each name into the generated test's suffix, so names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ids, SyncBookFileTest,
    ::testing::Values(
        TIdCase{"BracedUuid", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", true},
        TIdCase{"BracedUuidUpperCase", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", true},
        TIdCase{"ShortWord", "ops", true}, TIdCase{"DotsDashesUnderscores", "team_1.main-2", true},
        TIdCase{"SixtyFourCharacters", QString(64, 'a'), true},
        TIdCase{"SixtyFiveCharacters", QString(65, 'a'), false}, TIdCase{"Empty", "", false},
        TIdCase{"ParentFolder", "../evil", false}, TIdCase{"TwoDotsAlone", "..", false},
        TIdCase{"TwoDotsInside", "a..b", false}, TIdCase{"Slash", "a/b", false},
        TIdCase{"Backslash", "a\\b", false}, TIdCase{"Semicolon", "a;b", false},
        TIdCase{"Nul", QString::fromUtf16(u"a\0b", 3), false}, TIdCase{"Blank", "a b", false},
        TIdCase{"NonAscii", QString::fromUtf8("b\xc3\xa4r"), false},
        TIdCase{"AbsolutePath", "/etc/passwd", false}),
    [](const ::testing::TestParamInfo<TIdCase>& info) { return info.param.name; });

TEST(SyncBookFile, ConfigPathWithoutTrailingSlash)
{
    // Without a trailing slash on the config folder, the separator is still inserted exactly once.
    EXPECT_EQ(TSyncBookFile::pathFor("/data/viewer", "ops"),
              "/data/viewer/address_books/ab_sync_ops.xml");
}

// A link of a book's file name that leads out of the books folder, or nowhere, makes
// no path; a plain file there does.
TEST(SyncBookFile, LinksMustStayInsideTheBooksFolder)
{
    // A fresh temporary folder keeps these files and links away from real data, and it is removed
    // with its contents when the test ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(root + "address_books"));
    QFile outside(root + "outside.xml");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    QFile plain(root + "address_books/ab_sync_plain.xml");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // There are three links: one to a file outside address_books, one to a target that does not
    // exist, and one to the plain file inside.
    ASSERT_TRUE(QFile::link(root + "outside.xml", root + "address_books/ab_sync_out.xml"));
    ASSERT_TRUE(QFile::link(root + "missing.xml", root + "address_books/ab_sync_dangling.xml"));
    ASSERT_TRUE(QFile::link(root + "address_books/ab_sync_plain.xml",
                            root + "address_books/ab_sync_inside.xml"));
    EXPECT_EQ(TSyncBookFile::pathFor(root, "plain"), root + "address_books/ab_sync_plain.xml");
    EXPECT_EQ(TSyncBookFile::pathFor(root, "inside"), root + "address_books/ab_sync_inside.xml");
    // "out" and "dangling" both pass the id check, so the empty result comes from where the link
    // resolves and not from the id.
    EXPECT_EQ(TSyncBookFile::pathFor(root, "out"), "");
    EXPECT_EQ(TSyncBookFile::pathFor(root, "dangling"), "");
    // A name with no file yet still gets a path, so a missing file alone is no reason to refuse;
    // only a link that leads nowhere is.
    EXPECT_EQ(TSyncBookFile::pathFor(root, "new"), root + "address_books/ab_sync_new.xml");
}

} // namespace
