/*
 * Runs the viewer side of an authentication dialogue over a TLS message transport. process polls
 * the transport on the calling thread and hands each received record to processPeerMessage. That
 * method dispatches the record by its code to the virtual handlers under dispatchLock and, in
 * interactive mode, also copies it into windowQueue for the window. Whatever the handlers or the
 * window want to send goes through sendMsgUI into hostQueue, which process drains into the
 * transport on each poll step. A session key is accepted only after the host key was checked and a
 * request reached the transport, so the opening and beginAuth must come first.
 */
#include "hostlink/viewer_auth_base.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include "catalogue/connection.h"
#include "foundations/common_utils.h"
#include "foundations/log_categories.h"
#include "foundations/version.h"
#include "hostlink/my_message.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/openssl_msg_transport_thread.h"
#include "hostlink/tcp_socket.h"

namespace {

// How often process looks at the transport; a message queued by the window reaches
// the transport within one step.
constexpr int PollStepMs = 10;

} // namespace

// credentials is allocated here and deleted in the destructor; setAuthCredentials copies into it
// and never replaces the pointer.
TMyViewerAuth::TMyViewerAuth(QString connectionId, bool interactive)
    : interactive(interactive), connectionId(connectionId),
      credentials(new TMyViewerAuthCredentials())
{
}

TMyViewerAuth::~TMyViewerAuth()
{
    qCDebug(lcHostLink) << "TMyViewerAuth destroy";
    // Both queues hold heap copies owned by this object; clearing them deletes any message that
    // the window or process never took.
    clearInputMessages();
    clearOutputMessages();
    delete credentials;
}

void TMyViewerAuth::setAuthCredentials(TMyViewerAuthCredentials& creds)
{
    // Copies the field values into the owned record, so the caller's object may go away
    // afterwards.
    credentials->assign(creds);
}

QByteArray TMyViewerAuth::hostCertificate()
{
    QMutexLocker locker(&certificateLock);
    // Returns a copy taken under the lock, so the window can call this while process is storing
    // the certificate.
    return peerCertificate;
}

void TMyViewerAuth::process(TTCPSocket& socket)
{
    if (!socket.connected)
        return;
    QByteArray noCertificate;
    QByteArray noKey;
    TOpenSSLMsgTransportThread transport(socket, false, noCertificate, noKey);
    // The transport runs on its own thread; it is stopped and joined at the end of this method, so
    // it never outlives the socket reference.
    transport.start();

    bool ended = false;
    bool certificateTaken = false;
    // The host certificate is copied once, on the first step the transport is ready, and stored
    // under certificateLock for hostCertificate and msgAuthInitHandler.
    auto takeCertificate = [&]() {
        if (certificateTaken)
            return;
        QByteArray certificate = transport.realCertificate();
        {
            QMutexLocker locker(&certificateLock);
            peerCertificate = certificate;
        }
        certificateTaken = true;
    };
    auto readReceived = [&]() {
        QByteArray bytes;
        // Reads every record the transport has buffered. A record that does not unserialize is
        // dropped and the next one is read; a handler returning false stops both this loop and the
        // outer one.
        while (!ended && !abortRequested && transport.readMsg(bytes)) {
            TMyMessage msg;
            if (!msg.unSerialize(bytes))
                continue;
            if (!processPeerMessage(msg))
                ended = true;
        }
    };

    // Ends when a handler ends the dialogue, when abortRequested is set by the window or the
    // owning thread, or when the transport thread stops.
    while (!ended && !abortRequested && transport.isRunning()) {
        QThread::msleep(PollStepMs);
        // Until the TLS stage is up nothing is read or sent; queued messages wait in hostQueue.
        if (!transport.ready)
            continue;
        takeCertificate();
        readReceived();
        QList<TMyMessage*> outgoing;
        {
            QMutexLocker locker(&hostQueueLock);
            for (TMyMessage* msg : hostQueue) {
                QByteArray bytes;
                if (!msg->serialize(bytes))
                    continue;
                transport.sendMsg(bytes);
                // Set here, after sendMsg, not in beginAuth: a request that is only queued is not
                // enough for a session key to be accepted.
                if (msg->code == MsgRequest)
                    requestSent = true;
            }
            // The swap empties hostQueue under the lock, including messages that failed to
            // serialize; the deletes run outside the lock, so sendMsgUI never waits for them.
            outgoing.swap(hostQueue);
        }
        qDeleteAll(outgoing);
    }
    // The transport keeps what it received before it ended (for example a session
    // key followed at once by the host closing): handle that too.
    if (!ended && !abortRequested && transport.ready) {
        takeCertificate();
        readReceived();
    }
    // The transport is always stopped and joined, whichever way the loop ended.
    transport.requestInterruption();
    transport.wait();
}

