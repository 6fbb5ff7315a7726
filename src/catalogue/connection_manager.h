#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"

class TAbFragment;
class TMyABEntity;
class TMyMessage;
class TMyViewerAuthCredentials;
class TSyncServerConnect;
class TViewerAuthThread;

// The one catalogue of the process (GlobalViewer::ConnectionManager): owns every
// connection and folder of every loaded address book in two flat lists, keeps the
// working copy of the book list with the built-in book in front, one root folder per
// active book, and answers every look-up by identity.
//
// Threads: every change of the lists happens on the GUI thread while managerLock is
// held. Worker threads (authentication, commands, sessions) look connections up by
// run-time id from their own threads. A worker that uses a connection beyond one
// short locked step takes a TConnectionRef with getConnectionRef: the manager and
// every such reference share ownership, so deleting a connection or reloading the
// books only unlinks it, and the object is freed when the last holder lets go. A bare
// pointer from getConnectionById is valid on the GUI thread until the GUI thread
// changes the lists. Folders are GUI-thread only.
// Lock order: managerLock, then the server context's record lock, then a server
// record's lock; a connection's recordLock may be taken under managerLock, never the
// other way round.
class TConnectionManager : public QObject
{
    Q_OBJECT

public:
    using TConnectionRef = std::shared_ptr<TConnection>;

    static inline const QString AddressBookSubfolder = QStringLiteral("address_books");
    static inline const QString GeneralAddressBookFileName = QStringLiteral("general_ab.xml");
    static inline const QString XmlTagNameAddressBook = QStringLiteral("address_book");
    static inline const QString XmlTagNameGroups = QStringLiteral("groups");
    static inline const QString XmlTagNameConnections = QStringLiteral("connections");

    explicit TConnectionManager(QObject* parent = nullptr);
    ~TConnectionManager() override;

    // --- lists ---------------------------------------------------------------
    QRecursiveMutex* managerLock() { return &fLock; }
    // Every connection / ordinary folder of every loaded book, in load order. Read on
    // the GUI thread (or under managerLock); changed only through the operations below.
    const QList<TConnection*>& connections() const { return fConnections; }
    const QList<TGroup*>& groups() const { return fGroups; }

    void clearLists();
    void fillNormalRoots();
    void fillRoots();
    TGroup* mainRoot();
    QList<TGroup*> getRoots();
    TGroup* getRootByAddressBookId(QString bookId);

    // Appends a new connection / folder the manager then owns; false (not taken)
    // when the object or its run-time id is already listed.
    bool addConnection(TConnection& connection);
    bool addGroup(TGroup& group);
    // Unlinks every connection with this run-time id; each is freed once no worker
    // holds a reference. True when the list became shorter.
    bool deleteConnection(QString runtimeId);

    // --- books ---------------------------------------------------------------
    void setAddressBookList(TAddressBookList& list);
    void getAddressBookList(TAddressBookList& list);
    TAddressBook* getAddressBookById(QString id);
    bool isBookConnected(TAddressBook& book);
    bool isBookConnected(QString bookId);

    // --- look-ups ------------------------------------------------------------
    TConnection* getConnectionById(QString id);
    // Shared ownership of the connection with this run-time id; empty when none.
    TConnectionRef getConnectionRef(QString id);
    TGroup* getGroupById(QString id, bool includeRoots);
    TConnection* getXmlConnectionById(const QString& storedId, const QString& bookId);
    TGroup* getXmlGroupById(const QString& storedId, const QString& bookId, bool includeRoots);

    // --- walks (parents by run-time parent id; a damaged parent chain cannot loop) --
    QList<TConnection*> getConnectionList(QString parentId, bool recursive);
    QList<TGroup*> getGroupList(QString parentId, bool recursive);
    // Callbacks run under managerLock and must not add or remove objects.
    void enumConnections(std::function<bool(TConnection&)> callback, QString parentId,
                         QString bookId, bool recursive);
    void enumGroups(std::function<bool(TGroup&, int)> callback, QString parentId, QString bookId,
                    bool recursive);
    bool isChildGroupOfParent(const QString& childId, const QString& parentId);
    bool isChildConnectionOfParent(const QString& connectionId, const QString& parentId);

    // --- identities ----------------------------------------------------------
    // Work on lists not (yet) in the manager.
    static void renewGroupsIds(QList<TConnection*>* connections, QList<TGroup*>* groups);
    static void renewAllIds(QList<TConnection*>* connections, QList<TGroup*>* groups);

    void doConnectionViewUpdate(QString id);

    // --- logins (connection_manager_login.cpp); GUI thread -----------------------
    void tryLogin(TConnection& connection, int nextAction, bool needLogon, bool allowInteract,
                  TMyViewerAuthCredentials* credentials);
    TViewerAuthThread* createAndInitAuthThread(QString connectionId,
                                               TMyViewerAuthCredentials* credentials);
    void authThreadFinishedHandler(TViewerAuthThread& thread);
    void logoffConnection(TConnection& connection);

    // --- copy, move and delete (connection_manager_edit.cpp); GUI thread -------
    void fillFragment(const QList<TConnection*>& connections, const QList<TGroup*>& groups,
                      TAbFragment& fragment);
    // The live objects a request names (a drop payload read back): each root found
    // again by stored id and book id, still under the same stored parent, and the
    // current content of each root folder, as fillFragment gives it; live does not
    // own them. False, with live empty, when the request has no root or a root is
    // gone or has moved meanwhile.
    bool liveFragmentOf(TAbFragment& request, TAbFragment& live);
    bool copyObjects(TAbFragment& fragment, QString targetGroupId, QString bookId,
                     bool checkReadOnly);
    bool moveObjects(TAbFragment& fragment, QString targetGroupId, QString bookId,
                     TAbFragment& moved, bool checkReadOnly);
    bool copyObjectsEx(TAbFragment& fragment, QString targetGroupId);
    bool moveObjectsEx(TAbFragment& fragment, QString targetGroupId);
    bool deleteGroup(QString groupId);
    void resetFragmentRoot();
    bool hasGroupReadOnlyObjects(QString groupId);
    static void resetConnectionOptions(TConnection& connection);

