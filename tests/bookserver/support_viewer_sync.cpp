/*
 * Sets up the viewer side of the sync tests. Each test gets a temporary configuration directory,
 * options, a connection manager and a viewer sync context installed as globals; TearDown removes
 * them in reverse order once every connection has ended. The context's dialog hooks are replaced
 * so no window is shown: message boxes are copied into TShownBox records and answered from a
 * queue. The new-list chooser records the book ids it offers before an optional callback decides.
 * The other helpers start scripted servers, add records and local books, sign in and pump events.
 * They also read back what the servers received and what the catalogue and data directory hold.
 */
#include "support_viewer_sync.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QUuid>

#include "bookserver/sync_server_new_list_form.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "support_book_link.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Copies what a test checks of a box, so the record outlives the box itself.
TShownBox shown(QMessageBox& box)
{
    TShownBox result;
    result.title = box.windowTitle();
    result.text = box.text();
    result.informativeText = box.informativeText();
    result.detailedText = box.detailedText();
    result.icon = box.icon();
    for (QAbstractButton* button : box.buttons())
        result.buttons << button->text();
    result.standardButtons = int(box.standardButtons());
    if (box.defaultButton())
        result.defaultButton = box.defaultButton()->text();
    result.windowModal = box.windowModality() == Qt::WindowModal;
    result.deleteOnClose = box.testAttribute(Qt::WA_DeleteOnClose);
    return result;
}

} // namespace

void TViewerSyncTest::SetUp()
{
    // Without a temporary directory nothing else is set up.
    ASSERT_TRUE(dir.isValid());
    if (!GlobalViewer::Log)
        GlobalViewer::Log = new TUniversalLog();
    GlobalViewer::Log->setKeepInMemory(true);
    // Every data path is ConfigPath followed by a relative name, so the trailing separator is
    // needed.
    GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
    options = std::make_unique<TOpts>(GlobalViewer::ConfigPath + TOpts::OptionsFileName);
    GlobalViewer::Opt = options.get();
    manager = std::make_unique<TConnectionManager>();
    GlobalViewer::ConnectionManager = manager.get();
    // Starts with no address books, then builds the root rows from that empty list.
    TAddressBookList empty;
    manager->setAddressBookList(empty);
    manager->fillRoots();
    context = std::make_unique<TSyncServerConnectContextOfViewer>();
    GlobalViewer::ServerConnectContext = context.get();

    context->execBox = [this](QMessageBox& box) {
        questions << shown(box);
        if (whileAsking)
            whileAsking(questions.last());
        // Answers are used in order; once the queue is empty every question is answered No.
        return answers.isEmpty() ? int(QMessageBox::No) : answers.takeFirst();
    };
    context->openBox = [this](QMessageBox* box) {
        warnings << shown(*box);
        // The hook deletes the box it is given once it has been recorded.
        delete box;
    };
    context->execNewListForm = [this](TSyncServerNewListForm& form) {
        QStringList rows;
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
        // The iterator walks every item, nested ones included, and each one adds its book id from
        // column 0.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            rows << (*it)->data(0, TSyncServerNewListForm::BookIdRole).toString();
        chooserRows << rows;
        // Without a chooser the form is rejected.
        if (!chooser)
            return int(QDialog::Rejected);
        return chooser(form);
    };
}

void TViewerSyncTest::TearDown()
{
    // Reconnection stops first, so no new connection starts while the records are cleared.
    context->stopReConnection();
    // Every connection ends before the records and the catalogue go.
    context->clearServers();
    // Each global is nulled before the object it points to is destroyed.
    GlobalViewer::ServerConnectContext = nullptr;
    context.reset();
    servers.clear();
    GlobalViewer::ConnectionManager = nullptr;
    manager.reset();
    GlobalViewer::Opt = nullptr;
    options.reset();
    GlobalViewer::ConfigPath.clear();
}

QByteArray viewerScenario()
{
    return R"({
      "users": [{"login": "op", "password": "pw"}],
      "books": [{"id": "s1", "caption": "Sales", "description": "sales team",
                 "groups": [{"id": "{g1}", "parent_id": "", "caption": "Office"}],
                 "connections": [{"id": "{c1}", "parent_id": "{g1}", "caption": "Desk",
                                  "peer_host": "10.0.0.5", "port": 5650},
                                 {"id": "{c2}", "parent_id": "", "caption": "Lobby",
                                  "peer_host": "10.0.0.6", "port": 5650}]},
                {"id": "s2", "caption": "Support", "description": "support team"}]
    })";
}

TTestBookServer& TViewerSyncTest::startServer(const TTestBookServerBehaviour& behaviour,
                                              int identity, const QByteArray& scenario)
{
    TTestBookServerOptions serverOptions;
    serverOptions.certificatePem = bookServerIdentity(identity).certificatePem;
    serverOptions.keyPem = bookServerIdentity(identity).keyPem;
    servers.push_back(std::make_unique<TTestBookServer>(serverOptions));
    TTestBookServer& server = *servers.back();
    // An empty scenario means viewerScenario.
    EXPECT_TRUE(server.setScenario(scenario.isEmpty() ? viewerScenario() : scenario));
    server.setBehaviour(behaviour);
    EXPECT_TRUE(server.start());
    return server;
}

