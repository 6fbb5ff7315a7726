#pragma once

class TConnection;
class TTCPSocket;

// One connection to a host for one session kind (1 screen, 2 command,
// 3 authentication): the socket, the connection record it serves, and the copies of
// the connection's session key handle and the host's version taken when it opened.
//
// Threads: a context is used by the one worker thread that asked the context
// manager for it; its socket runs a thread of its own. The connection record is
// read and written under its recordLock (address, Internet ID fields, key handle
// and host version); the context never holds that lock across socket I/O.
class TTransportContext
{
public:
    TTransportContext();
    virtual ~TTransportContext();
    TTransportContext(const TTransportContext&) = delete;
    TTransportContext& operator=(const TTransportContext&) = delete;

    // The longest blob a host may send in the security check. A real one holds the
    // 13-character phrase (52 bytes); anything longer than this is refused before
    // a byte of it is allocated.
    static constexpr int MaxCheckBlobLength = 4096;

    // Opens the session connection for `connection` (directly, or through the ID
    // server when the record asks for that and no direct address is known), writes
    // the route part of the preamble, copies key handle and host version and, with
    // doAuth, runs authConnection. Needs `connection` set and a fresh socket.
    static bool makeConnection(TTransportContext& context, bool doAuth);
    // Writes the session kind and the connection line and, for kinds other than 3,
    // proves with the security check that viewer and host share the session key.
    static bool authConnection(TTransportContext& context);
    // The route through the ID server.
    static bool internetConnection(TTransportContext& context);

    // Stops and deletes the socket, then makes a fresh unstarted one.
    void reCreateSocket();
    // Stops the socket thread, waits for it and deletes the socket.
    void deleteTcpSocket();

    TTCPSocket* socket = nullptr;
    int sessionKind = 0;               // a SessionKind (hostlink/host_preamble.h)
    TConnection* connection = nullptr; // not owned
    unsigned keyHandle = 0;
    int peerVersion = 0;
    // Set by authConnection when it failed because the link broke (a transfer
    // failed), not because the host refused: callers report a network failure then
    // rather than asking for a new login.
    bool authTransferFailed = false;
};