    // --- address-book server synchronisation (connection_manager_sync.cpp); GUI thread
    bool syncSendMessage(QString bookId, TMyMessage& message);
    bool postAddEditEntities(QString bookId, QList<TConnection*>& connections,
                             QList<TGroup*>& groups);
    bool postAddEditConnection(QString bookId, TConnection& connection);
    bool postAddEditGroup(QString bookId, TGroup& group);
    bool postDeleteEntities(QString bookId, QList<QString>& connectionIds,
                            QList<QString>& groupIds);
    bool postMoveEntities(QString sourceBookId, QString targetBookId, QString targetGroupId,
                          QList<QString>& connectionIds, QList<QString>& groupIds);
    void updateSyncBooks(QString serverId);
    void syncAddressBookContent(TMyABEntity& book);
    void correctGroupsHierarchy(QString topParentId, QString bookId,
                                QList<TConnection*>& connections, QList<TGroup*>& groups);
    void addToRemoved(TMyXmlBase& object);

    // What addServerBook did; only Added changed anything.
    enum class TAddServerBook {
        Added,          // listed, with its empty file, and the options written
        AlreadyListed,  // the catalogue has a book with that id
        NotOffered,     // the server's book list has no book with that id
        RefusedId,      // the id is no safe file name (logged)
        FileNotWritten, // the empty book file could not be written (path says where)
    };
    // The one step that adds the local book for a book of a server: looks the book up
    // in the server record's list (under its lock), writes the empty book file
    // "ab_sync_" + the server's id of the book + ".xml" in the books folder, lists the
    // book (active, synced, bound to the server, the server's caption) under the list
    // lock, writes every active book and rebuilds the root folders, then, under the
    // options' lock, writes the options' book list at once and takes the id off the skip
    // list. bookId and path receive the book's id and file when they were found.
    TAddServerBook addServerBook(TSyncServerConnect& server, const QString& requestedId,
                                 QString& bookId, QString& path);

    // --- skip list of declined server books (GlobalViewer::Opt) ---------------
    static bool isInSkipList(QString bookId);
    static void addToSkipList(QString bookId);
    static void removeFromSkipList(QString bookId);

    // --- book files ----------------------------------------------------------
    // False when at least one active book's file exists but could not be read; such
    // a book is left out of every later save until the next successful load.
    bool loadAddressBooks();
    bool loadAddressBooksFromFile(QString bookId, QString fileName,
                                  QList<TConnection*>& connections, QList<TGroup*>& groups);
    // False when at least one active book could not be written or was held back
    // because its file could not be read at load.
    bool saveAddressBooks();
    // Writes one active book to its file at once (an edit the operator expects kept
    // even if the program ends abnormally); false when the book is unknown, inactive,
    // held back because its file could not be read, or could not be written.
    bool saveAddressBook(QString bookId);
    static bool saveAddressBooksToFile(QString bookId, QString fileName,
                                       QList<TConnection*>& connections, QList<TGroup*>& groups);
    // Writes an empty book to fileName; false when it could not be written.
    static bool createNewAddressBookFile(const QString& fileName);

    // The working book list: the built-in book first. GUI thread.
    TAddressBookList addressBookList;
    // The up-one-level marker (kind 8); in no list.
    TGroup upMarker;
    // Objects retired by server synchronisation, oldest first, at most 1000; a
    // parked connection that was listed keeps its owner in fRemovedOwners.
    QList<TMyXmlBase*> removedList;

signals:
    void authThreadFinished(TViewerAuthThread& aThread);
    void startActionRequired(QString aConnectionId, int aModeAction);
    void connectionViewUpdated(QString aConnectionId);

private:
    // The only ways objects enter or leave the lists, so that the run-time id
    // indexes stay in step. Called with fLock held.
    void appendConnection(TConnectionRef connection);
    void appendGroup(TGroup* group);
    TConnectionRef takeConnectionAt(int index);
    void rebuildIndexes();
    // The stored-id indexes are rebuilt lazily: every path that adds, removes or
    // re-keys listed objects in bulk just marks them out of date.
    void storedIdsChanged() { fStoredIdIndexValid = false; }
    void rebuildStoredIdIndexes();
    // Writes one book unless its file could not be read at the last load.
    bool saveBook(TAddressBook& book);
    // Frees every parked object (a listed connection only through its owner).
    void clearRemovedList();

    QRecursiveMutex fLock;
    QList<TConnection*> fConnections;
    QList<TGroup*> fGroups;
    QList<TGroup*> fRoots;
    // Owners of the listed connections, keyed by run-time id (the look-up index).
    QHash<QString, TConnectionRef> fConnectionsById;
    // First listed folder per run-time id.
    QHash<QString, TGroup*> fGroupsById;
    // First listed connection / folder per (book id, stored id), in list order.
    using TStoredKey = QPair<QString, QString>;
    QHash<TStoredKey, TConnection*> fConnectionsByStoredId;
    QHash<TStoredKey, TGroup*> fGroupsByStoredId;
    bool fStoredIdIndexValid = true;
    // Files of active books that existed but could not be read at the last load.
    QSet<QString> fUnreadableFiles;
    // Owners of parked connections that came out of the lists.
    QHash<TMyXmlBase*, TConnectionRef> fRemovedOwners;
};