bool TMyViewerAuth::processPeerMessage(TMyMessage& msg)
{
    bool result = true;
    {
        QMutexLocker locker(&dispatchLock);
        // Codes not listed keep result true: the dialogue goes on and, in interactive mode, the
        // window still gets a copy.
        switch (msg.code) {
        case MsgInit:
            authKind = msg.int_32_param;
            busy = false;
            // In interactive mode the window handles the opening itself (host-key check, then
            // beginAuth); only silent mode runs msgAuthInitHandler here. authKind keeps the host's
            // mask in both modes.
            result = interactive ? true : msgAuthInitHandler(msg);
            break;
        case MsgError: {
            const bool r = msgAuthErrorHandler(msg);
            // Silent mode ends the dialogue on any host error; interactive mode keeps it open so
            // the window can show the state.
            result = interactive ? r : false;
            break;
        }
        case MsgWaitForUser:
            state = StateWaitingForUser;
            break;
        case MsgNeedVersion:
            // Version messages are answered here and returned at once, so they never reach
            // windowQueue.
            return msgAuthNeedVersionHandler(msg);
        case MsgVersion:
            return msgAuthVersionHandler(msg);
        case MsgSessionKey:
            // A key is taken only from a host whose certificate passed the key check
            // and only in answer to a request: a host that hands out a key before
            // that is not the one we meant to talk to.
            if (!hostKeyChecked || !requestSent)
                result = false;
            else
                result = msgAuthSessionKeyHandler(msg);
            break;
        case MsgNeedOtp:
            // Nobody can type a one-time password into a silent login.
            result = interactive ? msgAuthNeedOTPHandler(msg) : false;
            break;
        case MsgNtlmData:
            result = msgAuthNTLMDataHandler(msg);
            break;
        case MsgCustomCode:
            result = msgAuthCustomCodeHandler(msg);
            break;
        default:
            break;
        }
    }
    // The window gets its own copy after the handler ran, so it sees the state the handler set.
    if (interactive) {
        TMyMessage* copy = new TMyMessage();
        copy->assign(msg);
        QMutexLocker locker(&windowQueueLock);
        windowQueue.append(copy);
    }
    return result;
}

// Maps a host error code to a state code. For example, 1003 gives 10170 when intParam is non-zero
// and 10060 when it is zero, and an unlisted code such as 42 gives StateUnknownError.
int TMyViewerAuth::errorToState(int hostError, long long intParam)
{
    switch (hostError) {
    case 1001:
        return 10020;
    case 1002:
        return 10010;
    case 1003:
        return intParam != 0 ? 10170 : 10060;
    case 1004:
        return 10050;
    case 1005:
        return 10070;
    case 1006:
        // The state is at least 10 once the dialogue runs, so "access denied".
        return 10080;
    case 1007:
        return 10090;
    case 1008:
        return 10130;
    case 1009:
        return 10140;
    default:
        return StateUnknownError;
    }
}

bool TMyViewerAuth::msgAuthErrorHandler(TMyMessage& msg)
{
    // Always reports the error as handled; processPeerMessage decides by mode whether it ends the
    // dialogue.
    busy = false;
    state = errorToState(msg.int_32_param, msg.int_param);
    return true;
}

bool TMyViewerAuth::msgAuthNeedVersionHandler(TMyMessage& /*msg*/)
{
    // busy is cleared again only by the opening, by an error or by a failed silent opening.
    busy = true;
    TMyMessage answer;
    answer.code = MsgVersion;
    {
        TVersion* version = TVersion::current();
        QMutexLocker locker(version->recordLock);
        // The viewer id is created the first time a host asks and kept in the shared version
        // record under its lock, so every later answer carries the same id.
        if (version->id.isEmpty())
            version->id = TCommonUtils::generateViewerInternetId();
        version->serialize(answer.data);
    }
    // Only queued: process writes it on its next step, after this dispatch returns.
    sendMsgUI(answer);
    return true;
}

bool TMyViewerAuth::msgAuthVersionHandler(TMyMessage& /*msg*/)
{
    busy = true;
    TMyMessage answer;
    answer.code = MsgVersionAck;
    sendMsgUI(answer);
    return true;
}

