#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <atomic>

#include "bookserver/my_ab_list.h"
#include "foundations/my_xml_base.h"
#include "foundations/user_access_user.h"
#include "foundations/version.h"

class TMyMessage;
class TSyncServerConnectThread;

// One address-book server ("server_connect"): the settings the operator gave it and
// the live state of the connection to it.
//
// Threads: the only object the GUI thread and the server's connection thread share.
// recordLock guards both message queues, "pwd", serverVersion, presentedCertificate,
// abList, connectThread and getConnected. The GUI thread owns every other member
// except lastError, which is atomic; the connection thread appends to inQueue
// (blocking lock), drains outQueue only when a zero-timeout tryLock succeeds, writes
// serverVersion and presentedCertificate under the lock and lastError without it.
// host and port are copied for the thread on the GUI thread when it is made.
// A record must outlive its connection thread: destroying a record whose thread
// still runs stops that thread and waits for it first; an owner that cannot wait
// (the list merge) asks the record to free itself once its thread has ended
// (releaseWhenFinished).
class TSyncServerConnect : public TMyXmlBaseWithId
{
public:
    static constexpr int DefaultPort = 5655;

    // lastError values.
    static constexpr int ErrorNone = 0;
    static constexpr int ErrorSignInRefused = 20;
    static constexpr int ErrorNoCertificate = 50;
    static constexpr int ErrorNoConnection = 70;
    static constexpr int ErrorLinkBroken = 80;

    TSyncServerConnect();
    ~TSyncServerConnect() override;

    // Copies the stored settings, the login and the password (encrypted anew); the
    // run-time state of this record stays. Only from another TSyncServerConnect.
    void assign(TMyXmlBase& other) override;
    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // True while a connection thread exists.
    bool getConnected();

    // Starts a connection with this user name and password; false (and nothing
    // changed) while a connection thread exists.
    bool connectToServer(QString aLogin, QString aPassword);
    // Asks the connection thread to stop and returns at once.
    void disconnectAsync();
    // True once disconnectAsync was called since the latest connectToServer.
    bool disconnectRequested();
    // The connection thread has ended (run on the GUI thread by the finished handling).
    void finishedHandler(TSyncServerConnectThread& thread);
    // Frees this record as soon as its connection thread has ended (at once when
    // there is none). The caller must have dropped every other reference to it.
    void releaseWhenFinished();

    // Queues a copy of message for the connection thread; null is ignored.
    void send(TMyMessage* message);
    // Hands over the oldest received message (the caller deletes it); false and null
    // when none is waiting.
    bool read(TMyMessage*& message);
    void clearMsgInputQueues();

    // The sign-in password kept encrypted with the built-in key in "pwd".
    QString password();
    void setPassword(QString value);

    // Stored settings.
    QString caption;
    QString host;
    int port = DefaultPort;
    bool use_ip_v_6 = false;
    QString pwd;
    QString sid;
    QByteArray certificate;

    // Whether "pwd" and "sid" go into the written element. The sign-in password and
    // the session id reach a file only where the operator chose to save the sign-in
    // password (the viewer's server list decides before it writes); otherwise they
    // stay in memory. Run-time, never written.
    bool storeSecrets = false;

    // Run-time state.
    QString login;
    // Written by the connection thread (70, 80) and by the GUI thread (0, 20, 50, 80).
    std::atomic<int> lastError{ErrorNone};
    bool keyAccepted = false;
    bool loggedOn = false;
    // keyAccepted and loggedOn as they were when the connection thread ended, so
    // that messages which arrived before the end are dispatched in that state.
    bool keyAcceptedAtEnd = false;
    bool loggedOnAtEnd = false;
    // The connection that ended had been asked to stop; what it still received is dropped.
    bool stopRequestedAtEnd = false;
    // Started by connectToServer: how long the connection has been trying to sign in.
    QElapsedTimer connectClock;
    TVersion serverVersion;
    TSyncServerConnectThread* connectThread = nullptr;
    bool threadFinished = false;
    TUserAccessUser accessUser;
    TMyABList abList;
    QByteArray presentedCertificate;
    QList<TMyMessage*> inQueue;
    QList<TMyMessage*> outQueue;

private:
    // The finished handling on the GUI thread.
    void threadEnded();
    // Stops a live connection thread and waits for it (destruction only).
    void stopThreadAndWait();

    bool freeWhenFinished = false;
    bool stopAsked = false;
};