TSyncServerConnect& TViewerSyncTest::addRecord(TTestBookServer& server)
{
    auto* record = new TSyncServerConnect();
    // Each record gets its own id, which signIn hands to the context as selectedConnectId.
    record->id = QUuid::createUuid().toString();
    record->caption = QStringLiteral("Test server");
    record->host = QStringLiteral("127.0.0.1");
    record->port = server.port();
    context->servers << record;
    return *record;
}

void TViewerSyncTest::addBook(const QString& id, const QString& serverId, bool active)
{
    TAddressBookList list;
    manager->getAddressBookList(list);
    auto* book = new TAddressBook();
    book->id = id;
    book->caption = QStringLiteral("Local ") + id;
    book->active = active;
    book->file_name = dataPath(QStringLiteral("address_books/ab_sync_%1.xml").arg(id));
    // Online sync is on only when a server id is given.
    book->enable_online_sync = !serverId.isEmpty();
    book->server_connect_id = serverId;
    list.books << book;
    // On failure the ASSERT returns before the list is stored, so the manager keeps its previous
    // books.
    ASSERT_TRUE(TConnectionManager::createNewAddressBookFile(book->file_name));
    manager->setAddressBookList(list);
    manager->fillRoots();
}

bool TViewerSyncTest::signIn(TSyncServerConnect& record, const QString& password, bool savePassword)
{
    context->stopReConnection();
    context->selectedConnectId = record.id;
    context->logonUserName = QStringLiteral("op");
    // The password becomes the logon password only when savePassword is set; the session password
    // always gets it.
    context->logonPassword = savePassword ? password : QString();
    context->sessionPassword = password;
    return context->connectServer(&record, context->logonUserName, context->sessionPassword);
}

bool TViewerSyncTest::waitSignedIn(TSyncServerConnect& record, int timeoutMs)
{
    return processEventsUntil([&]() { return record.loggedOn; }, timeoutMs);
}

bool TViewerSyncTest::waitEnded(TSyncServerConnect& record, int timeoutMs)
{
    return processEventsUntil([&]() { return !record.getConnected() && !record.threadFinished; },
                              timeoutMs);
}

QList<TBookServerMessage> TViewerSyncTest::receivedWith(TTestBookServer& server, int code)
{
    QList<TBookServerMessage> result;
    // Gathers matching messages from every session the server recorded, in session order.
    for (const TTestBookServerSessionRecord& session : server.sessions()) {
        for (const TBookServerMessage& message : session.received) {
            if (message.code == code)
                result << message;
        }
    }
    return result;
}

QList<int> TViewerSyncTest::receivedCodes(TTestBookServer& server)
{
    QList<int> result;
    for (const TTestBookServerSessionRecord& session : server.sessions()) {
        for (const TBookServerMessage& message : session.received)
            result << message.code;
    }
    return result;
}

void TViewerSyncTest::settle(int ms)
{
    // The predicate never holds, so this always pumps events for the full ms.
    processEventsUntil([]() { return false; }, ms);
}

QString TViewerSyncTest::dataPath(const QString& relative) const
{
    return GlobalViewer::ConfigPath + relative;
}

QByteArray TViewerSyncTest::configText() const
{
    QFile file(dataPath(TOpts::OptionsFileName));
    // A missing or unreadable file gives an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList TViewerSyncTest::filesUnderData() const
{
    QStringList result;
    // Hidden and system files in every subdirectory count; they are listed relative to the
    // directory and sorted.
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(dir.path()).relativeFilePath(it.next());
    result.sort();
    return result;
}

QStringList TViewerSyncTest::connectionCaptions(const QString& bookId)
{
    QStringList result;
    // Captions of the manager's connections in that book, in the manager's order.
    for (TConnection* connection : manager->connections()) {
        if (connection->ab_id == bookId)
            result << connection->Caption;
    }
    return result;
}

QStringList TViewerSyncTest::groupCaptions(const QString& bookId)
{
    QStringList result;
    for (TGroup* group : manager->groups()) {
        if (group->ab_id == bookId)
            result << group->caption;
    }
    return result;
}

TConnection* TViewerSyncTest::connectionByCaption(const QString& bookId, const QString& caption)
{
    // Returns the first connection in the book with that caption, or null.
    for (TConnection* connection : manager->connections()) {
        if (connection->ab_id == bookId && connection->Caption == caption)
            return connection;
    }
    return nullptr;
}

QString opensslFingerprint(const QByteArray& pem)
{
    QProcess openssl;
    // The certificate is fed to openssl on standard input.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                   QStringLiteral("-sha1")});
    // Each wait is capped at ten seconds, and a failure at any step returns an empty string.
    if (!openssl.waitForStarted(10000))
        return QString();
    openssl.write(pem);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return QString();
    // "SHA1 Fingerprint=AB:CD:..."
    const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    const int at = line.indexOf(QLatin1Char('='));
    if (at < 0)
        return QString();
    // Keeps what follows '=', removes the colons and lowercases, so "AB:CD" becomes "abcd".
    return line.mid(at + 1).remove(QLatin1Char(':')).toLower();
}
