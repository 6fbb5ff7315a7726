/*
 * Checks the XML form of folder records and of the address-book list: which TGroup fields are
 * written (ids as attributes, four elements), which run-time fields reading and assign leave
 * alone, and how a folder maps to and from a server group entity. It also covers the fixed element
 * order of written books and the list's look-ups by id, caption and file name, caption generation
 * and the file-existence check.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bookserver/my_ab_list.h"
#include "catalogue/address_book.h"
#include "catalogue/group.h"
#include "catalogue/support_catalogue.h"

namespace {

QByteArray recordText(TMyXmlBase& record)
{
    // Uses EXPECT rather than ASSERT so a failed serialize still returns text; the sorting makes
    // attribute order irrelevant to comparisons.
    QByteArray text;
    EXPECT_TRUE(record.serialize(text));
    return sortedAttributes(text);
}

} // namespace

// --- folder record ------------------------------------------------------------

TEST(GroupRecord, WritesIdsAsAttributesAndFourElements)
{
    TGroup group;
    group.storedId = QStringLiteral("{g}");
    group.storedParentId = QStringLiteral("{p}");
    group.ab_id = QStringLiteral("general");
    group.caption = QStringLiteral("New folder");
    // kind, readOnly and serverFlags are set but do not appear in the expected text.
    group.kind = TGroup::KindRoot;
    group.readOnly = true;
    group.serverFlags = 9;
    EXPECT_EQ(recordText(group), textOf({
                                     "<?xml version='1.0'?>",
                                     "<group id=\"{g}\" parent_group_id=\"{p}\" version=\"70250\">",
                                     " <ab_id>general</ab_id>",
                                     " <caption>New folder</caption>",
                                     " <description></description>",
                                     " <fragment_root>false</fragment_root>",
                                     "</group>",
                                 }));
}

TEST(GroupRecord, ReadingSetsBothIdPairsAndLeavesRunTimeFields)
{
    TGroup group;
    group.kind = TGroup::KindRoot;
    group.rootIndex = 4;
    // Reading fills both the stored and the run-time id pairs, while the preset kind and rootIndex
    // survive.
    group.unSerialize("<group id=\"{a}\" parent_group_id=\"{b}\"><caption>c</caption></group>");
    EXPECT_EQ(group.storedId, QStringLiteral("{a}"));
    EXPECT_EQ(group.runtimeId, QStringLiteral("{a}"));
    EXPECT_EQ(group.storedParentId, QStringLiteral("{b}"));
    EXPECT_EQ(group.runtimeParentId, QStringLiteral("{b}"));
    EXPECT_EQ(group.caption, QStringLiteral("c"));
    EXPECT_EQ(group.kind, TGroup::KindRoot);
    EXPECT_EQ(group.rootIndex, 4);

    TGroup withoutId;
    // With no id attribute both ids become empty, replacing the id a new group generates.
    withoutId.unSerialize("<group/>");
    EXPECT_EQ(withoutId.storedId, QString());
    EXPECT_EQ(withoutId.runtimeId, QString());
}

TEST(GroupRecord, NewFolderHasOneIdAndAssignCopiesStoredIdsIntoRunTimeIds)
{
    TGroup source;
    // A new folder has one generated id of 38 characters, used as both stored and run-time id.
    EXPECT_EQ(source.runtimeId, source.storedId);
    EXPECT_EQ(source.runtimeId.size(), 38);
    source.storedParentId = QStringLiteral("{parent}");
    source.caption = QStringLiteral("x");

    TGroup target;
    target.kind = TGroup::KindUpMarker;
    target.readOnly = true;
    target.serverFlags = 3;
    target.rootIndex = 2;
    // Copies the source's content and stored ids, the latter into the target's run-time ids, but
    // keeps the target's kind, readOnly, serverFlags and rootIndex.
    target.assign(source);
    EXPECT_EQ(target.caption, QStringLiteral("x"));
    EXPECT_EQ(target.runtimeId, source.storedId);
    EXPECT_EQ(target.runtimeParentId, QStringLiteral("{parent}"));
    EXPECT_EQ(target.kind, TGroup::KindUpMarker);
    EXPECT_TRUE(target.readOnly);
    EXPECT_EQ(target.serverFlags, 3u);
    EXPECT_EQ(target.rootIndex, 2);

    // The kind is not written: a copy read from text is an ordinary folder.
    TGroup fresh;
    QByteArray text;
    ASSERT_TRUE(target.serialize(text));
    fresh.unSerialize(text);
    EXPECT_EQ(fresh.kind, TGroup::KindNormal);
}

TEST(GroupRecord, ServerRecordMapping)
{
    TGroup group;
    group.storedParentId = QStringLiteral("{p}");
    group.ab_id = QStringLiteral("b");
    group.caption = QStringLiteral("c");
    group.description = QStringLiteral("not mapped");
    group.readOnly = true;
    // The top bit is set to check the full unsigned value travels to the entity and back.
    group.serverFlags = 0x80000001u;
    TMyABGroupEntity entity;
    group.assignToGroupEntity(entity);
    EXPECT_EQ(entity.id, group.storedId);
    EXPECT_EQ(entity.parent_id, QStringLiteral("{p}"));
    EXPECT_EQ(entity.flags, 0x80000001u);
    EXPECT_TRUE(entity.read_only);

    TGroup target;
    const QString runtimeId = target.runtimeId;
    // Syncing takes the entity's id as the stored id but keeps the target's own run-time id;
    // description is not mapped, so it stays empty.
    target.syncWithGroupEntity(entity);
    EXPECT_EQ(target.storedId, group.storedId);
    EXPECT_EQ(target.runtimeId, runtimeId);
    EXPECT_EQ(target.caption, QStringLiteral("c"));
    EXPECT_EQ(target.description, QString());
    EXPECT_EQ(target.serverFlags, 0x80000001u);
}

// --- address-book entries -------------------------------------------------------

TEST(AddressBookList, WritesBooksInElementOrder)
{
    TAddressBookList list;
    auto* book = new TAddressBook();
    book->id = QStringLiteral("{0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e}");
    book->server_connect_id = QStringLiteral("");
    book->file_name = QStringLiteral("/home/user/books/shared.xml");
    book->caption = QStringLiteral("Book #1");
    book->active = true;
    // contentReceived is not written, so the copy read back has it false.
    book->contentReceived = true;
    list.books.append(book);
    EXPECT_EQ(recordText(list), textOf({
                                    "<?xml version='1.0'?>",
                                    "<address_book_list version=\"70250\">",
                                    " <books>",
                                    "  <address_book>",
                                    "   <id>{0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e}</id>",
                                    "   <active>true</active>",
                                    "   <default_book>false</default_book>",
                                    "   <caption>Book #1</caption>",
                                    "   <file_name>/home/user/books/shared.xml</file_name>",
                                    "   <enable_online_sync>false</enable_online_sync>",
                                    "   <server_connect_id></server_connect_id>",
                                    "  </address_book>",
                                    " </books>",
                                    "</address_book_list>",
                                }));

    TAddressBookList copy;
    QByteArray text;
    ASSERT_TRUE(list.serialize(text));
    copy.unSerialize(text);
    ASSERT_EQ(copy.books.size(), 1);
    EXPECT_FALSE(copy.books[0]->contentReceived);
    EXPECT_EQ(copy.books[0]->caption, QStringLiteral("Book #1"));
}

TEST(AddressBookList, EmptyListAndEntryWithoutId)
{
    TAddressBookList list;
    // An empty list writes a self-closing books element.
    EXPECT_EQ(recordText(list),
              textOf({"<?xml version='1.0'?>", "<address_book_list version=\"70250\">", " <books/>",
                      "</address_book_list>"}));
    // The unknown other element is skipped; the entry without an id keeps an empty id, unlike a
    // new book, which generates a 38-character one.
    list.unSerialize("<address_book_list><books><address_book><caption>x</caption>"
                     "</address_book><other/></books></address_book_list>");
    ASSERT_EQ(list.books.size(), 1);
    EXPECT_EQ(list.books[0]->id, QString());
    EXPECT_EQ(TAddressBook().id.size(), 38);
}

TEST(AddressBookList, LookUps)
{
    TAddressBookList list;
    // All three books share the id "same", so a look-up by id gives the first.
    const char* captions[] = {"Book #1", "Book #3", "book #2"};
    for (const char* caption : captions) {
        auto* book = new TAddressBook();
        book->id = QStringLiteral("same");
        book->caption = QString::fromLatin1(caption);
        book->file_name = QStringLiteral("/a/") + caption;
        list.books.append(book);
    }
    EXPECT_EQ(list.getAddressBookById(QStringLiteral("same")), list.books[0]);
    // Id comparison is case-sensitive.
    EXPECT_EQ(list.getAddressBookById(QStringLiteral("SAME")), nullptr);
    EXPECT_TRUE(list.isCaptionExists(QStringLiteral("Book #3")));
    // Caption comparison is case-sensitive: "book #2" does not match.
    EXPECT_FALSE(list.isCaptionExists(QStringLiteral("Book #2")));
    // Book #1 and Book #3 are taken and the lowercase "book #2" does not count, so %1 becomes 2.
    EXPECT_EQ(list.generateNewCaption(QStringLiteral("Book #%1")), QStringLiteral("Book #2"));
    EXPECT_TRUE(list.isFileNameExists(QStringLiteral("/a/Book #1")));
    // File names are compared as text; the doubled slash is not folded.
    EXPECT_FALSE(list.isFileNameExists(QStringLiteral("/a//Book #1")));

    TAddressBookList lower;
    auto* book = new TAddressBook();
    book->caption = QStringLiteral("book #1");
    lower.books.append(book);
    // Here the lowercase "book #1" does not count either, so 1 is free.
    EXPECT_EQ(lower.generateNewCaption(QStringLiteral("Book #%1")), QStringLiteral("Book #1"));
}

TEST(AddressBookList, FileAvailability)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TAddressBook book;
    // False with an empty file name, still false for a name with no file, and true once the file
    // exists.
    EXPECT_FALSE(book.isFileAvailible());
    book.file_name = dir.filePath(QStringLiteral("book.xml"));
    EXPECT_FALSE(book.isFileAvailible());
    QFile file(book.file_name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(book.isFileAvailible());
}
