/*
 * Sets up the fixture for the catalogue editing tests: a temporary config directory, a viewer
 * server context published globally with two logged-on servers, and a connection manager filled
 * with the layout drawn below. SetUp depends on order: the books are set and fillRoots runs before
 * any items are added, and a folder must be added before the connections and folders it parents,
 * because their parent ids are looked up through the manager. Helpers find items by stored id,
 * build and read drag payloads the way the views do, and take over the messages queued on a server
 * record.
 */
#pragma once

// A catalogue with local and synchronised books and a live server context, for the
// tests of copy, move, delete, drag-and-drop payloads and server synchronisation.
//
//   general (local):  F { c1, G { c2 } }, c0, RO (read-only) { }
//   L2 (local):       empty
//   S1 (srv1, sync):  SF { sc1 }, sc0
//   S2 (srv1, sync):  SF2 { }
//   S3 (srv2, sync):  empty

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/ab_fragment.h"
#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_message.h"

class BookEditFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points the config path at the temporary directory, with a trailing slash, and publishes
        // the context globally. TearDown clears both, so no global points at the context once the
        // fixture is gone.
        ASSERT_TRUE(dir.isValid());
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        context = std::make_unique<TSyncServerConnectContextOfViewer>();
        GlobalViewer::ServerConnectContext = context.get();
        // srv1 carries books S1 and S2, and srv2 carries S3.
        srv1 = addServer(QStringLiteral("srv1"), {QStringLiteral("S1"), QStringLiteral("S2")});
        srv2 = addServer(QStringLiteral("srv2"), {QStringLiteral("S3")});

        TAddressBookList list;
        // An empty server id makes L2 a local book.
        addBook(list, QStringLiteral("L2"), QString());
        addBook(list, QStringLiteral("S1"), QStringLiteral("srv1"));
        addBook(list, QStringLiteral("S2"), QStringLiteral("srv1"));
        addBook(list, QStringLiteral("S3"), QStringLiteral("srv2"));
        manager.setAddressBookList(list);
        // What the server client marks once a synced book's content has been merged.
        for (TAddressBook* book : manager.addressBookList.books)
            book->contentReceived = book->enable_online_sync;
        // Runs after the books and their contentReceived marks are set, and before any group or
        // connection is added.
        manager.fillRoots();

        const QString general = TAddressBook::GeneralAddressBookId;
        // F is added before G because G's parent is found by looking F up in the manager.
        TGroup* f = addGroup(general, QStringLiteral("{f}"), QString(), QStringLiteral("F"));
        TGroup* g =
            addGroup(general, QStringLiteral("{g}"), QStringLiteral("{f}"), QStringLiteral("G"));
        addConnection(general, QStringLiteral("{c1}"), f, QStringLiteral("c1"));
        addConnection(general, QStringLiteral("{c2}"), g, QStringLiteral("c2"));
        addConnection(general, QStringLiteral("{c0}"), nullptr, QStringLiteral("c0"));
        addGroup(general, QStringLiteral("{ro}"), QString(), QStringLiteral("RO"))->readOnly = true;
        TGroup* sf =
            addGroup(QStringLiteral("S1"), QStringLiteral("{sf}"), QString(), QStringLiteral("SF"));
        addConnection(QStringLiteral("S1"), QStringLiteral("{sc1}"), sf, QStringLiteral("sc1"));
        addConnection(QStringLiteral("S1"), QStringLiteral("{sc0}"), nullptr,
                      QStringLiteral("sc0"));
        addGroup(QStringLiteral("S2"), QStringLiteral("{sf2}"), QString(), QStringLiteral("SF2"));
    }

    void TearDown() override
    {
        GlobalViewer::ServerConnectContext = nullptr;
        GlobalViewer::ConfigPath.clear();
    }

    // Marked logged on, with one bare entity per book id in its list, so those books appear
    // present on the server.
    TSyncServerConnect* addServer(const QString& id, const QStringList& books)
    {
        auto* server = new TSyncServerConnect();
        server->id = id;
        server->loggedOn = true;
        for (const QString& bookId : books) {
            auto* entity = new TMyABEntity();
            entity->id = bookId;
            server->abList.books.append(entity);
        }
        context->servers.append(server);
        return server;
    }

    void addBook(TAddressBookList& list, const QString& id, const QString& server)
    {
        auto* book = new TAddressBook();
        book->id = id;
        book->caption = QStringLiteral("Book ") + id;
        book->active = true;
        // Each book's file lives in the temporary directory, and sync is enabled exactly when a
        // server id is given.
        book->file_name = dir.filePath(id + QStringLiteral(".xml"));
        book->enable_online_sync = !server.isEmpty();
        book->server_connect_id = server;
        list.books.append(book);
    }

    // The run-time id of a parent: the folder's, or the book id at the top level.
    TGroup* addGroup(const QString& book, const QString& storedId, const QString& parentStoredId,
                     const QString& caption)
    {
        auto* group = new TGroup();
        group->storedId = storedId;
        group->storedParentId = parentStoredId;
        // The parent is found by stored id within the same book, so it must already have been
        // added. Without a stored parent id the item sits at the book's top level.
        TGroup* parent = parentStoredId.isEmpty()
                             ? nullptr
                             : manager.getXmlGroupById(parentStoredId, book, false);
        group->runtimeParentId = parent ? parent->runtimeId : book;
        group->ab_id = book;
        group->caption = caption;
        EXPECT_TRUE(manager.addGroup(*group));
        return group;
    }

    TConnection* addConnection(const QString& book, const QString& storedId, TGroup* parent,
                               const QString& caption)
    {
        auto* connection = new TConnection();
        connection->storedId = storedId;
        // A connection without a folder gets an empty stored parent id, and the book id as its
        // run-time parent.
        connection->storedParentId = parent ? parent->storedId : QString();
        connection->runtimeParentId = parent ? parent->runtimeId : book;
        connection->ab_id = book;
        connection->Caption = caption;
        EXPECT_TRUE(manager.addConnection(*connection));
        return connection;
    }

    // These look up items by stored id; the one-argument overloads search the general book.
    TConnection* conn(const QString& storedId, const QString& book)
    {
        return manager.getXmlConnectionById(storedId, book);
    }
    TGroup* group(const QString& storedId, const QString& book)
    {
        return manager.getXmlGroupById(storedId, book, false);
    }
    TConnection* conn(const QString& storedId)
    {
        return conn(storedId, TAddressBook::GeneralAddressBookId);
    }
    TGroup* group(const QString& storedId)
    {
        return group(storedId, TAddressBook::GeneralAddressBookId);
    }

    // What the address-book views do at a drag start and a drop.
    QByteArray dragPayload(const QList<TConnection*>& connections, const QList<TGroup*>& groups)
    {
        // Collects the chosen items into a fragment, whose serialized form is the payload.
        TAbFragment fragment;
        manager.fillFragment(connections, groups, fragment);
        QByteArray payload;
        EXPECT_TRUE(fragment.serialize(payload));
        return payload;
    }
    std::unique_ptr<TAbFragment> drop(const QByteArray& payload)
    {
        auto fragment = std::make_unique<TAbFragment>();
        // Reads the payload into a new fragment that is set to own its objects. It then matches
        // the fragment's ids against the manager's current connections and groups, as a drop does.
        fragment->ownsObjects = true;
        fragment->unSerialize(payload);
        QList<TConnection*> connections = manager.connections();
        QList<TGroup*> groups = manager.groups();
        fragment->syncIdsWithLists(connections, groups);
        return fragment;
    }
    std::unique_ptr<TAbFragment> drop(const QList<TConnection*>& connections,
                                      const QList<TGroup*>& groups)
    {
        return drop(dragPayload(connections, groups));
    }

    // Takes the queued messages of a server record.
    QList<std::shared_ptr<TMyMessage>> takeSent(TSyncServerConnect* server)
    {
        // Each queued message is wrapped in a shared_ptr that now owns it. The queue is cleared so
        // the record no longer holds those pointers and a later call returns only newer messages.
        QList<std::shared_ptr<TMyMessage>> result;
        for (TMyMessage* message : server->outQueue)
            result.append(std::shared_ptr<TMyMessage>(message));
        server->outQueue.clear();
        return result;
    }

    // Declared first, so the directory is destroyed after the manager and the context that use its
    // files.
    QTemporaryDir dir;
    std::unique_ptr<TSyncServerConnectContextOfViewer> context;
    TSyncServerConnect* srv1 = nullptr;
    TSyncServerConnect* srv2 = nullptr;
    TConnectionManager manager;
};
