/*
 * Keeps the viewer's sign-in settings in the options file, starts connections, retries after a
 * lost link and reacts to ended connections and changed server certificates. connectServer starts
 * the pump and clears reconnectStopped. When the pump reports an ended connection,
 * disconnectServerHandler either shows a warning or arms reconnectTimer through doReConnect. That
 * timer's handler reconnects the selected record with the session password, and stopReConnection
 * ends the cycle until the next connectServer. Every question and warning goes through the
 * execBox, openBox and execNewListForm hooks.
 */
#include "bookserver/sync_server_connect_context_of_viewer.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMutexLocker>
#include <QTimer>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_new_list_form.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "foundations/hash_utils.h"
#include "hostlink/key_question_box.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_openssl_rsa.h"
#include "hostlink/pinned_key.h"
#include "ui/mainwindow.h"

TSyncServerConnectContextOfViewer::TSyncServerConnectContextOfViewer()
{
    // The timer repeats by default, so its handler stops it before each attempt; it is freed in
    // the destructor.
    reconnectTimer = new QTimer();
    QObject::connect(reconnectTimer, &QTimer::timeout,
                     [this]() { processReConnectTimerHandler(); });
    // Default hooks show real boxes; the lambdas hold no state, so a replacement needs nothing
    // else.
    execBox = [](QMessageBox& box) { return box.exec(); };
    openBox = [](QMessageBox* box) { box->open(); };
    execNewListForm = [](TSyncServerNewListForm& form) { return form.exec(); };
}

TSyncServerConnectContextOfViewer::~TSyncServerConnectContextOfViewer()
{
    reconnectTimer->stop();
    delete reconnectTimer;
}

void TSyncServerConnectContextOfViewer::serializeToNode(QDomElement& element)
{
    // The sign-in password of a server reaches the file only when the operator saved
    // the sign-in password, and only for the server it belongs to; the session id
    // never does.
    const QString selected = selectedConnectId.toLower();
    // Set on every record, so a record selected earlier loses the flag; the id match ignores case,
    // like getServerConnectById.
    for (TSyncServerConnect* server : servers)
        server->storeSecrets = !logonPassword.isEmpty() && server->id.toLower() == selected;
    serializeServers(element);

    writeStringNodeValue(element, QStringLiteral("logon_user_name"), logonUserName);
    // A password the operator did not save leaves the element empty: not even its
    // encrypted length reaches the file.
    QString storedPassword;
    QByteArray blob;
    // A failed encryption also leaves storedPassword empty, so the file then looks as if no
    // password was saved.
    if (!logonPassword.isEmpty() &&
        TMyEncryption::encryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), logonPassword, blob))
        storedPassword = THashUtils::DataToBase64(blob);
    writeStringNodeValue(element, QStringLiteral("logon_password"), storedPassword);
    writeStringNodeValue(element, QStringLiteral("selected_connect_id"), selectedConnectId);
    writeBoolNodeValue(element, QStringLiteral("auto_sign_in"), autoSignIn);
}

void TSyncServerConnectContextOfViewer::unSerializeFromNode(QDomElement& element)
{
    // The base class reads the server list first; the sign-in fields follow.
    TSyncServerConnectContext::unSerializeFromNode(element);
    logonUserName = readStringNodeValue(element, QStringLiteral("logon_user_name"), QString());
    QByteArray blob = THashUtils::Base64ToData(
        readStringNodeValue(element, QStringLiteral("logon_password"), QString()));
    QString text;
    // Cleared first: an empty element, bad base64 or a failed decryption leaves no password from
    // an earlier read, which serializeToNode then treats as not saved.
    logonPassword.clear();
    if (!blob.isEmpty() &&
        TMyEncryption::decryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), blob, text))
        logonPassword = text;
    selectedConnectId =
        readStringNodeValue(element, QStringLiteral("selected_connect_id"), QString());
    // A file without the element means automatic sign-in is off.
    autoSignIn = readBoolNodeValue(element, QStringLiteral("auto_sign_in"), false);
}

// --- sign-in and reconnection --------------------------------------------------

bool TSyncServerConnectContextOfViewer::connectServer(TSyncServerConnect* server, QString user,
                                                      QString password)
{
    // The pump is started even when the call then returns false.
    startProcessing();
    if (!server || server->getConnected())
        return false;
    // Clearing the stop lets a later lost link reconnect again after stopReConnection.
    reconnectStopped = false;
    const bool result = server->connectToServer(user, password);
    refreshSignInArea();
    return result;
}

