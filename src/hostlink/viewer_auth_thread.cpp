/*
 * Runs one login of one connection on its own thread. run opens an authentication connection
 * through the transport context manager and exchanges the plain preamble. Then, unless the host
 * admits the viewer at once, it hands the socket to the owned TMyViewerAuthQt for the dialogue.
 * authOk and dialogueRan carry the outcome to the GUI, and the destructor stops the dialogue and
 * joins the thread before deleting auth.
 */
#include "hostlink/viewer_auth_thread.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/log_categories.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "hostlink/viewer_auth_qt.h"

TViewerAuthThread::TViewerAuthThread(QString connectionId, TMyViewerAuthCredentials* creds)
    : connectionId(connectionId),
      auth(new TMyViewerAuthQt(connectionId, creds != nullptr && creds->allow_interact))
{
    if (creds)
        auth->setAuthCredentials(*creds);
}

TViewerAuthThread::~TViewerAuthThread()
{
    qCDebug(lcHostLink) << "TViewerAuthThread destroy";
    // abortRequested ends process's poll loop, so the join below does not wait for the dialogue to
    // finish.
    auth->abortRequested = true;
    requestInterruption();
    wait();
    // auth is deleted only after the thread is joined, since run uses it up to its last line.
    delete auth;
}

void TViewerAuthThread::run()
{
    if (!GlobalViewer::ContextManager || !GlobalViewer::ConnectionManager)
        return;
    TTransportContextManager* manager = GlobalViewer::ContextManager;
    // Declared first so that it outlives the context that points at it.
    TConnectionManager::TConnectionRef connection;
    // The deleter runs on every return from run, once authOk is final: a successful login resets
    // the connection's missed keep-alives before the context goes back to the manager.
    std::shared_ptr<TTransportContext> context(
        manager->createContext(), [this, manager](TTransportContext* c) {
            if (authOk) {
                TConnectionManager::TConnectionRef found =
                    GlobalViewer::ConnectionManager->getConnectionRef(connectionId);
                if (found) {
                    QMutexLocker locker(found->recordLock);
                    found->missedKeepAlives = 0;
                }
            }
            manager->deleteContext(c);
        });

    connection = GlobalViewer::ConnectionManager->getConnectionRef(connectionId);
    if (!connection)
        return;
    // The context keeps a raw pointer, which the shared reference above keeps valid.
    context->connection = connection.get();
    context->sessionKind = SessionKind::Authentication;
    auth->state = TMyViewerAuth::StateConnecting;
    if (!TTransportContext::makeConnection(*context, true))
        return;
    auth->state = TMyViewerAuth::StatePreamble;
    TTCPSocket& socket = *context->socket;
    socket.tlsRole = 1;

    int x = 0;
    if (!socket.readInt32(x, true))
        return;
    // Only X = 1 sends the phrase blob; any other value skips straight to the greeting.
    if (x == 1) {
        QByteArray blob;
        // When encryption fails, a one-byte blob of PhraseFallbackByte is sent instead, so the
        // length field is never zero.
        if (!TMyEncryption::encryptStrUtf16(0, QString::fromLatin1(PhraseText), blob))
            blob = QByteArray(1, PhraseFallbackByte);
        if (!socket.writeInt32(static_cast<unsigned>(blob.size()), true) || !socket.writeData(blob))
            return;
    }
    int echo = 0, a = 0, b = 0, c = 0, d = 0;
    if (!socket.writeInt32(PreambleHello, true) || !socket.readInt32(echo, true) ||
        echo != PreambleHello)
        return;
    if (!socket.readInt32(a, true) || !socket.readInt32(b, true) || !socket.readInt32(c, true) ||
        !socket.writeInt32(0, true) || !socket.readInt32(d, true) ||
        !socket.writeInt32(ProgramVersion, true))
        return;
    socket.flush();
    msleep(PreamblePauseMs);
    // A host A of 5 or less ends the login with authOk still false.
    if (a <= 5)
        return;
    // C = 1 admits the viewer without the TLS stage: authOk is true and the dialogue never runs.
    authOk = c == 1;
    if (c == 1)
        return;
    dialogueRan = true;
    auth->process(socket);
    // Only a registered session key counts as success of the dialogue.
    authOk = auth->keyReceived.load();
}
