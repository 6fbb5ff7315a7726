/*
 * Integration tests for how the viewer handles address books offered by a book server, run against
 * a local test server from the TViewerSyncTest fixture. A test starts a server with a JSON
 * scenario of users and books, adds a server record, may add local books, and signs in. It then
 * pumps the event loop with processEventsUntil and settle while the fixture collects the messages
 * the server received, the message boxes shown and the chooser rows. Scripted answers and chooser
 * lambdas stand in for the user. The checks then look at the catalogue, the files under the data
 * folder, config.xml, the skip list and the log.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_new_list_form.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "peers/book_server_wire.h"
#include "support_book_link.h"
#include "support_viewer_sync.h"

namespace {

using ViewerBooks = TViewerSyncTest;

// The UTF-16 line list of "s1", "s2": byte-order mark, then each id and CR LF in UTF-16LE.
const QByteArray BothIdsLineList = QByteArray::fromHex("fffe"
                                                       "730031000d000a00"
                                                       "730032000d000a00");

// The viewer scenario after the server renamed "s1" and dropped "Lobby".
const QByteArray ChangedScenario = R"({
  "users": [{"login": "op", "password": "pw"}],
  "books": [{"id": "s1", "caption": "Sales EU", "description": "sales team",
             "groups": [{"id": "{g1}", "parent_id": "", "caption": "Office"}],
             "connections": [{"id": "{c1}", "parent_id": "{g1}", "caption": "Desk",
                              "peer_host": "10.0.0.5", "port": 5650}]},
            {"id": "s2", "caption": "Support", "description": "support team"}]
})";

// Books come back in the scenario's order, not in the order of ids. Invalid JSON or a missing
// books array gives an empty list, because the null document yields an empty object and an empty
// array.
QList<QJsonObject> scenarioBooks(const QByteArray& scenario, const QStringList& ids)
{
    QList<QJsonObject> books;
    const QJsonArray all = QJsonDocument::fromJson(scenario).object().value("books").toArray();
    for (const QJsonValue& value : all) {
        if (ids.contains(value.toObject().value("id").toString()))
            books << value.toObject();
    }
    return books;
}

// A book-contents message (500) the server pushes without being asked.
TBookServerMessage pushedContents(const QByteArray& scenario, const QStringList& ids)
{
    TBookServerMessage message;
    message.code = SyncServerCode::BookContent;
    // The listed books appear in the scenario's order whatever order the ids were given in.
    message.data = TBookServerWire::bookListXml(scenarioBooks(scenario, ids), true);
    return message;
}

// Presses OK in the button box to add, or the skip-checked button to skip, and returns the dialog
// result, so a chooser lambda can hand it on as the form's outcome.
int clickChooser(TSyncServerNewListForm& form, bool add)
{
    auto* buttons = form.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (add)
        buttons->button(QDialogButtonBox::Ok)->click();
    else
        form.skipCheckedButton->click();
    return form.result();
}

} // namespace

// After sign-in the server sees exactly four messages, in order. The single content request
// carries both active synced ids; the inactive s9 and the unsynced local book are left out.
TEST_F(ViewerBooks, AcceptedSignInAsksForTheListThenOnceForTheSyncedBooks)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    addBook(QStringLiteral("s1"), record.id);
    addBook(QStringLiteral("s2"), record.id);
    addBook(QStringLiteral("s9"), record.id, false); // inactive: not asked for
    addBook(QStringLiteral("local"), QString());     // not synced
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil(
        [&]() { return !receivedWith(server, SyncServerCode::ContentRequest).isEmpty(); }));
    // A quiet while after the first request, so that a second content request would show up in the
    // code list.
    settle(1500);
    EXPECT_EQ(receivedCodes(server),
              (QList<int>{SyncServerCode::AccessRequest, SyncServerCode::SignIn,
                          SyncServerCode::BookList, SyncServerCode::ContentRequest}));
    const QList<TBookServerMessage> requests = receivedWith(server, SyncServerCode::ContentRequest);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].data.toHex(), BothIdsLineList.toHex());
    // The hex comparison gives a readable difference; the second check ties the bytes to the
    // helper that builds line lists.
    EXPECT_EQ(requests[0].data, TCommonUtils::saveTextAsStringListUtf16({"s1", "s2"}));
    // Both books are local already: no offer.
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(ViewerBooks, NewBooksOfferAddCreatesTheSyncedBook)
{
    // s2 is skip-listed beforehand, so s1 is the only book offered and the only chooser row.
    TConnectionManager::addToSkipList(QStringLiteral("s2"));
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    answers = {QMessageBox::Yes};
    chooser = [](TSyncServerNewListForm& form) { return clickChooser(form, true); };
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return !receivedWith(server, 510).isEmpty(); }));
    ASSERT_TRUE(processEventsUntil([&]() { return !connectionCaptions("s1").isEmpty(); }));

    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].title, QStringLiteral("A new address book is available"));
    EXPECT_EQ(questions[0].text,
              QStringLiteral("A new synced address book is available to you on the server. "
                             "What would you like to do?"));
    EXPECT_EQ(questions[0].icon, int(QMessageBox::Question));
    EXPECT_TRUE(questions[0].buttons.contains(QStringLiteral("Show address book list")));
    EXPECT_TRUE(questions[0].buttons.contains(QStringLiteral("Skip")));
    EXPECT_EQ(questions[0].buttons.size(), 2);
    EXPECT_EQ(questions[0].defaultButton, QStringLiteral("Show address book list"));
    EXPECT_EQ(chooserRows, (QList<QStringList>{{"s1"}}));

    // Synced books get a file named ab_sync_ followed by the book id, under address_books.
    const QString file = dataPath(QStringLiteral("address_books/ab_sync_s1.xml"));
    ASSERT_TRUE(QFile::exists(file));
    TAddressBook* book = manager->getAddressBookById(QStringLiteral("s1"));
    ASSERT_NE(book, nullptr);
    EXPECT_TRUE(book->active);
    EXPECT_TRUE(book->enable_online_sync);
    EXPECT_EQ(book->server_connect_id, record.id);
    EXPECT_EQ(book->file_name, file);
    // config.xml was written at once and lists the book.
    TOpts reread(dataPath(TOpts::OptionsFileName));
    ASSERT_TRUE(reread.load());
    TAddressBook* stored = reread.address_book_list.getAddressBookById(QStringLiteral("s1"));
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->active);
    EXPECT_TRUE(stored->enable_online_sync);
    EXPECT_EQ(stored->server_connect_id, record.id);
    EXPECT_EQ(stored->caption, QStringLiteral("Sales"));
    EXPECT_FALSE(TConnectionManager::isInSkipList(QStringLiteral("s1")));
    // Adding the book triggers one content request, for s1 alone.
    const QList<TBookServerMessage> requests = receivedWith(server, SyncServerCode::ContentRequest);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].lines, QStringList{"s1"});
}

// A book whose file cannot be written is not listed: the failure is shown and the
// catalogue and config.xml stay as they were.
TEST_F(ViewerBooks, BookWhoseFileCannotBeWrittenIsNotListed)
{
    // As in the previous test, s2 is skip-listed so that only s1 is offered.
    TConnectionManager::addToSkipList(QStringLiteral("s2"));
    // A folder where the book file should go: no file can be written there.
    ASSERT_TRUE(QDir().mkpath(dataPath(QStringLiteral("address_books/ab_sync_s1.xml"))));
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    answers = {QMessageBox::Yes};
    chooser = [](TSyncServerNewListForm& form) { return clickChooser(form, true); };
    ASSERT_TRUE(signIn(record));
    // The warning is the sign that the add failed; settle then leaves time for any further warning
    // or request.
    ASSERT_TRUE(processEventsUntil([&]() { return !warnings.isEmpty(); }));
    settle(1000);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Address book error."));
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("ab_sync_s1.xml")));
    // Nothing of the failed book is left in the catalogue or in config.xml, and no contents are
    // asked for.
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("s1")), nullptr);
    EXPECT_FALSE(configText().contains("s1"));
    EXPECT_TRUE(receivedWith(server, SyncServerCode::ContentRequest).isEmpty());
}

// Skipping the question skip-lists every offered book (here s1 and s2) without opening the
// chooser. A later list change brings a new book-list answer, but with all its books skipped no
// second question follows.
TEST_F(ViewerBooks, SkipInTheQuestionSkipListsAndTheNextListAsksNothing)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    answers = {QMessageBox::No};
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return questions.size() == 1; }));
    settle(300);
    EXPECT_TRUE(TConnectionManager::isInSkipList(QStringLiteral("s1")));
    EXPECT_TRUE(TConnectionManager::isInSkipList(QStringLiteral("s2")));
    EXPECT_TRUE(chooserRows.isEmpty());
    // A change of the offered list: the viewer asks for the list again.
    server.notifyChange(QString());
    ASSERT_TRUE(processEventsUntil(
        [&]() { return receivedWith(server, SyncServerCode::BookList).size() == 2; }));
    settle(1500);
    // Still the single question from the sign-in.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("s1")), nullptr);
}

// The chooser lists both offered books. With the first row ("Sales", s1) unchecked, skip-checked
// skip-lists only s2 and adds nothing: s1 is neither skip-listed nor added.
TEST_F(ViewerBooks, SkipCheckedInTheChooserSkipListsOnlyTheCheckedBooks)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    answers = {QMessageBox::Yes};
    chooser = [](TSyncServerNewListForm& form) {
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
        tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked); // "Sales" sorts first
        return clickChooser(form, false);
    };
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return chooserRows.size() == 1; }));
    settle(300);
    EXPECT_EQ(chooserRows[0], (QStringList{"s1", "s2"}));
    EXPECT_FALSE(TConnectionManager::isInSkipList(QStringLiteral("s1")));
    EXPECT_TRUE(TConnectionManager::isInSkipList(QStringLiteral("s2")));
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("s2")), nullptr);
}

// A second book-list answer that arrives while the question is open does not stack a
// second question.
TEST_F(ViewerBooks, ListAnswerWhileTheOfferIsOpenAsksNothingMore)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    // whileAsking runs while the first question box is open. It triggers a second book-list answer
    // and waits out the time in which its offer would be shown.
    whileAsking = [&](const TShownBox&) {
        // Only the first question waits for the second answer.
        if (questions.size() > 1)
            return;
        server.notifyChange(QString());
        processEventsUntil(
            [&]() { return receivedWith(server, SyncServerCode::BookList).size() == 2; });
        // The second answer arrives and its offer would be due meanwhile.
        settle(1500);
    };
    answers = {QMessageBox::No};
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return questions.size() == 1; }));
    // Cleared so that nothing more is triggered during the final settle.
    whileAsking = nullptr;
    settle(1500);
    EXPECT_EQ(receivedWith(server, SyncServerCode::BookList).size(), 2);
    EXPECT_EQ(questions.size(), 1);
}

// With two servers connected, the books go to the one that offered them, not to the
// first connected one.
TEST_F(ViewerBooks, OfferedBooksAreBoundToTheServerThatOfferedThem)
{
    // The only book on the first server is for another user, so signing in there offers nothing
    // and no question is asked.
    const QByteArray nothingOffered = R"({
      "users": [{"login": "op", "password": "pw"}],
      "books": [{"id": "other", "caption": "Other", "users": ["nobody"]}]
    })";
    TTestBookServer& first = startServer({}, 0, nothingOffered);
    TSyncServerConnect& firstRecord = addRecord(first);
    ASSERT_TRUE(signIn(firstRecord));
    ASSERT_TRUE(waitSignedIn(firstRecord));
    TTestBookServer& offering = startServer();
    TSyncServerConnect& offeringRecord = addRecord(offering);
    answers = {QMessageBox::Yes};
    chooser = [](TSyncServerNewListForm& form) { return clickChooser(form, true); };
    ASSERT_TRUE(
        context->connectServer(&offeringRecord, QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(processEventsUntil([&]() {
        TAddressBook* s1 = manager->getAddressBookById(QStringLiteral("s1"));
        TAddressBook* s2 = manager->getAddressBookById(QStringLiteral("s2"));
        return s1 && s2 && s1->contentReceived && s2->contentReceived;
    }));
    // The first server is still what getConnectedServer reports, yet both books are bound to the
    // server that offered them.
    ASSERT_EQ(context->getConnectedServer(), &firstRecord);
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("s1"))->server_connect_id,
              offeringRecord.id);
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("s2"))->server_connect_id,
              offeringRecord.id);
    QList<QStringList> requested;
    for (const TBookServerMessage& request : receivedWith(offering, SyncServerCode::ContentRequest))
        requested << request.lines;
    // One content request per added book, s1 then s2, all sent to the offering server and none to
    // the first.
    EXPECT_EQ(requested, (QList<QStringList>{{"s1"}, {"s2"}}));
    EXPECT_TRUE(receivedWith(first, SyncServerCode::ContentRequest).isEmpty());
}

// runNewBooksOffer asks again only while the record is connected and the id passed is that
// record's own id.
TEST_F(ViewerBooks, OfferForARecordThatIsGoneIsDropped)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    // The offer after sign-in: shown, then the chooser is cancelled (nothing skipped).
    answers = {QMessageBox::Yes};
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return chooserRows.size() == 1; }));
    // Yes opens the chooser with no chooser lambda set, so it ends without adding or skipping
    // anything.
    ASSERT_EQ(questions.size(), 1);
    // The record that answered is asked again while it is connected ...
    context->runNewBooksOffer(&record, record.id);
    EXPECT_EQ(questions.size(), 2);
    // ... but not under another id at that address, nor once it has disconnected.
    context->runNewBooksOffer(&record, QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(questions.size(), 2);
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    context->runNewBooksOffer(&record, record.id);
    EXPECT_EQ(questions.size(), 2);
}

// Ids that would leave "address_books" or break the skip list make no file anywhere,
// neither offered nor forced through the chooser's result.
TEST_F(ViewerBooks, RefusedBookIdsMakeNoFile)
{
    // Three of the ids hold a path step, a slash or a semicolon; only s1 is a plain id.
    const QByteArray scenario = R"({
      "users": [{"login": "op", "password": "pw"}],
      "books": [{"id": "../evil", "caption": "Evil"}, {"id": "a/b", "caption": "Slash"},
                {"id": "x;y", "caption": "Semicolon"}, {"id": "s1", "caption": "Sales"}]
    })";
    TTestBookServer& server = startServer({}, 0, scenario);
    TSyncServerConnect& record = addRecord(server);
    answers = {QMessageBox::Yes};
    // After OK the lambda appends two refused ids to addInfo.bookIds, so the add step receives
    // them in its input as well.
    chooser = [](TSyncServerNewListForm& form) {
        const int code = clickChooser(form, true);
        form.addInfo.bookIds << QStringLiteral("../evil") << QStringLiteral("a/b");
        return code;
    };
    // Snapshot of the data folder, so any file made outside the expected ones shows up in the
    // comparison.
    const QStringList before = filesUnderData();
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return !receivedWith(server, 510).isEmpty(); }));
    settle(500);
    EXPECT_EQ(chooserRows, (QList<QStringList>{{"s1"}}));
    // The expected files are the snapshot plus the s1 book, general_ab.xml and config.xml.
    // Duplicates are removed because these may exist already, and the list is sorted for a
    // like-for-like comparison.
    QStringList expected = before;
    expected << QStringLiteral("address_books/ab_sync_s1.xml")
             << QStringLiteral("address_books/general_ab.xml") << TOpts::OptionsFileName;
    expected.removeDuplicates();
    expected.sort();
    EXPECT_EQ(filesUnderData(), expected);
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("evil.xml"))));
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("ab_sync_../evil.xml"))));
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("../evil")), nullptr);
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("a/b")), nullptr);
    const QList<TBookServerMessage> requests = receivedWith(server, SyncServerCode::ContentRequest);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].lines, QStringList{"s1"});
    const QStringList log = GlobalViewer::Log->getLines();
    // The refusal leaves at least one "refused id" line in the log.
    EXPECT_TRUE(log.filter(QStringLiteral("refused id")).size() >= 1);
}

// Contents from the server build the book's folders and connections with run-time ids. A later
// change notification merges the new contents into the same objects, so a held reference survives,
// and saving writes the merged contents to the book's file.
TEST_F(ViewerBooks, ContentsMergeKeepsRunTimeIdsAndReachTheFile)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    addBook(QStringLiteral("s1"), record.id);
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() { return connectionCaptions("s1").size() == 2; }));
    TAddressBook* book = manager->getAddressBookById(QStringLiteral("s1"));
    EXPECT_EQ(book->caption, QStringLiteral("Sales"));
    EXPECT_TRUE(book->contentReceived);
    EXPECT_EQ(groupCaptions("s1"), QStringList{"Office"});
    TConnection* desk = connectionByCaption("s1", "Desk");
    TConnection* lobby = connectionByCaption("s1", "Lobby");
    ASSERT_NE(desk, nullptr);
    ASSERT_NE(lobby, nullptr);
    // "Desk" came before its folder in the list and still sits in it.
    TGroup* office = manager->getXmlGroupById(QStringLiteral("{g1}"), "s1", false);
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(desk->runtimeParentId, office->runtimeId);
    EXPECT_EQ(lobby->runtimeParentId, QStringLiteral("s1"));
    // The run-time id and the reference are taken before the change, to show that both still point
    // to the live object afterwards.
    const QString deskId = desk->runtimeId;
    // What an open session window on "Desk" holds.
    TConnectionManager::TConnectionRef session = manager->getConnectionRef(deskId);

    // The server drops "Lobby" and renames the book; its notification brings the
    // new contents.
    ASSERT_TRUE(server.setScenario(ChangedScenario));
    server.notifyChange(QStringLiteral("s1"));
    ASSERT_TRUE(processEventsUntil([&]() { return connectionCaptions("s1").size() == 1; }));
    EXPECT_EQ(book->caption, QStringLiteral("Sales EU"));
    // The merge kept the object that the reference holds, under the same run-time id, instead of
    // replacing it.
    EXPECT_EQ(manager->getConnectionById(deskId), session.get());
    EXPECT_EQ(session->Caption, QStringLiteral("Desk"));
    EXPECT_EQ(connectionByCaption("s1", "Lobby"), nullptr);

    // Saving writes the merged state: Desk and its folder are present and the dropped Lobby is
    // gone.
    ASSERT_TRUE(manager->saveAddressBooks());
    QFile file(book->file_name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<Caption>Desk</Caption>"));
    EXPECT_TRUE(text.contains("Office"));
    EXPECT_FALSE(text.contains("Lobby"));
}

// The server pushes contents for s2 and s1 after sign-in without being asked. The local s1 is
// inactive, so its caption, contents and received flag stay as they were, and no content request
// is sent.
TEST_F(ViewerBooks, ContentsForAnInactiveBookChangeNothing)
{
    TTestBookServerBehaviour behaviour;
    behaviour.afterSignIn = {pushedContents(viewerScenario(), {"s2", "s1"})};
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    addBook(QStringLiteral("s1"), record.id, false);
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(waitSignedIn(record));
    settle(1500);
    TAddressBook* book = manager->getAddressBookById(QStringLiteral("s1"));
    EXPECT_EQ(book->caption, QStringLiteral("Local s1"));
    EXPECT_FALSE(book->contentReceived);
    EXPECT_TRUE(connectionCaptions("s1").isEmpty());
    EXPECT_TRUE(receivedWith(server, SyncServerCode::ContentRequest).isEmpty());
}

// Contents and change notifications count only from the server a book is bound to.
TEST_F(ViewerBooks, AnotherServerCannotOverwriteOrProbeABook)
{
    // The owner signs in first, so s1 is bound to it and filled before the other server connects.
    TTestBookServer& owner = startServer();
    TSyncServerConnect& ownerRecord = addRecord(owner);
    addBook(QStringLiteral("s1"), ownerRecord.id);
    ASSERT_TRUE(signIn(ownerRecord));
    ASSERT_TRUE(processEventsUntil([&]() { return connectionCaptions("s1").size() == 2; }));

    QByteArray forged = viewerScenario();
    forged.replace("\"Desk\"", "\"Forged\"");
    TTestBookServerBehaviour behaviour;
    // The other server pushes forged contents for s1 and then a change notification for it, right
    // after sign-in.
    behaviour.afterSignIn = {pushedContents(forged, {"s1"}),
                             scripted(SyncServerCode::ChangeNotify, 0, QStringLiteral("s1"))};
    TTestBookServer& other = startServer(behaviour, 0, forged);
    TSyncServerConnect& otherRecord = addRecord(other);
    ASSERT_TRUE(context->connectServer(&otherRecord, QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(otherRecord));
    settle(1500);
    // s1 keeps the owner's contents and caption, the other server is never asked for s1, and the
    // log records the refusal.
    EXPECT_EQ(connectionCaptions("s1"), (QStringList{"Desk", "Lobby"}));
    EXPECT_EQ(manager->getAddressBookById(QStringLiteral("s1"))->caption, QStringLiteral("Sales"));
    for (const TBookServerMessage& request : receivedWith(other, SyncServerCode::ContentRequest))
        EXPECT_FALSE(request.lines.contains(QStringLiteral("s1")));
    EXPECT_FALSE(
        GlobalViewer::Log->getLines().filter(QStringLiteral("bound to another server")).isEmpty());
}

TEST_F(ViewerBooks, ChangeNotifications)
{
    // s3 is listed for another user only, so its contents never arrive even though a local s3 is
    // bound to this server.
    const QByteArray scenario = R"({
      "users": [{"login": "op", "password": "pw"}],
      "books": [{"id": "s1", "caption": "Sales"}, {"id": "s2", "caption": "Support"},
                {"id": "s3", "caption": "Later", "users": ["nobody"]}]
    })";
    TTestBookServer& server = startServer({}, 0, scenario);
    TSyncServerConnect& record = addRecord(server);
    addBook(QStringLiteral("s1"), record.id);
    addBook(QStringLiteral("s2"), record.id);
    // Listed as synced with this server, but its contents never arrive.
    addBook(QStringLiteral("s3"), record.id);
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(processEventsUntil([&]() {
        return manager->getAddressBookById("s1")->contentReceived &&
               manager->getAddressBookById("s2")->contentReceived;
    }));
    settle(700);
    // Codes the server received since the given index, so each row sees only what its own
    // notification caused.
    auto codesAfter = [&](int from) { return receivedCodes(server).mid(from); };

    struct
    {
        const char* name;
        QString bookId;
        QList<int> codes;
        QList<QStringList> requested;
    } cases[] = {
        {"the list changed", "", {100, 510}, {{"s1", "s2", "s3"}}},
        {"one book after its contents arrived", "s1", {510}, {{"s1"}}},
        {"a book whose contents never arrived", "s3", {}, {}},
        {"an unknown book", "zz", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Baselines taken before each notification, since the rows share one server and its
        // history.
        const int from = receivedCodes(server).size();
        const int requestsFrom = receivedWith(server, SyncServerCode::ContentRequest).size();
        server.notifyChange(c.bookId);
        // What the reaction sends is waited for; then a quiet while shows that
        // nothing more follows (and, for the rows that expect nothing, that nothing comes).
        processEventsUntil([&]() { return codesAfter(from).size() >= c.codes.size(); });
        settle(1500);
        EXPECT_EQ(codesAfter(from), c.codes);
        QList<QStringList> requested;
        for (const TBookServerMessage& request :
             receivedWith(server, SyncServerCode::ContentRequest).mid(requestsFrom))
            requested << request.lines;
        EXPECT_EQ(requested, c.requested);
    }
}
