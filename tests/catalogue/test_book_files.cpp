/*
 * Tests how TConnectionManager loads address-book files into groups and connections and writes
 * them back, using a fresh temporary config directory for each test. SetUp points
 * GlobalViewer::ConfigPath at that directory, and useBooks installs the book list: the general
 * book, plus the "other" book when asked. Each test calls loadAddressBooks before saveAddressBooks
 * or saveAddressBook. Expected files are built line by line with the support helpers and compared
 * after sorting attributes. The cases cover repair of hand-written input, books that fail to load
 * and must stay untouched, inactive books, parent loops, duplicate ids, passwords cleared at save
 * and a leftover temporary file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "catalogue/connection_manager.h"
#include "catalogue/support_catalogue.h"
#include "foundations/global_viewer.h"

namespace {

// A book written by hand: a folder without id, Port 0, missing elements, a wrong
// "ab_id", nested and top-level connections, unknown elements, a dangling parent and
// a connection that has only "InternalID".
const char* HandWrittenBook = R"(<?xml version="1.0" encoding="UTF-8"?>
<qor_book version="1">
 <unknown_element><x/></unknown_element>
 <groups>
  <group parent_group_id=""><caption>no id</caption></group>
  <group id="{g1}" parent_group_id=""><ab_id>wrong</ab_id><caption>Top</caption></group>
  <other id="{o}"/>
  <group id="{g2}" parent_group_id="{g1}"><caption>Nested</caption><description>d</description><fragment_root>true</fragment_root></group>
 </groups>
 <connections>
  <connection id="{c1}" parent_group_id=""><Caption>top</Caption><Port>0</Port><ab_id>wrong</ab_id></connection>
  <connection id="{c2}" parent_group_id="{g2}"><Caption>nested</Caption><Port>6000</Port><ColorDepth>6</ColorDepth><surprise>1</surprise></connection>
  <connection id="{c3}" parent_group_id="{missing}"><Caption>dangling</Caption></connection>
  <connection><InternalID>{c4}</InternalID></connection>
 </connections>
</qor_book>
)";

// Builds a group element as the writer emits it at level 2, with ab_id always "general" and the
// four elements in writing order. The start tag puts id before parent_group_id, which is already
// sorted order, so the expected text needs no sorting of its own.
QStringList groupLines(const QString& id, const QString& parent, const QString& caption,
                       const QString& description, const QString& fragmentRoot)
{
    return elementLines(2,
                        QStringLiteral("<group id=\"%1\" parent_group_id=\"%2\">").arg(id, parent),
                        QStringLiteral("group"),
                        {{"ab_id", "general"},
                         {"caption", caption},
                         {"description", description},
                         {"fragment_root", fragmentRoot}});
}

// Builds a connection element the same way from the given elements, which are usually the reader
// defaults with a few values changed.
QStringList connectionLines(const QString& id, const QString& parent,
                            QVector<QPair<QString, QString>> elements)
{
    return elementLines(
        2, QStringLiteral("<connection id=\"%1\" parent_group_id=\"%2\">").arg(id, parent),
        QStringLiteral("connection"), elements);
}

// The text that saving HandWrittenBook must produce. The folder without id and the <other> element
// are dropped, the root becomes address_book with version 70250, groups come before connections,
// and each wrong or absent ab_id becomes "general".
QByteArray expectedHandWrittenBook()
{
    QStringList lines{"<?xml version='1.0'?>", "<address_book version=\"70250\">", " <groups>"};
    lines << groupLines("{g1}", "", "Top", "", "false");
    lines << groupLines("{g2}", "{g1}", "Nested", "d", "true");
    lines << " </groups>"
          << " <connections>";
    // Elements absent from the file take the reader defaults, so ColorDepth is 0 and CPUUsage is 1
    // unless given. Port 0 is replaced by 5650, and the unknown <surprise> element is not written
    // back.
    auto c1 = readerDefaultElements("{c1}");
    setElement(c1, "ab_id", "general");
    setElement(c1, "Caption", "top");
    setElement(c1, "Port", "5650");
    lines << connectionLines("{c1}", "", c1);
    auto c2 = readerDefaultElements("{c2}");
    setElement(c2, "ab_id", "general");
    setElement(c2, "Caption", "nested");
    setElement(c2, "Port", "6000");
    setElement(c2, "ColorDepth", "6");
    lines << connectionLines("{c2}", "{g2}", c2);
    auto c3 = readerDefaultElements("{c3}");
    setElement(c3, "ab_id", "general");
    setElement(c3, "Caption", "dangling");
    // The dangling parent id {missing} is written back exactly as read.
    lines << connectionLines("{c3}", "{missing}", c3);
    // {c4} takes its stored id from its InternalID element and gets an empty parent id.
    auto c4 = readerDefaultElements("{c4}");
    setElement(c4, "ab_id", "general");
    lines << connectionLines("{c4}", "", c4);
    lines << " </connections>"
          << "</address_book>";
    return textOf(lines);
}

class BookFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ConfigPath is a global, so each test points it at its own temporary directory and
        // TearDown clears it again.
        ASSERT_TRUE(dir.isValid());
        GlobalViewer::ConfigPath = dir.path();
        // generalFile is where the tests expect the general book to live under the config path;
        // otherFile is the file assigned to the "other" book by useBooks.
        generalFile = dir.filePath(QStringLiteral("address_books/general_ab.xml"));
        otherFile = dir.filePath(QStringLiteral("other/book.xml"));
    }
    void TearDown() override { GlobalViewer::ConfigPath.clear(); }

    // Installs a book list holding only the "other" book when withOther is set. The general book
    // is present either way: with "other" added, getRoots reports two roots.
    void useBooks(bool withOther, bool otherActive = true)
    {
        TAddressBookList options;
        if (withOther) {
            auto* book = new TAddressBook();
            book->id = QStringLiteral("other");
            book->active = otherActive;
            book->file_name = otherFile;
            options.books.append(book);
        }
        manager.setAddressBookList(options);
    }

    // Returns the first connection with the given caption, or null when none has it.
    TConnection* byCaption(const QString& caption)
    {
        for (TConnection* c : manager.connections()) {
            if (c->Caption == caption)
                return c;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    QString generalFile;
    QString otherFile;
    TConnectionManager manager;
};

} // namespace

TEST_F(BookFiles, HandWrittenBookLoadsAndSavesToThePredictedText)
{
    // The folder must exist before the book file can be written into it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(generalFile).path()));
    ASSERT_TRUE(writeTextFile(generalFile, HandWrittenBook));
    useBooks(false);
    // The folder without id is skipped, leaving two groups, while all four connections load.
    ASSERT_TRUE(manager.loadAddressBooks());
    ASSERT_EQ(manager.groups().size(), 2);
    ASSERT_EQ(manager.connections().size(), 4);

    TConnection* top = byCaption(QStringLiteral("top"));
    TConnection* nested = byCaption(QStringLiteral("nested"));
    TConnection* dangling = byCaption(QStringLiteral("dangling"));
    // An empty parent id maps to the book's id "general", and Port 0 reads as 5650.
    EXPECT_EQ(top->runtimeParentId, QStringLiteral("general"));
    EXPECT_EQ(top->Port, 5650);
    EXPECT_EQ(nested->runtimeParentId, manager.groups()[1]->runtimeId);
    // A parent id that matches no folder is kept as written. The connection is found by its
    // runtime id, but the walk from the book does not list it.
    EXPECT_EQ(dangling->runtimeParentId, QStringLiteral("{missing}"));
    EXPECT_EQ(manager.getConnectionById(dangling->runtimeId), dangling);
    EXPECT_FALSE(manager.getConnectionList(QStringLiteral("general"), true).contains(dangling));

    ASSERT_TRUE(manager.saveAddressBooks());
    EXPECT_EQ(sortedAttributes(readTextFile(generalFile)), expectedHandWrittenBook());
    // Saving leaves no .tmp file beside the book.
    EXPECT_FALSE(QFile::exists(generalFile + QStringLiteral(".tmp")));

    // What was written loads and saves to the same text again.
    ASSERT_TRUE(manager.loadAddressBooks());
    ASSERT_TRUE(manager.saveAddressBooks());
    EXPECT_EQ(sortedAttributes(readTextFile(generalFile)), expectedHandWrittenBook());
}

TEST_F(BookFiles, NewBookFileInAMissingFolderHasFiveLines)
{
    const QString path = dir.filePath(QStringLiteral("new/deeper/book.xml"));
    // Both missing folders, new and deeper, are created, and an empty book with empty groups and
    // connections elements is written.
    TConnectionManager::createNewAddressBookFile(path);
    EXPECT_EQ(readTextFile(path),
              textOf({"<?xml version='1.0'?>", "<address_book version=\"70250\">", " <groups/>",
                      " <connections/>", "</address_book>"}));
}

TEST_F(BookFiles, MissingBookFileIsCreatedAtSave)
{
    useBooks(true);
    // A book whose file does not exist loads as empty without failing, and saving creates both
    // files.
    EXPECT_TRUE(manager.loadAddressBooks());
    EXPECT_TRUE(manager.connections().isEmpty());
    ASSERT_EQ(manager.getRoots().size(), 2);
    EXPECT_TRUE(manager.saveAddressBooks());
    EXPECT_TRUE(QFile::exists(generalFile));
    EXPECT_TRUE(QFile::exists(otherFile));
}

struct TDamagedCase
{
    const char* name;
    QByteArray content;
};

TEST_F(BookFiles, BookThatFailsToLoadIsNeverOverwritten)
{
    // The damaged contents are text that is not XML, the first 300 bytes of a valid book, and an
    // empty file.
    const TDamagedCase cases[] = {
        {"not xml", "this is <not xml"},
        {"truncated", QByteArray(HandWrittenBook).left(300)},
        {"empty", QByteArray()},
    };
    for (const TDamagedCase& c : cases) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(otherFile).path()));
        ASSERT_TRUE(writeTextFile(otherFile, c.content));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(generalFile).path()));
        ASSERT_TRUE(writeTextFile(generalFile, HandWrittenBook));
        useBooks(true);
        // The unreadable "other" book makes loading return false, yet the general book's four
        // connections are still loaded.
        EXPECT_FALSE(manager.loadAddressBooks()) << c.name;
        // The other books load all the same and are saved.
        EXPECT_EQ(manager.connections().size(), 4) << c.name;
        // Saving reports failure because "other" is held back. The general book is still written,
        // and the unreadable file keeps its bytes.
        EXPECT_FALSE(manager.saveAddressBooks()) << c.name;
        EXPECT_EQ(readTextFile(otherFile), c.content) << c.name;
        EXPECT_EQ(sortedAttributes(readTextFile(generalFile)), expectedHandWrittenBook()) << c.name;
        // Once the file reads again, saving goes on as before.
        ASSERT_TRUE(writeTextFile(otherFile, HandWrittenBook));
        // After a good file is written, a new load lifts the hold and both books save.
        EXPECT_TRUE(manager.loadAddressBooks()) << c.name;
        EXPECT_TRUE(manager.saveAddressBooks()) << c.name;
    }
}

TEST_F(BookFiles, OneBookIsSavedAloneAndAnUnreadableOneNever)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(otherFile).path()));
    ASSERT_TRUE(writeTextFile(otherFile, HandWrittenBook));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(generalFile).path()));
    ASSERT_TRUE(writeTextFile(generalFile, HandWrittenBook));
    useBooks(true);
    ASSERT_TRUE(manager.loadAddressBooks());
    for (TConnection* c : manager.connections())
        c->Caption += QStringLiteral(" changed");

    // Only the book asked for is written.
    EXPECT_TRUE(manager.saveAddressBook(QStringLiteral("other")));
    // Only "other" is rewritten. The general file keeps the hand-written bytes even though its
    // connections changed too.
    EXPECT_TRUE(readTextFile(otherFile).contains("<Caption>top changed</Caption>"));
    EXPECT_EQ(readTextFile(generalFile), QByteArray(HandWrittenBook));
    // An unknown book id returns false and writes nothing.
    EXPECT_FALSE(manager.saveAddressBook(QStringLiteral("nobody")));
    EXPECT_EQ(readTextFile(generalFile), QByteArray(HandWrittenBook));

    // A book whose file could not be read is held back, and an inactive one too.
    ASSERT_TRUE(writeTextFile(otherFile, "this is <not xml"));
    // After a failed load, saving that book alone fails and leaves its file as it was.
    EXPECT_FALSE(manager.loadAddressBooks());
    EXPECT_FALSE(manager.saveAddressBook(QStringLiteral("other")));
    EXPECT_EQ(readTextFile(otherFile), QByteArray("this is <not xml"));
    // An inactive book cannot be saved alone either, while the general book still can.
    useBooks(true, false);
    ASSERT_TRUE(manager.loadAddressBooks());
    EXPECT_FALSE(manager.saveAddressBook(QStringLiteral("other")));
    EXPECT_EQ(readTextFile(otherFile), QByteArray("this is <not xml"));
    EXPECT_TRUE(manager.saveAddressBook(TAddressBook::GeneralAddressBookId));
}

TEST_F(BookFiles, InactiveBookIsNeitherReadNorWritten)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(otherFile).path()));
    ASSERT_TRUE(writeTextFile(otherFile, "untouched"));
    useBooks(true, false);
    // The inactive book's file is not read, so its non-XML content does not make loading fail, and
    // saving leaves it untouched.
    EXPECT_TRUE(manager.loadAddressBooks());
    EXPECT_TRUE(manager.saveAddressBooks());
    EXPECT_EQ(readTextFile(otherFile), QByteArray("untouched"));
}

TEST_F(BookFiles, ParentLoopsLoadAndWalksEnd)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(generalFile).path()));
    ASSERT_TRUE(writeTextFile(generalFile, R"(<address_book><groups>
 <group id="{a}" parent_group_id="{b}"><caption>A</caption></group>
 <group id="{b}" parent_group_id="{a}"><caption>B</caption></group>
 <group id="{self}" parent_group_id="{self}"><caption>Self</caption></group>
 <group id="{top}" parent_group_id=""><caption>Top</caption></group>
</groups><connections>
 <connection id="{x}" parent_group_id="{a}"><Caption>x</Caption></connection>
 <connection id="{y}" parent_group_id="{self}"><Caption>y</Caption></connection>
</connections></address_book>)"));
    useBooks(false);
    // Parent loops load without error, and each group keeps the parent it names, even when that
    // parent is itself.
    ASSERT_TRUE(manager.loadAddressBooks());
    ASSERT_EQ(manager.groups().size(), 4);
    TGroup* a = manager.groups()[0];
    TGroup* b = manager.groups()[1];
    TGroup* self = manager.groups()[2];
    EXPECT_EQ(a->runtimeParentId, b->runtimeId);
    EXPECT_EQ(b->runtimeParentId, a->runtimeId);
    EXPECT_EQ(self->runtimeParentId, self->runtimeId);

    // The walk from the book reaches only {top}, since the groups in a loop have no path to the
    // book.
    EXPECT_EQ(manager.getGroupList(QStringLiteral("general"), true).size(), 1);
    // The walk from {a} lists {b} and stops on reaching {a} again instead of cycling.
    EXPECT_EQ(manager.getGroupList(a->runtimeId, true), QList<TGroup*>{b});
    EXPECT_TRUE(manager.getGroupList(self->runtimeId, true).isEmpty());
    // Connection x lies in {a}, so the walks from {a} and from {b} both find it; connection y is
    // found under {self}.
    EXPECT_EQ(manager.getConnectionList(a->runtimeId, true).size(), 1);
    EXPECT_EQ(manager.getConnectionList(b->runtimeId, true).size(), 1);
    EXPECT_EQ(manager.getConnectionList(self->runtimeId, true).size(), 1);
    EXPECT_TRUE(manager.getConnectionList(QStringLiteral("general"), true).isEmpty());
    // The callback would keep going for 100 visits, so the single visit shows that the walk itself
    // stops at the loop.
    int visits = 0;
    manager.enumGroups([&visits](TGroup&, int) { return ++visits < 100; }, a->runtimeId, QString(),
                       true);
    EXPECT_EQ(visits, 1);
    // {a} counts as a child of {b}, but neither {a}, {self} nor connection y counts as inside the
    // book.
    EXPECT_TRUE(manager.isChildGroupOfParent(a->runtimeId, b->runtimeId));
    EXPECT_FALSE(manager.isChildGroupOfParent(a->runtimeId, QStringLiteral("general")));
    EXPECT_FALSE(manager.isChildGroupOfParent(self->runtimeId, QStringLiteral("general")));
    EXPECT_FALSE(manager.isChildConnectionOfParent(manager.connections()[1]->runtimeId,
                                                   QStringLiteral("general")));
    // Nothing is lost: the loop is written back as it was read.
    ASSERT_TRUE(manager.saveAddressBooks());
    const QByteArray saved = readTextFile(generalFile);
    // The self-loop and all four groups are written back.
    EXPECT_TRUE(saved.contains("parent_group_id=\"{self}\""));
    EXPECT_EQ(saved.count("<group "), 4);
}

TEST_F(BookFiles, DuplicateIdsLoadAsSeparateObjects)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(generalFile).path()));
    ASSERT_TRUE(writeTextFile(generalFile, R"(<address_book><groups>
 <group id="{d}" parent_group_id=""><caption>first</caption></group>
 <group id="{d}" parent_group_id=""><caption>second</caption></group>
 <group id="{child}" parent_group_id="{d}"><caption>child</caption></group>
</groups><connections>
 <connection id="{x}" parent_group_id="{d}"><Caption>x1</Caption></connection>
 <connection id="{x}" parent_group_id="{d}"><Caption>x2</Caption></connection>
</connections></address_book>)"));
    useBooks(false);
    ASSERT_TRUE(manager.loadAddressBooks());
    ASSERT_EQ(manager.groups().size(), 3);
    TGroup* first = manager.groups()[0];
    TGroup* second = manager.groups()[1];
    // Duplicate stored ids get distinct runtime ids. A parent reference to {d} and a stored-id
    // lookup of {x} both resolve to the first object read.
    EXPECT_NE(first->runtimeId, second->runtimeId);
    EXPECT_EQ(manager.groups()[2]->runtimeParentId, first->runtimeId);
    ASSERT_EQ(manager.connections().size(), 2);
    EXPECT_NE(manager.connections()[0]->runtimeId, manager.connections()[1]->runtimeId);
    EXPECT_EQ(manager.getXmlConnectionById(QStringLiteral("{x}"), QStringLiteral("general")),
              manager.connections()[0]);
    // Every object is listed once by the walks.
    EXPECT_EQ(manager.getGroupList(QStringLiteral("general"), true).size(), 3);
    EXPECT_EQ(manager.getConnectionList(QStringLiteral("general"), true).size(), 2);
    ASSERT_TRUE(manager.saveAddressBooks());
    const QByteArray saved = readTextFile(generalFile);
    // Both duplicates of each id are written back, not merged.
    EXPECT_EQ(saved.count("<group "), 3);
    EXPECT_EQ(saved.count("<connection "), 2);
}

TEST_F(BookFiles, PasswordsNotToBeKeptAreClearedAtSave)
{
    useBooks(false);
    ASSERT_TRUE(manager.loadAddressBooks());
    // Covers every combination of the two save flags, with both passwords set on each connection.
    struct
    {
        bool savePass;
        bool saveUserPass;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    QList<TConnection*> made;
    for (const auto& c : cases) {
        auto* connection = new TConnection();
        connection->ab_id = QStringLiteral("general");
        connection->runtimeParentId = QStringLiteral("general");
        connection->SavePass = c.savePass;
        connection->my_user_save_password = c.saveUserPass;
        connection->setPassword(QStringLiteral("single"));
        connection->setMyUserPassword(QStringLiteral("user"));
        // Each connection is added at the top level of the general book.
        ASSERT_TRUE(manager.addConnection(*connection));
        made << connection;
    }
    ASSERT_TRUE(manager.saveAddressBooks());
    // After saving, each live connection keeps a password only where its flag asks for it. The
    // other one is cleared on the object itself, not only in the file.
    for (int i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i]->password(), cases[i].savePass ? QStringLiteral("single") : QString());
        EXPECT_EQ(made[i]->myUserPassword(),
                  cases[i].saveUserPass ? QStringLiteral("user") : QString());
    }
    // Reloading gives the same result, with the connections in the order they were added.
    ASSERT_TRUE(manager.loadAddressBooks());
    ASSERT_EQ(manager.connections().size(), 4);
    for (int i = 0; i < 4; ++i) {
        TConnection* loaded = manager.connections()[i];
        EXPECT_EQ(loaded->password(), cases[i].savePass ? QStringLiteral("single") : QString());
        EXPECT_EQ(loaded->myUserPassword(),
                  cases[i].saveUserPass ? QStringLiteral("user") : QString());
    }
}

TEST_F(BookFiles, StaleTemporaryFileDoesNotStopTheSave)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(generalFile).path()));
    // A leftover file sits at the book's .tmp name, where a previous save could have left it.
    ASSERT_TRUE(writeTextFile(generalFile + QStringLiteral(".tmp"), "stale"));
    useBooks(false);
    ASSERT_TRUE(manager.loadAddressBooks());
    // The save still succeeds, the .tmp file is gone afterwards, and the book starts with the
    // usual header.
    EXPECT_TRUE(manager.saveAddressBooks());
    EXPECT_FALSE(QFile::exists(generalFile + QStringLiteral(".tmp")));
    EXPECT_TRUE(readTextFile(generalFile).startsWith("<?xml version='1.0'?>\n<address_book"));
}
