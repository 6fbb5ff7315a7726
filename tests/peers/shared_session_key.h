#pragma once

#include <QByteArray>

class TConnection;
class TTestHost;

// Stands in for a login until viewer and test host agree on a session key by
// authentication: registers key in the viewer's key table, stores the handle in the
// connection (under its record lock) and gives the host the same key for the
// connection's run-time id. An empty key draws 32 random bytes. Returns the handle.
unsigned shareSessionKey(TTestHost& host, TConnection& connection,
                         const QByteArray& key = QByteArray());
