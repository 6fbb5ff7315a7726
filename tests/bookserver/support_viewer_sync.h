#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "peers/test_book_server.h"

class QMessageBox;
class TSyncServerNewListForm;

// What a box showed when the viewer asked or warned.
struct TShownBox
{
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;
    int icon = 0;
    QStringList buttons;
    int standardButtons = 0;
    QString defaultButton;
    bool windowModal = false;
    bool deleteOnClose = false;
};

// The live server context of the viewer with the catalogue and the options around it,
// all in a temporary data folder, and the operator's answers given by the test: the
// modal boxes answer from `answers` (No when empty), the window-modal warnings are
// recorded and closed, and the chooser runs `chooser` (Cancel when unset).
class TViewerSyncTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A test address-book server with the viewer scenario (user "op" / "pw").
    TTestBookServer& startServer(const TTestBookServerBehaviour& behaviour = {}, int identity = 0,
                                 const QByteArray& scenario = QByteArray());
    // A server record of the live context for server, with a fresh braced id.
    TSyncServerConnect& addRecord(TTestBookServer& server);
    // Lists a book in the catalogue (and its empty file under "address_books").
    void addBook(const QString& id, const QString& serverId, bool active = true);
    // What the sign-in command does: remembers the server and the user, then connects.
    bool signIn(TSyncServerConnect& record, const QString& password = QStringLiteral("pw"),
                bool savePassword = false);
    bool waitSignedIn(TSyncServerConnect& record, int timeoutMs = 20000);
    bool waitEnded(TSyncServerConnect& record, int timeoutMs = 30000);
    // Messages with code the server received over all its sessions, in order.
    static QList<TBookServerMessage> receivedWith(TTestBookServer& server, int code);
    static QList<int> receivedCodes(TTestBookServer& server);
    // Runs the event loop for ms (the pump and the timers keep turning).
    static void settle(int ms);
    QString dataPath(const QString& relative) const;
    QByteArray configText() const;
    // Every file under the data folder, relative, sorted.
    QStringList filesUnderData() const;
    // Run-time ids of the catalogue's connections / captions of its folders in book id.
    QStringList connectionCaptions(const QString& bookId);
    QStringList groupCaptions(const QString& bookId);
    TConnection* connectionByCaption(const QString& bookId, const QString& caption);

    QTemporaryDir dir;
    std::unique_ptr<TOpts> options;
    std::unique_ptr<TConnectionManager> manager;
    std::unique_ptr<TSyncServerConnectContextOfViewer> context;
    std::vector<std::unique_ptr<TTestBookServer>> servers;

    QList<int> answers;
    QList<TShownBox> questions;
    QList<TShownBox> warnings;
    // Called inside a question before it is answered (the nested loop is running).
    std::function<void(const TShownBox&)> whileAsking;
    // The chooser: the ids of its rows, and what the operator does.
    QList<QStringList> chooserRows;
    std::function<int(TSyncServerNewListForm&)> chooser;
};

// The viewer scenario: user "op" / "pw"; books "s1" ("Sales": folder "Office" with
// "Desk", and "Lobby" at the top), "s2" ("Support", empty).
QByteArray viewerScenario();
// The SHA-1 fingerprint of a PEM certificate as the openssl command computes it over
// its DER form: 40 lower-case hex digits, empty on failure.
QString opensslFingerprint(const QByteArray& pem);
