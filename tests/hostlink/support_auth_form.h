#pragma once

#include <QString>

class TConnection;

// A connection for login tests, added to GlobalViewer::ConnectionManager (created
// with the other singletons when missing). Removed again by removeTestConnection.
TConnection* addTestConnection(quint16 port, const QString& savedPassword, bool savePass);
void removeTestConnection(TConnection* connection);
// Releases windows that were closed and asked to be deleted later.
void flushDeferredDeletes();
