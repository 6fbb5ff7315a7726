#pragma once

#include <QSet>
#include <QString>

#include <functional>

#include "bookserver/sync_server_connect_context.h"

class QMessageBox;
class QTimer;
class TAddressBook;
class TMyABList;
class TSyncServerConnect;
class TSyncServerNewListForm;

// The viewer's server list: the context plus the sign-in settings kept in the
// options file, the start of a connection, the reconnection after a lost one, the
// reaction to an ended connection and to a changed server certificate, and the
// viewer's book handlers (sign-in result, book list with the new-books offer, book
// contents merged into the catalogue, change notifications). Two instances exist:
// the live one (GlobalViewer::ServerConnectContext) and the stored copy inside the
// options.
//
// Threads: GUI thread only (see TSyncServerConnectContext for the lock order). The
// certificate question, the new-books question and the chooser run nested event
// loops in which the pump and the reconnection timer keep firing; every step after
// such a question looks its server record up again.
class TSyncServerConnectContextOfViewer : public TSyncServerConnectContext
{
public:
    // Reconnection intervals: the first four attempts, the next five, every later one.
    static constexpr int ReconnectShortMs = 1000;
    static constexpr int ReconnectMediumMs = 30000;
    static constexpr int ReconnectLongMs = 600000;
    static constexpr int ReconnectShortAttempts = 4;
    static constexpr int ReconnectMediumAttempts = 9;
    // The new-books offer follows a book-list answer after this delay.
    static constexpr int NewBooksOfferDelayMs = 500;

    TSyncServerConnectContextOfViewer();
    ~TSyncServerConnectContextOfViewer() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Starts a connection to server; false (nothing changed) for null or a server
    // that already has a connection thread.
    bool connectServer(TSyncServerConnect* server, QString user, QString password);
    void stopReConnection();
    void doReConnect();
    void processReConnectTimerHandler();
    // Under the context lock: the first record signed in / with a connection thread.
    TSyncServerConnect* getLoggedOnServer();
    TSyncServerConnect* getConnectedServer();

    bool processAuthResult(TSyncServerConnect& server, TMyMessage& message) override;
    bool processGetABList(TSyncServerConnect& server, TMyMessage& message) override;
    bool processSetABContent(TSyncServerConnect& server, TMyMessage& message) override;
    bool processABChangedNotify(TSyncServerConnect& server, TMyMessage& message) override;
    void disconnectServerHandler(TSyncServerConnect& server) override;
    bool invalidPublicKeyHandler(TSyncServerConnect& server) override;

    // The new-books offer for the record that answered with a book list; dropped when
    // that record is no longer listed or connected.
    void runNewBooksOffer(TSyncServerConnect* server, QString serverId);

    QString logonUserName;
    // The saved sign-in password, plain in memory; empty when not to be saved.
    QString logonPassword;
    // Password of the latest sign-in; never stored.
    QString sessionPassword;
    QString selectedConnectId;
    bool autoSignIn = false;
    int reconnectAttempts = 0;
    bool reconnectStopped = false;
    // Created here, fires the next reconnection once armed.
    QTimer* reconnectTimer = nullptr;
    std::function<void(TSyncServerConnect&)> disconnectCallback;

    // How the operator is asked. Tests replace these to answer without clicking; the
    // defaults show the boxes and the chooser. execBox runs a modal question and
    // returns the button pressed; openBox shows a warning without waiting (the box is
    // deleted when closed); execNewListForm runs the chooser and returns its code.
    std::function<int(QMessageBox&)> execBox;
    std::function<void(QMessageBox*)> openBox;
    std::function<int(TSyncServerNewListForm&)> execNewListForm;

private:
    // A warning box "Address book error." over the main window.
    void showErrorBox(const QString& text);
    // Adds the chosen books of server to the catalogue; the ids it could not add are
    // left out of the content requests.
    void addOfferedBooks(TSyncServerConnect& server, const QList<QString>& bookIds);
    // True when the catalogue book is kept in step with exactly this record.
    bool isBookOfServer(TAddressBook& book, TSyncServerConnect& server);
    void refreshSignInArea();

    // Records with a new-books offer scheduled or on screen: a further book-list
    // answer meanwhile does not stack a second question.
    QSet<QString> fOfferPending;
};
