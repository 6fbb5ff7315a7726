// Which server book ids may name a local file, and where that file lies.

#include <gtest/gtest.h>

#include <QString>

#include "catalogue/sync_book_file.h"

namespace {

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
    EXPECT_EQ(TSyncBookFile::isSafeBookId(c.id), c.accepted);
    const QString path = TSyncBookFile::pathFor("/data/QOR Viewer/", c.id);
    if (c.accepted)
        EXPECT_EQ(path, "/data/QOR Viewer/address_books/ab_sync_" + c.id + ".xml");
    else
        EXPECT_EQ(path, "");
}

INSTANTIATE_TEST_SUITE_P(
    Ids, SyncBookFileTest,
    ::testing::Values(
        TIdCase{"BracedUuid", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", true},
        TIdCase{"BracedUuidUpperCase", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", true},
        TIdCase{"ShortWord", "ops", true},
        TIdCase{"DotsDashesUnderscores", "team_1.main-2", true},
        TIdCase{"SixtyFourCharacters", QString(64, 'a'), true},
        TIdCase{"SixtyFiveCharacters", QString(65, 'a'), false},
        TIdCase{"Empty", "", false},
        TIdCase{"ParentFolder", "../evil", false},
        TIdCase{"TwoDotsAlone", "..", false},
        TIdCase{"TwoDotsInside", "a..b", false},
        TIdCase{"Slash", "a/b", false},
        TIdCase{"Backslash", "a\\b", false},
        TIdCase{"Semicolon", "a;b", false},
        TIdCase{"Nul", QString::fromUtf16(u"a\0b", 3), false},
        TIdCase{"Blank", "a b", false},
        TIdCase{"NonAscii", QString::fromUtf8("b\xc3\xa4r"), false},
        TIdCase{"AbsolutePath", "/etc/passwd", false}),
    [](const ::testing::TestParamInfo<TIdCase>& info) { return info.param.name; });

TEST(SyncBookFile, ConfigPathWithoutTrailingSlash)
{
    EXPECT_EQ(TSyncBookFile::pathFor("/data/viewer", "ops"),
              "/data/viewer/address_books/ab_sync_ops.xml");
}

} // namespace