bool TMyViewerAuth::msgAuthSessionKeyHandler(TMyMessage& /*msg*/)
{
    // The base handler only sets the state; the Qt subclass registers the key before calling it.
    state = StateAccessGranted;
    return true;
}

bool TMyViewerAuth::msgAuthNeedOTPHandler(TMyMessage& /*msg*/)
{
    return true;
}

bool TMyViewerAuth::msgAuthNTLMDataHandler(TMyMessage& /*msg*/)
{
    // NTLM and custom-code messages end the dialogue unless a subclass overrides these handlers.
    return false;
}

bool TMyViewerAuth::msgAuthCustomCodeHandler(TMyMessage& /*msg*/)
{
    return false;
}

TMyViewerAuth::TConnectionRef TMyViewerAuth::getConnectionById(QString /*id*/)
{
    // With no connection found, msgAuthInitHandler returns false, so the silent opening ends the
    // dialogue.
    return TConnectionRef();
}

int TMyViewerAuth::calcAuthKind(const int& /*mask*/)
{
    return 0;
}

// Queues a request carrying the fields of kind: the password alone for AuthKindPassword, or the
// user's password and name for AuthKindUserPassword. The window calls it in interactive mode and
// beginAuthNoUI calls it in silent mode.
bool TMyViewerAuth::beginAuth(TMyViewerAuthCredentials& creds, int kind)
{
    authKind = kind;
    busy = true;
    state = StateRequestSent;
    TMyMessage request;
    request.code = MsgRequest;
    if (kind == AuthKindPassword) {
        request.int_32_param = AuthKindPassword;
        request.string_param = creds.password;
    } else if (kind == AuthKindUserPassword) {
        request.int_32_param = AuthKindUserPassword;
        request.string_param = creds.my_user_password;
        request.string_param_2 = creds.my_user_name;
    } else {
        return false;
    }
    sendMsgUI(request);
    return true;
}

bool TMyViewerAuth::beginAuthNoUI(int kind)
{
    // Builds a record holding only the fields that kind needs, copied from the stored credentials,
    // with interaction turned off.
    TMyViewerAuthCredentials record;
    record.allow_interact = false;
    record.next_action = credentials->next_action;
    switch (kind) {
    case AuthKindPassword:
        record.password = credentials->password;
        return beginAuth(record, kind);
    case AuthKindUserPassword:
        record.my_user_name = credentials->my_user_name;
        record.my_user_password = credentials->my_user_password;
        return beginAuth(record, kind);
    case 4:
    case 8:
        return beginAuth(record, kind);
    default:
        return false;
    }
}

bool TMyViewerAuth::msgAuthInitHandler(TMyMessage& /*msg*/)
{
    // mask is the host's method mask, stored in authKind by processPeerMessage from the opening.
    const int mask = authKind;
    TConnectionRef connection = getConnectionById(connectionId);
    if (!connection || mask == 0)
        return false;

    // The host key is checked before a method is chosen, so a host whose key does not match never
    // receives stored credentials.
    if (!connection->pinOrMatchHostKey(hostCertificate())) {
        state = StateHostKeyDiffers;
        busy = false;
        return false;
    }
    // From here on a session key that answers a request can be taken.
    hostKeyChecked = true;

    const int kind = calcAuthKind(mask);
    if (kind == 0) {
        state = StateNoUsableMethod;
        busy = false;
        return false;
    }
    return beginAuthNoUI(kind);
}

void TMyViewerAuth::sendMsgUI(TMyMessage& msg)
{
    // Queues a copy, so the caller may pass a local message; hostQueue owns the copy until process
    // deletes it.
    TMyMessage* copy = new TMyMessage();
    copy->assign(msg);
    QMutexLocker locker(&hostQueueLock);
    hostQueue.append(copy);
}

bool TMyViewerAuth::readMsgUI(TMyMessage& msg)
{
    QMutexLocker locker(&windowQueueLock);
    if (windowQueue.isEmpty())
        return false;
    // Oldest first; the caller receives a copy and the queued object is deleted.
    TMyMessage* oldest = windowQueue.takeFirst();
    msg.assign(*oldest);
    delete oldest;
    return true;
}

void TMyViewerAuth::clearInputMessages()
{
    QMutexLocker locker(&windowQueueLock);
    qDeleteAll(windowQueue);
    windowQueue.clear();
}

void TMyViewerAuth::clearOutputMessages()
{
    QMutexLocker locker(&hostQueueLock);
    qDeleteAll(hostQueue);
    hostQueue.clear();
}
