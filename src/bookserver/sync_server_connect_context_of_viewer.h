#pragma once

#include <QString>

#include <functional>

#include "bookserver/sync_server_connect_context.h"

class QTimer;
class TSyncServerConnect;

// The viewer's server list: the context plus the sign-in settings kept in the
// options file. Two instances exist: the live one (GlobalViewer::ServerConnectContext)
// and the stored copy inside the options.
//
// Threads: GUI thread only (see TSyncServerConnectContext for the lock order).
class TSyncServerConnectContextOfViewer : public TSyncServerConnectContext
{
public:
    TSyncServerConnectContextOfViewer();
    ~TSyncServerConnectContextOfViewer() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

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
};
