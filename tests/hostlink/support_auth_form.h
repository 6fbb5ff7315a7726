#pragma once

#include <QString>

#include <functional>

class QTimer;
class QWidget;
class TConnection;

// Answers the next modal dialog that opens on the GUI thread: once
// QApplication::activeModalWidget() is not null (checked every 20 ms, at most
// timeoutMs), act runs on it. The returned flag object tells whether act ran.
class TModalAnswer
{
public:
    TModalAnswer(std::function<void(QWidget*)> act, int timeoutMs = 30000);
    ~TModalAnswer();
    bool answered() const { return *fAnswered; }

private:
    bool* fAnswered;
    QTimer* fTimer;
};

// A connection for login tests, added to GlobalViewer::ConnectionManager (created
// with the other singletons when missing). Removed again by removeTestConnection.
TConnection* addTestConnection(quint16 port, const QString& savedPassword, bool savePass);
void removeTestConnection(TConnection* connection);
// Releases windows that were closed and asked to be deleted later.
void flushDeferredDeletes();
