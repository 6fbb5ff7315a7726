#pragma once

#include <atomic>

#include "hostlink/my_socket_base.h"

// The TCP socket of every connection of the viewer: the device is a TLS-capable
// QSslSocket that connects out to host:port (or adopts an already connected
// descriptor) and can start TLS as client or server.
//
// Threads: as TMySocketBase. run, internalDoHandshake, internalFlush and the
// handlers run in the socket thread; resumeReadData may be called from any thread
// and posts the collection of held bytes to the socket thread. readPaused is atomic.
// The owner sets tlsRole and readPaused before start().
class TTCPSocket : public TMySocketBase
{
    Q_OBJECT
public:
    TTCPSocket();
    ~TTCPSocket() override;

    void resumeReadData();

    bool internalWriteData(QByteArray& data) override;
    void internalDoHandshake() override;
    void internalFlush() override;

    // While set, arriving bytes stay in the device.
    std::atomic<bool> readPaused{false};
    // 0 automatic (client; server when a descriptor was adopted), 1 client, 2 server.
    int tlsRole = 0;

public slots:
    void encryptedHandler() override;
    void readyReadHandler() override;

protected:
    void run() override;

private:
    // Connects `device` to host:port within connectTimeout; gives up early when the
    // socket is stopped, so that destroying it mid-connect returns promptly.
    bool connectDevice();
};