// Disarms a pending attempt and resets the count, so a new series starts at 1000 ms;
// reconnectStopped keeps disconnectServerHandler from arming again until connectServer clears it.
void TSyncServerConnectContextOfViewer::stopReConnection()
{
    reconnectTimer->stop();
    reconnectAttempts = 0;
    reconnectStopped = true;
}

void TSyncServerConnectContextOfViewer::doReConnect()
{
    // The count picks the interval: attempts 1 to 4 wait 1000 ms, 5 to 9 wait 30000 ms, 10 and
    // later wait 600000 ms.
    ++reconnectAttempts;
    int interval = ReconnectLongMs;
    if (reconnectAttempts <= ReconnectShortAttempts)
        interval = ReconnectShortMs;
    else if (reconnectAttempts <= ReconnectMediumAttempts)
        interval = ReconnectMediumMs;
    reconnectTimer->start(interval);
}

void TSyncServerConnectContextOfViewer::processReConnectTimerHandler()
{
    reconnectTimer->stop();
    // The record is looked up at firing time, so a record removed or renamed meanwhile gives no
    // attempt and the cycle ends there.
    TSyncServerConnect* server = getServerConnectById(selectedConnectId);
    if (!server)
        return;
    // Uses the password of the latest sign-in, not the saved one.
    connectServer(server, logonUserName, sessionPassword);
}

TSyncServerConnect* TSyncServerConnectContextOfViewer::getLoggedOnServer()
{
    QMutexLocker locker(recordLock);
    // List order decides which record is returned when several are signed in; the pointer is used
    // after the lock is released.
    for (TSyncServerConnect* server : qAsConst(servers)) {
        if (server->loggedOn)
            return server;
    }
    return nullptr;
}

TSyncServerConnect* TSyncServerConnectContextOfViewer::getConnectedServer()
{
    QMutexLocker locker(recordLock);
    for (TSyncServerConnect* server : qAsConst(servers)) {
        if (server->getConnected())
            return server;
    }
    return nullptr;
}

void TSyncServerConnectContextOfViewer::disconnectServerHandler(TSyncServerConnect& server)
{
    TSyncServerConnectContext::disconnectServerHandler(server);
    if (disconnectCallback)
        disconnectCallback(server);
    // A refused sign-in or a certificate error shows a warning and does not retry; only a failed
    // or broken link retries, and any other code does nothing more.
    switch (server.lastError) {
    case TSyncServerConnect::ErrorSignInRefused:
        showErrorBox(QCoreApplication::translate("TSyncServerConnectContextOfViewer",
                                                 "Invalid username or password."));
        break;
    case TSyncServerConnect::ErrorNoCertificate:
        showErrorBox(
            QCoreApplication::translate("TSyncServerConnectContextOfViewer", "Public key error."));
        break;
    case TSyncServerConnect::ErrorNoConnection:
    case TSyncServerConnect::ErrorLinkBroken:
        if (!reconnectStopped)
            doReConnect();
        break;
    default:
        break;
    }
}

void TSyncServerConnectContextOfViewer::showErrorBox(const QString& text)
{
    // Shown without waiting through openBox; WA_DeleteOnClose frees it when it is closed.
    auto* box = new QMessageBox(GlobalViewer::AppMainForm);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(
        QCoreApplication::translate("TSyncServerConnectContextOfViewer", "Address book error."));
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    openBox(box);
}

bool TSyncServerConnectContextOfViewer::invalidPublicKeyHandler(TSyncServerConnect& server)
{
    QByteArray presented;
    {
        // Copied under the record lock, under which the connection thread writes
        // presentedCertificate.
        QMutexLocker locker(server.recordLock);
        presented = server.presentedCertificate;
    }
    TKeyQuestionBox box(TKeyQuestionBox::Server, GlobalViewer::AppMainForm,
                        TMyOpenSSLRSA::getCertificateFingerprint(presented));
    // execBox runs a nested event loop in which the pump keeps running.
    const int answer = execBox(box);
    if (answer == QMessageBox::Yes) {
        // The record is looked up again: the list may have changed while the box was open.
        if (!servers.contains(&server))
            return false;
        // Yes pins the presented certificate for later connections.
        TPinnedKey::replace(server.recordLock, server.certificate, presented);
        return true;
    }
    // No accepts this one connection without pinning it; any other answer, or a record no longer
    // listed, ends the connection.
    return answer == QMessageBox::No && servers.contains(&server);
}

void TSyncServerConnectContextOfViewer::refreshSignInArea()
{
    // Without a main window nothing is refreshed.
    if (GlobalViewer::AppMainForm)
        GlobalViewer::AppMainForm->updateSignInInfo();
}
